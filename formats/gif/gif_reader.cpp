#include "formats/gif/gif_reader.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "codecs/lzw/lzw.h"
#include "io/checked_size.h"
#include "io/image_format.h"
#include "io/read_status.h"

namespace vx {
namespace {

constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kGraphicControlLabel = 0xF9;
constexpr uint8_t kCommentLabel = 0xFE;

constexpr Bgr24 kBlack{0, 0, 0};
constexpr Bgr24 kWhite{255, 255, 255};

bool ReadByte(TStream& stream, uint8_t& value) { return stream.Read({&value, 1}) == 1; }

// Reads up to `count` bytes; false when the stream ends first.
bool ReadExact(TStream& stream, std::vector<uint8_t>& bytes, size_t count) {
    bytes.resize(count);
    return stream.Read(bytes) == count;
}

uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// Moves past a chain of data sub-blocks (up to the empty one or the end of the stream).
void SkipSubBlocks(TStream& stream) {
    uint8_t length = 0;
    while (ReadByte(stream, length) && length != 0) {
        if (stream.Remaining() < length) {
            stream.Seek(0, SeekOrigin::kEnd);
            return;
        }
        stream.Seek(length, SeekOrigin::kCurrent);
    }
}

// Reads a colour table of 2^(code + 1) red, green, blue entries; nullopt when the stream ends.
std::optional<std::vector<Bgr24>> ReadColorTable(TStream& stream, int size_code) {
    const size_t entries = size_t{1} << (size_code + 1);
    std::vector<uint8_t> raw;
    if (!ReadExact(stream, raw, entries * 3)) {
        return std::nullopt;
    }
    std::vector<Bgr24> table(entries);
    for (size_t i = 0; i < entries; ++i) {
        table[i] = Bgr24{raw[i * 3 + 2], raw[i * 3 + 1], raw[i * 3]};
    }
    return table;
}

// The graphic control extension that precedes a frame.
struct GraphicControl {
    uint8_t flags = 0;
    int delay = 0;
    uint8_t transparent_index = 0;

    bool Transparent() const { return (flags & 1) != 0; }
    int Disposal() const { return (flags >> 2) & 7; }
};

// One frame as the walk found it; `indices` only when it was decoded.
struct GifFrame {
    int index = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool interlaced = false;
    GraphicControl control;
    int bits = 1;                  // BitsPerSample: the table's size code + 1
    std::vector<Bgr24> table;      // 2^bits entries
    bool transparent = false;      // the transparency flag with an index inside the table
    std::vector<uint8_t> indices;  // width * height colour indices, top row first
    int64_t decoded = 0;           // pixels the data reached, in storage order
    std::vector<int> row_order;    // storage position of each row (interlace order)

    bool Reached(int px, int py) const {
        return static_cast<int64_t>(row_order[static_cast<size_t>(py)]) * width + px < decoded;
    }
    Bgr24 Color(uint8_t i) const { return i < table.size() ? table[i] : kBlack; }
    bool IsTransparent(uint8_t i) const { return transparent && i == control.transparent_index; }
};

// The storage position of every row: rows in order, or the four interlace passes.
std::vector<int> RowOrder(int height, bool interlaced) {
    std::vector<int> order(static_cast<size_t>(height));
    if (!interlaced) {
        for (int y = 0; y < height; ++y) {
            order[static_cast<size_t>(y)] = y;
        }
        return order;
    }
    constexpr int kStart[4] = {0, 4, 2, 1};
    constexpr int kStep[4] = {8, 8, 4, 2};
    int position = 0;
    for (int pass = 0; pass < 4; ++pass) {
        for (int y = kStart[pass]; y < height; y += kStep[pass]) {
            order[static_cast<size_t>(y)] = position++;
        }
    }
    return order;
}

// What a walk over the file is asked to do.
struct WalkOptions {
    int first_decoded = 0;  // frames first_decoded .. last_decoded are decoded
    int last_decoded = -1;  // (none when last < first)
    bool decode_pixels = true;
    ProgressRec* progress_for_decoding = nullptr;  // gets 30 and 70 around a decoded frame
    bool stop_after_last = false;  // end the walk once frame last_decoded has been handled
    // Where the blocks after frame resume_frame - 1 begin, to go on from there after the header
    // and the global table have been read; -1 walks the whole file.
    int64_t resume_at = -1;
    int resume_frame = 0;
};

// Reads the header, the global table and every block up to the trailer, filling the record's
// file-wide fields. Each frame is handed to `on_frame` (decoded when asked); a failing status from
// it ends the walk.
class GifWalk {
public:
    GifWalk(TStream& stream, TIOParams& params, ProgressRec& progress)
        : stream_(stream), params_(params), progress_(progress) {}

    ReadStatus Run(const WalkOptions& options,
                   const std::function<ReadStatus(GifFrame&)>& on_frame);

    int FrameCount() const { return frame_count_; }
    // The walk ended at the end of the stream, without a trailer.
    bool EndedEarly() const { return ended_early_; }
    // Some decoded frame ended before all its pixels were reached.
    bool Incomplete() const { return incomplete_; }
    int GlobalSizeCode() const { return global_size_code_; }

private:
    ReadStatus ReadHeader();
    void ReadExtension();
    ReadStatus ReadFrame(const WalkOptions& options,
                         const std::function<ReadStatus(GifFrame&)>& on_frame);
    ReadStatus DecodePixels(GifFrame& frame);

    TStream& stream_;
    TIOParams& params_;
    ProgressRec& progress_;
    std::vector<Bgr24> global_table_;
    int global_size_code_ = 0;
    GraphicControl control_;
    int frame_count_ = 0;
    bool incomplete_ = false;
    bool ended_early_ = false;
};

ReadStatus GifWalk::ReadHeader() {
    std::vector<uint8_t> header;
    if (!ReadExact(stream_, header, 13) || header[0] != 'G' || header[1] != 'I' ||
        header[2] != 'F') {
        return ReadStatus::Fail(ReadError::kBadData, "GIF signature");
    }
    params_.GifVersion.assign(header.begin(), header.begin() + 6);
    params_.GifWinWidth = U16(header, 6);
    params_.GifWinHeight = U16(header, 8);
    params_.GifRatio = header[12];
    params_.SetDpiX(kDefaultDpiX);
    params_.SetDpiY(kDefaultDpiY);
    params_.SamplesPerPixel = 1;
    const uint8_t flags = header[10];
    global_size_code_ = flags & 7;
    params_.GifBackground = kBlack;
    if ((flags & 0x80) != 0) {
        std::optional<std::vector<Bgr24>> table = ReadColorTable(stream_, global_size_code_);
        if (!table) {
            return ReadStatus::Fail(ReadError::kTruncated, "global colour table");
        }
        global_table_ = std::move(*table);
        if (header[11] < global_table_.size()) {
            params_.GifBackground = global_table_[header[11]];
        }
    }
    if (stream_.Remaining() == 0) {
        return ReadStatus::Fail(ReadError::kTruncated, "blocks after the header");
    }
    return ReadStatus::Ok();
}

void GifWalk::ReadExtension() {
    uint8_t label = 0;
    if (!ReadByte(stream_, label)) {
        return;
    }
    if (label == kGraphicControlLabel) {
        // The block's first sub-block holds flags, delay and transparent index; later ones (none
        // in valid files) are passed over.
        uint8_t length = 0;
        if (!ReadByte(stream_, length) || length == 0) {
            return;
        }
        std::vector<uint8_t> data;
        const bool whole = ReadExact(stream_, data, length);
        if (whole && length >= 4) {
            control_.flags = data[0];
            control_.delay = U16(data, 1);
            control_.transparent_index = data[3];
        }
        if (whole) {
            SkipSubBlocks(stream_);
        }
        return;
    }
    if (label == kCommentLabel) {
        uint8_t length = 0;
        while (ReadByte(stream_, length) && length != 0) {
            std::vector<uint8_t> data;
            const bool whole = ReadExact(stream_, data, length);
            const auto zero = std::find(data.begin(), data.end(), uint8_t{0});
            if (zero != data.begin()) {
                params_.GifComments.emplace_back(data.begin(), zero);
            }
            if (!whole) {
                return;
            }
        }
        return;
    }
    SkipSubBlocks(stream_);
}

ReadStatus GifWalk::DecodePixels(GifFrame& frame) {
    const ImageLimits& limits = params_.Limits;
    if (ReadStatus s = CheckDimensions(frame.width, frame.height, limits); !s) {
        return s;
    }
    // LZW codes stand for at most a few thousand pixels each: a frame the rest of the stream
    // could never describe is refused before its index buffer is allocated.
    if (ReadStatus s =
            CheckCompressionRatio(frame.width, frame.height, stream_.Remaining(), limits);
        !s) {
        return s;
    }
    const size_t pixels = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
    frame.indices.assign(pixels, 0);
    frame.row_order = RowOrder(frame.height, frame.interlaced);
    const GifLzwDecompressProc decoder = params_.GifLzwDecompress;
    if (decoder == nullptr || decoder == &GifLzwDecode) {
        // The program's own decoder, in its form that also tells which pixels the data reached.
        if (!GifLzwDecodeCounted(stream_, frame.height, frame.width, frame.interlaced,
                                 frame.indices, frame.decoded)) {
            return ReadStatus::Fail(ReadError::kBadData, "LZW data");
        }
    } else {
        // Another decoder is trusted to fill the frame; it failed when the stream did not move.
        const int64_t before = stream_.Position();
        if (!decoder(stream_, frame.height, frame.width, frame.interlaced, frame.indices) ||
            stream_.Position() == before) {
            return ReadStatus::Fail(ReadError::kBadData, "LZW data");
        }
        frame.decoded = static_cast<int64_t>(pixels);
    }
    if (frame.decoded < static_cast<int64_t>(pixels)) {
        incomplete_ = true;
    }
    return ReadStatus::Ok();
}

ReadStatus GifWalk::ReadFrame(const WalkOptions& options,
                              const std::function<ReadStatus(GifFrame&)>& on_frame) {
    std::vector<uint8_t> descriptor;
    if (!ReadExact(stream_, descriptor, 9)) {
        return ReadStatus::Ok();  // a descriptor cut short is no frame: the file ends here
    }
    GifFrame frame;
    frame.index = frame_count_;
    frame.x = U16(descriptor, 0);
    frame.y = U16(descriptor, 2);
    frame.width = U16(descriptor, 4);
    frame.height = U16(descriptor, 6);
    const uint8_t flags = descriptor[8];
    frame.interlaced = (flags & 0x40) != 0;
    frame.control = control_;
    control_ = GraphicControl{};
    int size_code = global_size_code_;
    if ((flags & 0x80) != 0) {
        size_code = flags & 7;
        std::optional<std::vector<Bgr24>> local = ReadColorTable(stream_, size_code);
        if (!local) {
            ++frame_count_;
            // The file ends in this frame's table: a failure only when the frame was wanted.
            return frame.index >= options.first_decoded && frame.index <= options.last_decoded
                       ? ReadStatus::Fail(ReadError::kTruncated, "local colour table")
                       : ReadStatus::Ok();
        }
        frame.table = std::move(*local);
    } else {
        frame.table = global_table_;
        // A file without any table gets an all-black one of the screen's size code.
        frame.table.resize(size_t{1} << (size_code + 1), kBlack);
    }
    frame.bits = size_code + 1;
    frame.transparent =
        frame.control.Transparent() && frame.control.transparent_index < frame.table.size();
    const bool selected =
        frame.index >= options.first_decoded && frame.index <= options.last_decoded;
    ++frame_count_;
    if (!selected || !options.decode_pixels) {
        uint8_t code_size = 0;
        if (ReadByte(stream_, code_size)) {
            SkipSubBlocks(stream_);
        }
        return selected ? on_frame(frame) : ReadStatus::Ok();
    }
    if (options.progress_for_decoding != nullptr) {
        options.progress_for_decoding->Report(30);
        if (progress_.Aborted()) {
            return ReadStatus::Ok();  // the walk stops on the flag
        }
    }
    if (ReadStatus s = DecodePixels(frame); !s) {
        return s;
    }
    if (options.progress_for_decoding != nullptr) {
        options.progress_for_decoding->Report(70);
        if (progress_.Aborted()) {
            return ReadStatus::Ok();
        }
    }
    return on_frame(frame);
}

ReadStatus GifWalk::Run(const WalkOptions& options,
                        const std::function<ReadStatus(GifFrame&)>& on_frame) {
    params_.GifComments.clear();
    if (ReadStatus s = ReadHeader(); !s) {
        return s;
    }
    if (options.resume_at >= 0) {
        stream_.SetPosition(options.resume_at);
        frame_count_ = options.resume_frame;
    }
    uint8_t block = 0;
    while (!progress_.Aborted()) {
        if (options.stop_after_last && frame_count_ > options.last_decoded) {
            break;
        }
        if (!ReadByte(stream_, block)) {
            ended_early_ = true;
            break;
        }
        if (block == kTrailer) {
            break;
        }
        if (block == kExtensionIntroducer) {
            ReadExtension();
        } else if (block == kImageSeparator) {
            if (ReadStatus s = ReadFrame(options, on_frame); !s) {
                return s;
            }
        }
        // Any other byte is passed over.
    }
    return ReadStatus::Ok();
}

// The record's fields of the selected frame.
void FillFrameParams(const GifFrame& frame, TIOParams& params) {
    params.GifXPos = frame.x;
    params.GifYPos = frame.y;
    params.Width = frame.width;
    params.Height = frame.height;
    params.GifDelayTime = frame.control.delay;
    params.GifFlagTranspColor = frame.transparent;
    params.GifTranspColor = frame.Color(frame.control.transparent_index);
    params.GifInterlaced = frame.interlaced;
    params.GifAction = static_cast<uint8_t>(frame.control.Disposal());
    params.BitsPerSample = frame.bits;
    params.SetColorMap(frame.table);
}

bool IsBilevelTable(const GifFrame& frame) {
    return frame.bits == 1 && frame.table.size() == 2 && frame.table[0] == kBlack &&
           frame.table[1] == kWhite;
}

// Turns a decoded frame into the bitmap (and mask), at the frame's own size.
ReadStatus BuildFrameImage(const GifFrame& frame, const TIOParams& params, TVxBitmap& bitmap,
                           bool no_alpha_mask, std::unique_ptr<TVxMask>& alpha_mask) {
    const bool bilevel = IsBilevelTable(frame);
    const TVxPixelFormat format = bilevel ? pf1g : params.NativePixelFormat ? pf8p : pf24RGB;
    bitmap.Allocate(frame.width, frame.height, format);
    if (bitmap.IsEmpty() || bitmap.PixelFormat() != format) {
        return ReadStatus::Fail(ReadError::kTooLarge, "frame storage");
    }
    const Bgr24 background = params.GifBackground;
    uint8_t background_index = 0;
    if (format == pf8p) {
        for (int i = 0; i < 256; ++i) {
            bitmap.SetPaletteColor(i, frame.Color(static_cast<uint8_t>(i)));
        }
        // Unreached pixels take the first entry holding the background colour, if any.
        for (size_t i = 0; i < frame.table.size(); ++i) {
            if (frame.table[i] == background) {
                background_index = static_cast<uint8_t>(i);
                break;
            }
        }
    }
    const bool background_white =
        (background.r * 299 + background.g * 587 + background.b * 114) >= 128 * 1000;
    bool any_transparent = false;
    if (!no_alpha_mask) {
        if (!alpha_mask) {
            alpha_mask = std::make_unique<TVxMask>();
        }
        if (!alpha_mask->Allocate(frame.width, frame.height, 8)) {
            alpha_mask.reset();
            return ReadStatus::Fail(ReadError::kTooLarge, "alpha mask storage");
        }
        alpha_mask->Fill(255);
    }
    for (int y = 0; y < frame.height; ++y) {
        uint8_t* row = bitmap.Scanline(y);
        if (row == nullptr) {
            continue;
        }
        const uint8_t* indices =
            frame.indices.data() + static_cast<size_t>(y) * static_cast<size_t>(frame.width);
        uint8_t* mask_row = no_alpha_mask ? nullptr : alpha_mask->Row(y);
        if (format == pf1g) {
            std::fill(row, row + bitmap.RowLen(), uint8_t{0});
        }
        for (int x = 0; x < frame.width; ++x) {
            const bool reached = frame.Reached(x, y);
            const uint8_t i = indices[x];
            if (format == pf24RGB) {
                const Bgr24 c = reached ? frame.Color(i) : background;
                row[x * 3] = c.b;
                row[x * 3 + 1] = c.g;
                row[x * 3 + 2] = c.r;
            } else if (format == pf8p) {
                row[x] = reached ? i : background_index;
            } else if (reached ? i == 1 : background_white) {
                row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
            if (reached && frame.IsTransparent(i) && mask_row != nullptr) {
                mask_row[x] = 0;
                any_transparent = true;
            }
        }
    }
    if (alpha_mask && !no_alpha_mask) {
        if (any_transparent) {
            alpha_mask->UpdateBoundingBox();
            alpha_mask->UpdateFull();
        } else {
            alpha_mask.reset();
        }
    }
    return ReadStatus::Ok();
}

// Geometry of every frame, from a walk that decodes nothing.
struct FrameBox {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The composed picture: colours and alpha of the whole canvas.
class Canvas {
public:
    Canvas(int width, int height, Bgr24 background)
        : width_(width),
          height_(height),
          background_(background),
          pixels_(static_cast<size_t>(width) * static_cast<size_t>(height), background),
          alpha_(pixels_.size(), 0) {}

    int Width() const { return width_; }
    int Height() const { return height_; }

    // The part of a frame's rectangle inside the canvas.
    struct Rect {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };
    Rect Clip(int x, int y, int w, int h) const {
        return Rect{std::min(x, width_), std::min(y, height_), std::min(x + w, width_),
                    std::min(y + h, height_)};
    }

    void ClearToBackground(const Rect& r) {
        for (int y = r.y0; y < r.y1; ++y) {
            for (int x = r.x0; x < r.x1; ++x) {
                pixels_[At(x, y)] = background_;
                alpha_[At(x, y)] = 0;
            }
        }
    }

    // What lies under a rectangle, for disposal 3.
    struct Saved {
        Rect rect;
        std::vector<Bgr24> pixels;
        std::vector<uint8_t> alpha;
    };
    Saved Save(const Rect& r) const {
        Saved saved{r, {}, {}};
        for (int y = r.y0; y < r.y1; ++y) {
            for (int x = r.x0; x < r.x1; ++x) {
                saved.pixels.push_back(pixels_[At(x, y)]);
                saved.alpha.push_back(alpha_[At(x, y)]);
            }
        }
        return saved;
    }
    void Restore(const Saved& saved) {
        size_t k = 0;
        for (int y = saved.rect.y0; y < saved.rect.y1; ++y) {
            for (int x = saved.rect.x0; x < saved.rect.x1; ++x, ++k) {
                pixels_[At(x, y)] = saved.pixels[k];
                alpha_[At(x, y)] = saved.alpha[k];
            }
        }
    }

    // Draws a decoded frame at its position: transparent pixels leave the canvas alone, the
    // others replace it and become opaque; pixels the data never reached show the background.
    void Draw(const GifFrame& frame) {
        const Rect r = Clip(frame.x, frame.y, frame.width, frame.height);
        for (int y = r.y0; y < r.y1; ++y) {
            const int fy = y - frame.y;
            const uint8_t* indices =
                frame.indices.data() + static_cast<size_t>(fy) * static_cast<size_t>(frame.width);
            for (int x = r.x0; x < r.x1; ++x) {
                const int fx = x - frame.x;
                const uint8_t i = indices[fx];
                if (!frame.Reached(fx, fy)) {
                    pixels_[At(x, y)] = background_;
                    alpha_[At(x, y)] = 255;
                } else if (!frame.IsTransparent(i)) {
                    pixels_[At(x, y)] = frame.Color(i);
                    alpha_[At(x, y)] = 255;
                }
            }
        }
    }

    const Bgr24& Pixel(int x, int y) const { return pixels_[At(x, y)]; }
    uint8_t Alpha(int x, int y) const { return alpha_[At(x, y)]; }

private:
    size_t At(int x, int y) const {
        return static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x);
    }

    int width_;
    int height_;
    Bgr24 background_;
    std::vector<Bgr24> pixels_;
    std::vector<uint8_t> alpha_;
};

// Copies the canvas into the image in `format` when that keeps every colour (pf1g: only black
// and white present; pf8p: at most 256 colours), else in pf24RGB.
void StoreCanvas(const Canvas& canvas, TVxPixelFormat format, TVxBitmap& image) {
    const int w = canvas.Width();
    const int h = canvas.Height();
    std::map<uint32_t, uint8_t> palette;
    bool fits = format == pf1g || format == pf8p;
    for (int y = 0; y < h && fits; ++y) {
        for (int x = 0; x < w && fits; ++x) {
            const Bgr24 c = canvas.Pixel(x, y);
            if (format == pf1g) {
                fits = c == kBlack || c == kWhite;
            } else {
                const uint32_t key = (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
                if (palette.find(key) == palette.end()) {
                    fits = palette.size() < 256;
                    palette.emplace(key, static_cast<uint8_t>(palette.size()));
                }
            }
        }
    }
    const TVxPixelFormat stored = fits ? format : pf24RGB;
    image.Allocate(w, h, stored);
    if (image.IsEmpty()) {
        return;
    }
    if (stored == pf8p) {
        for (const auto& [key, index] : palette) {
            image.SetPaletteColor(index,
                                  Bgr24{static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8),
                                        static_cast<uint8_t>(key >> 16)});
        }
    }
    for (int y = 0; y < h; ++y) {
        uint8_t* row = image.Scanline(y);
        if (row == nullptr) {
            continue;
        }
        if (stored == pf1g) {
            std::fill(row, row + image.RowLen(), uint8_t{0});
        }
        for (int x = 0; x < w; ++x) {
            const Bgr24 c = canvas.Pixel(x, y);
            if (stored == pf24RGB) {
                row[x * 3] = c.b;
                row[x * 3 + 1] = c.g;
                row[x * 3 + 2] = c.r;
            } else if (stored == pf8p) {
                row[x] = palette[(uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b];
            } else if (c == kWhite) {
                row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
        }
    }
}

TVxPixelFormat FrameFormat(const GifFrame& frame, const TIOParams& params) {
    return IsBilevelTable(frame) ? pf1g : params.NativePixelFormat ? pf8p : pf24RGB;
}

ReadResult Failed(ProgressRec& progress, ReadResult result, ReadStatus status) {
    progress.SetAborted();
    result.status = status;
    return result;
}

// One frame at its own size (ReadGifStream), with the reason when it fails.
ReadStatus ReadOneFrame(TStream& stream, TVxBitmap& bitmap, int& frame_count, bool no_alpha_mask,
                        std::unique_ptr<TVxMask>& alpha_mask, bool params_only,
                        ProgressRec& progress, TIOParams& params) {
    frame_count = 0;
    progress.Report(0);
    if (progress.Aborted()) {
        return ReadStatus::Ok();
    }
    GifWalk walk(stream, params, progress);
    WalkOptions options;
    options.first_decoded = params.GifImageIndex;
    options.last_decoded = params.GifImageIndex;
    options.decode_pixels = !params_only;
    options.progress_for_decoding = &progress;
    bool incomplete = false;
    ReadStatus status = walk.Run(options, [&](GifFrame& frame) {
        FillFrameParams(frame, params);
        if (params_only) {
            return ReadStatus::Ok();
        }
        incomplete = frame.decoded < static_cast<int64_t>(frame.indices.size());
        return BuildFrameImage(frame, params, bitmap, no_alpha_mask, alpha_mask);
    });
    frame_count = walk.FrameCount();
    params.SetImageCount(frame_count);
    if (status && incomplete) {
        status = ReadStatus::Fail(ReadError::kTruncated, "LZW data ending before the last pixel");
    }
    if (!status) {
        progress.SetAborted();
    }
    if (!progress.Aborted()) {
        progress.Report(100);
    }
    return status;
}

// The logical screen as the header gives it.
struct Screen {
    int width = 0;
    int height = 0;
    Bgr24 background;
};

// What a walk that decodes nothing learns of the file.
struct FileLayout {
    Screen screen;
    std::vector<FrameBox> boxes;  // every frame
    std::vector<std::string> comments;
    int count = 0;      // frames seen, also when the walk failed
    GifFrame selected;  // frame min(wanted, last), without pixels
};

ReadStatus ScanFile(TStream& stream, TIOParams& params, ProgressRec& progress, int wanted,
                    FileLayout& layout) {
    GifWalk walk(stream, params, progress);
    WalkOptions options;
    options.first_decoded = 0;
    options.last_decoded = std::numeric_limits<int>::max();
    options.decode_pixels = false;
    const ReadStatus status = walk.Run(options, [&](GifFrame& frame) {
        layout.boxes.push_back({frame.x, frame.y, frame.width, frame.height});
        if (frame.index == 0 || frame.index <= wanted) {
            layout.selected = std::move(frame);
        }
        return ReadStatus::Ok();
    });
    layout.count = walk.FrameCount();
    layout.screen = {params.GifWinWidth, params.GifWinHeight, params.GifBackground};
    layout.comments = params.GifComments;
    if (!status) {
        return status;
    }
    if (layout.boxes.empty() && !progress.Aborted()) {
        // Nothing to show: the image would keep an old picture.
        return ReadStatus::Fail(walk.EndedEarly() ? ReadError::kTruncated : ReadError::kBadData,
                                "no frame in the file");
    }
    return ReadStatus::Ok();
}

// A single frame that fills the logical screen is the picture itself, in its own format; one
// placed inside a larger screen goes on the canvas like any frame, so that its position shows.
bool SingleFullFrame(const Screen& screen, const std::vector<FrameBox>& boxes) {
    return boxes.size() == 1 && boxes[0].x == 0 && boxes[0].y == 0 &&
           boxes[0].width >= screen.width && boxes[0].height >= screen.height;
}

// The canvas: the logical screen, enlarged to the size of frame 0 when that is larger (files
// whose screen descriptor is too small, or 0, for their picture). Frames reaching past the canvas
// are cut off at its edges.
std::pair<int, int> CanvasSize(const Screen& screen, const std::vector<FrameBox>& boxes) {
    return {std::max(screen.width, boxes[0].width), std::max(screen.height, boxes[0].height)};
}

// The logical screen is held to the same caps as a frame, and a screen far larger than anything
// the file could draw is refused before it is allocated.
ReadStatus CheckCanvas(int width, int height, int64_t file_bytes, const ImageLimits& limits) {
    if (ReadStatus s = CheckDimensions(width, height, limits); !s) {
        return s;
    }
    return CheckCompressionRatio(width, height, file_bytes, limits);
}

// What identifies the file a kept state was made from: where the GIF starts, the stream's size, a
// hash of its first and last bytes, and the decoder, which decides the pixels.
struct FileIdentity {
    int64_t start = 0;
    int64_t size = 0;
    uint64_t hash = 0;
    GifLzwDecompressProc decoder = nullptr;

    bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentifyFile(TStream& stream, const TIOParams& params) {
    constexpr int64_t kEdge = 4096;
    FileIdentity id;
    id.start = stream.Position();
    id.size = stream.Size();
    id.decoder = params.GifLzwDecompress;
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    std::vector<uint8_t> bytes;
    auto mix = [&](int64_t from, int64_t count) {
        stream.SetPosition(from);
        bytes.resize(static_cast<size_t>(count));
        bytes.resize(stream.Read(bytes));
        for (const uint8_t b : bytes) {
            hash = (hash ^ b) * 1099511628211ull;
        }
    };
    const int64_t length = std::max<int64_t>(0, id.size - id.start);
    mix(id.start, std::min(length, kEdge));
    if (length > kEdge) {
        mix(std::max(id.start + kEdge, id.size - kEdge), std::min(length - kEdge, kEdge));
    }
    id.hash = hash;
    stream.SetPosition(id.start);
    return id;
}

// What the load keeps between calls on one file (ReadRequest::state): the layout from the walk
// that counted the frames, and the canvas composed up to frame `frame` together with what the
// next frame needs to go on from there. Reading frames 0, 1, 2 ... in order then decodes each
// frame once.
class GifComposeState final : public ReaderState {
public:
    FileIdentity identity;
    Screen screen;
    std::vector<FrameBox> boxes;
    std::vector<std::string> comments;

    int frame = -1;            // the last frame composed; -1: none yet
    int64_t next_blocks = -1;  // where the blocks after it begin
    std::optional<Canvas> canvas;
    int previous_disposal = 0;  // of frame `frame`, applied before the next one is drawn
    Canvas::Rect previous_rect;
    std::optional<Canvas::Saved> saved;  // what lay under frame `frame`, for disposal 3
    GifFrame last;                       // frame `frame` without its pixels, for the record
    bool incomplete = false;             // a frame so far ended before its last pixel
};

// The record of a parameter probe is the one a load of the same frame fills.
ReadResult ProbeGif(TStream& stream, TIOParams& params, ProgressRec& progress) {
    ReadResult result;
    progress.Report(0);
    if (progress.Aborted()) {
        return result;
    }
    const int64_t start = stream.Position();
    FileLayout layout;
    const ReadStatus status = ScanFile(stream, params, progress, params.GifImageIndex, layout);
    result.count = layout.count;
    params.SetImageCount(layout.count);
    if (!status) {
        return Failed(progress, std::move(result), status);
    }
    if (progress.Aborted()) {
        return result;
    }
    FillFrameParams(layout.selected, params);
    if (!SingleFullFrame(layout.screen, layout.boxes)) {
        const auto [width, height] = CanvasSize(layout.screen, layout.boxes);
        if (ReadStatus s = CheckCanvas(width, height, stream.Size() - start, params.Limits); !s) {
            return Failed(progress, std::move(result), s);
        }
        params.Width = width;
        params.Height = height;
        params.GifXPos = 0;
        params.GifYPos = 0;
        params.GifAction = 2;
    }
    progress.Report(100);
    return result;
}

}  // namespace

void ReadGifStream(TStream& stream, TVxBitmap& bitmap, int& frame_count, bool no_alpha_mask,
                   std::unique_ptr<TVxMask>& alpha_mask, bool params_only, ProgressRec& progress,
                   TIOParams& params) {
    (void)ReadOneFrame(stream, bitmap, frame_count, no_alpha_mask, alpha_mask, params_only,
                       progress, params);
}

ReadResult LoadGifStream(TStream& stream, TVxBitmap& image, TIOParams& params,
                         ProgressRec& progress, const ReadRequest& request) {
    if (request.params_only) {
        return ProbeGif(stream, params, progress);
    }
    ReadResult result;
    if (progress.Aborted()) {
        return result;
    }
    const int wanted = params.GifImageIndex;
    const FileIdentity identity = IdentifyFile(stream, params);

    // A kept state of this file at or before the wanted frame is gone on from; anything else
    // starts from the beginning of the file.
    GifComposeState* state = nullptr;
    if (request.state != nullptr) {
        auto* kept = dynamic_cast<GifComposeState*>(request.state->get());
        if (kept != nullptr && kept->identity == identity &&
            std::clamp(wanted, 0, static_cast<int>(kept->boxes.size()) - 1) >= kept->frame) {
            state = kept;
        }
    }
    std::unique_ptr<GifComposeState> fresh;
    if (state == nullptr) {
        // First walk: count the frames and note where each lies, decoding nothing.
        FileLayout layout;
        const ReadStatus status = ScanFile(stream, params, progress, wanted, layout);
        result.count = layout.count;
        params.SetImageCount(layout.count);
        if (!status) {
            return Failed(progress, std::move(result), status);
        }
        if (progress.Aborted()) {
            return result;
        }
        stream.SetPosition(identity.start);
        if (SingleFullFrame(layout.screen, layout.boxes)) {
            if (request.state != nullptr) {
                request.state->reset();  // one frame: nothing to go on from
            }
            params.GifImageIndex = 0;
            result.status = ReadOneFrame(stream, image, result.count, false, result.mask, false,
                                         progress, params);
            params.GifImageIndex = wanted;
            return result;
        }
        fresh = std::make_unique<GifComposeState>();
        fresh->identity = identity;
        fresh->screen = layout.screen;
        fresh->boxes = std::move(layout.boxes);
        fresh->comments = std::move(layout.comments);
        state = fresh.get();
        if (request.state != nullptr) {
            *request.state = std::move(fresh);
        }
    }
    const int count = static_cast<int>(state->boxes.size());
    params.SetImageCount(count);
    result.count = count;
    // Frames past the last one show the last one.
    const int last = std::clamp(wanted, 0, count - 1);
    const auto [canvas_width, canvas_height] = CanvasSize(state->screen, state->boxes);
    if (ReadStatus s =
            CheckCanvas(canvas_width, canvas_height, identity.size - identity.start, params.Limits);
        !s) {
        return Failed(progress, std::move(result), s);
    }
    if (!state->canvas) {
        state->canvas.emplace(canvas_width, canvas_height, state->screen.background);
    }
    Canvas& canvas = *state->canvas;

    // Decode the frames after the state's up to the wanted one and compose them.
    ProgressRec frame_progress = progress;
    if (wanted > 0) {
        frame_progress.proc = nullptr;
    }
    GifWalk walk(stream, params, frame_progress);
    WalkOptions options;
    options.first_decoded = state->frame + 1;
    options.last_decoded = last;
    options.decode_pixels = true;
    options.progress_for_decoding = wanted > 0 ? nullptr : &progress;
    options.stop_after_last = true;
    if (state->frame >= 0) {
        options.resume_at = state->next_blocks;
        options.resume_frame = state->frame + 1;
    }
    const ReadStatus status = walk.Run(options, [&](GifFrame& frame) {
        if (state->previous_disposal == 2) {
            canvas.ClearToBackground(state->previous_rect);
        } else if (state->previous_disposal == 3 && state->saved) {
            canvas.Restore(*state->saved);
        }
        state->saved.reset();
        const Canvas::Rect rect = canvas.Clip(frame.x, frame.y, frame.width, frame.height);
        if (frame.control.Disposal() == 3) {
            state->saved = canvas.Save(rect);
        }
        canvas.Draw(frame);
        state->previous_disposal = frame.control.Disposal();
        state->previous_rect = rect;
        state->incomplete =
            state->incomplete || frame.decoded < static_cast<int64_t>(frame.indices.size());
        state->frame = frame.index;
        state->next_blocks = stream.Position();
        if (wanted > 0) {
            progress.Report(frame.index * 100 / count);
        }
        state->last = std::move(frame);
        state->last.indices = {};
        state->last.row_order = {};
        return ReadStatus::Ok();
    });
    params.GifComments = state->comments;
    params.SetImageCount(count);
    if (!status) {
        return Failed(progress, std::move(result), status);
    }
    if (progress.Aborted()) {
        return result;
    }
    if (state->frame != last) {
        return Failed(progress, std::move(result),
                      ReadStatus::Fail(ReadError::kTruncated, "frame data"));
    }

    FillFrameParams(state->last, params);
    StoreCanvas(canvas, FrameFormat(state->last, params), image);
    if (image.IsEmpty()) {
        return Failed(progress, std::move(result),
                      ReadStatus::Fail(ReadError::kTooLarge, "image storage"));
    }
    params.Width = canvas_width;
    params.Height = canvas_height;
    params.GifXPos = 0;
    params.GifYPos = 0;
    params.GifAction = 2;  // the canvas stands for the frame now
    auto mask = std::make_unique<TVxMask>();
    if (mask->Allocate(canvas_width, canvas_height, 8)) {
        bool opaque = true;
        for (int y = 0; y < canvas_height; ++y) {
            uint8_t* row = mask->Row(y);
            for (int x = 0; x < canvas_width; ++x) {
                row[x] = canvas.Alpha(x, y);
                opaque = opaque && row[x] == 255;
            }
        }
        if (!opaque) {
            mask->UpdateBoundingBox();
            mask->UpdateFull();
            result.mask = std::move(mask);
        }
    }
    if (state->incomplete) {
        return Failed(
            progress, std::move(result),
            ReadStatus::Fail(ReadError::kTruncated, "LZW data ending before the last pixel"));
    }
    if (wanted <= 0) {
        progress.Report(100);
    }
    return result;
}

const ReaderInfo kGifReader = {
    fmtGIF,  &LoadGifStream,
    nullptr,  // no block header
    true,     // the composed alpha becomes the image's alpha channel
    false,    // the resolution is not passed to the view
    true,    true,
};

}  // namespace vx
