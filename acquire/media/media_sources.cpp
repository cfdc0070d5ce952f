#include "acquire/media/media_sources.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "io/byte_order.h"
#include "io/checked_size.h"
#include "io/image_format.h"
#include "platform/metafile.h"
#include "platform/video.h"

namespace vx {
namespace {

constexpr size_t kMaxMetafileInput = size_t{256} << 20;

// The resolution of a picture played at `played` pixels where its natural size is `natural`
// pixels at `dpi`: the physical size stays what the file says.
int ScaledDpi(int dpi, int played, int natural) {
    if (natural <= 0 || played <= 0 || played == natural) {
        return dpi;
    }
    return static_cast<int>(std::max<int64_t>(1, (int64_t{dpi} * played + natural / 2) / natural));
}

// The size a metafile is drawn at when no size is asked: its own, unless it was recorded on a
// device finer than the default resolution (printers record at 600 or 1200 dpi), in which case
// the same picture on paper is drawn at the default resolution. An A4 drawing recorded at
// 1200 dpi would otherwise be 139 million pixels, half a minute and a gigabyte to draw, for a
// page no printer or screen shows finer than this.
void NaturalDrawingSize(int natural_width, int natural_height, const MetafileDpi& dpi, int& width,
                        int& height) {
    width = natural_width;
    height = natural_height;
    if (dpi.x > kDefaultDpiX && width > 0) {
        width = static_cast<int>(std::max<int64_t>(1, int64_t{width} * kDefaultDpiX / dpi.x));
    }
    if (dpi.y > kDefaultDpiY && height > 0) {
        height = static_cast<int>(std::max<int64_t>(1, int64_t{height} * kDefaultDpiY / dpi.y));
    }
}

// An enhanced metafile starts with its header record (type 1) carrying the signature " EMF".
bool IsEnhancedHeader(std::span<const uint8_t> data) {
    return data.size() >= 88 && GetI32LE(data, 0) == 1 && data[40] == ' ' && data[41] == 'E' &&
           data[42] == 'M' && data[43] == 'F';
}

// Bytes from the stream's position to the end (or the request's bound); empty when there are
// more than a metafile may have.
std::vector<uint8_t> ReadRest(TStream& stream, const ReadRequest& request, size_t cap) {
    int64_t count = stream.Remaining();
    if (request.available >= 0) {
        count = std::min(count, request.available);
    }
    if (count <= 0 || static_cast<uint64_t>(count) > cap) {
        return {};
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    bytes.resize(stream.Read(bytes));
    return bytes;
}

// Fills the image from premultiplied blue, green, red, alpha pixels. With a mask, a drawn pixel
// keeps its own colour and its coverage as alpha, so that soft edges blend with whatever the
// picture is later laid on, and an undrawn one takes `background` with alpha 0; without a mask,
// every pixel is laid over `background`.
void Compose(const std::vector<uint8_t>& bgra, TVxBitmap& image, Bgr24 background, TVxMask* mask) {
    const int width = image.Width();
    const int under[3] = {background.b, background.g, background.r};
    for (int y = 0; y < image.Height(); ++y) {
        uint8_t* row = image.Scanline(y);
        uint8_t* alpha = mask != nullptr ? mask->Row(y) : nullptr;
        const uint8_t* in = &bgra[static_cast<size_t>(y) * static_cast<size_t>(width) * 4];
        for (int x = 0; x < width; ++x, in += 4) {
            const int a = in[3];
            for (int c = 0; c < 3; ++c) {
                // A colour above its alpha is not premultiplied: it is held to the alpha.
                const int top = std::min<int>(in[c], a);
                row[x * 3 + c] =
                    static_cast<uint8_t>(alpha == nullptr ? top + (under[c] * (255 - a) + 127) / 255
                                         : a == 0         ? under[c]
                                                          : (top * 255 + a / 2) / a);
            }
            if (alpha != nullptr) {
                alpha[x] = static_cast<uint8_t>(a);
            }
        }
    }
    if (mask != nullptr) {
        mask->UpdateBoundingBox();
        mask->UpdateFull();
    }
}

ReadResult ReadMetafileEntry(TStream& stream, TVxBitmap& image, TIOParams& params,
                             ProgressRec& progress, const ReadRequest& request) {
    ReadResult result;
    const std::vector<uint8_t> bytes = ReadRest(stream, request, kMaxMetafileInput);
    if (bytes.empty()) {
        progress.SetAborted();
        result.status = ReadStatus::Fail(ReadError::kTooLarge, "metafile empty or over 256 MB");
        return result;
    }
    if (request.params_only) {
        platform::TMetafile metafile;
        if (!metafile.LoadFromBytes(bytes)) {
            progress.SetAborted();
            result.status = ReadStatus::Fail(ReadError::kBadData, "metafile the player refuses");
            return result;
        }
        const MetafileDpi dpi = MetafileDrawnDpi(bytes, metafile.Enhanced());
        int natural_width = 0;
        int natural_height = 0;
        NaturalDrawingSize(metafile.Width(), metafile.Height(), dpi, natural_width, natural_height);
        int width = 0;
        int height = 0;
        if (!MetafilePlaySize(natural_width, natural_height, -1, -1, width, height)) {
            progress.SetAborted();
            result.status = ReadStatus::Fail(ReadError::kBadData, "metafile of no size");
            return result;
        }
        params.FileType = metafile.Enhanced() ? fmtEMF : fmtWMF;
        params.Width = width;
        params.Height = height;
        params.BitsPerSample = 8;
        params.SamplesPerPixel = 3;
        params.SetDpiX(ScaledDpi(dpi.x, width, metafile.Width()));
        params.SetDpiY(ScaledDpi(dpi.y, height, metafile.Height()));
        return result;
    }
    result.status =
        LoadMetafile(bytes, image, params, progress, -1, -1, true, request.background, result.mask);
    return result;
}

// BitsPerSample and SamplesPerPixel by the bit count of a frame's format.
void SetBitsByCount(TIOParams& params, int bit_count) {
    switch (bit_count) {
        case 1:
            params.BitsPerSample = 1;
            params.SamplesPerPixel = 1;
            break;
        case 4:
            params.BitsPerSample = 4;
            params.SamplesPerPixel = 1;
            break;
        case 8:
            params.BitsPerSample = 8;
            params.SamplesPerPixel = 1;
            break;
        case 15:
            params.BitsPerSample = 5;
            params.SamplesPerPixel = 3;
            break;
        default:
            params.BitsPerSample = 8;
            params.SamplesPerPixel = 3;
            break;
    }
}

// Milliseconds per frame; a rate of 0 gives no delay rather than a division by zero, and a very
// slow one stops at the largest delay the field holds.
int FrameDelayMs(const platform::VideoStreamInfo& info) {
    const double delay = info.rate > 0 && info.scale > 0
                             ? std::trunc(1000.0 / (static_cast<double>(info.rate) / info.scale))
                             : 0.0;
    return static_cast<int>(std::min<double>(delay, INT32_MAX));
}

// A TStream as the video library's input. Stream errors end the read instead of crossing the
// library.
class StreamInput final : public platform::VideoInput {
public:
    explicit StreamInput(TStream& stream) : stream_(stream), start_(stream.Position()) {}
    int Read(uint8_t* buffer, int size) override {
        try {
            return static_cast<int>(
                stream_.Read(std::span<uint8_t>(buffer, static_cast<size_t>(size))));
        } catch (const std::exception&) {
            return -1;
        }
    }
    bool Seek(int64_t offset) override {
        try {
            return stream_.Seek(start_ + offset, SeekOrigin::kBegin) == start_ + offset;
        } catch (const std::exception&) {
            return false;
        }
    }
    int64_t Position() override { return stream_.Position() - start_; }
    int64_t Size() override { return stream_.Size() - start_; }

private:
    TStream& stream_;
    int64_t start_;
};

ReadResult ReadAviEntry(TStream& stream, TVxBitmap& image, TIOParams& params, ProgressRec& progress,
                        const ReadRequest& request) {
    ReadResult result;
    TVideoSource video;
    const std::string name = params.FileName;
    result.count = video.OpenVideo(stream, name, params, progress);
    if (!video.IsOpen()) {
        result.status = ReadStatus::Fail(ReadError::kBadData, "video the library cannot open");
        return result;
    }
    params.SetImageCount(result.count);
    params.FileType = fmtAVI;
    if (request.params_only) {
        // The stream's declared frame size and format; no frame is decoded.
        video.DescribeVideo(params);
        return result;
    }
    result.status = video.ReadVideoFrame(params.TiffImageIndex, image, params, progress);
    video.CloseVideo();
    return result;
}

}  // namespace

bool MetafilePlaySize(int natural_width, int natural_height, int width, int height, int& play_width,
                      int& play_height) {
    return platform::MetafilePlaySize(natural_width, natural_height, width, height, play_width,
                                      play_height);
}

MetafileDpi MetafileDrawnDpi(std::span<const uint8_t> data, bool enhanced) {
    MetafileDpi dpi;
    if (!enhanced || data.size() < 88) {
        return dpi;
    }
    // The player draws an enhanced metafile at its bounds, which are in pixels of the device it
    // was recorded on; the frame (0.01 mm) is the picture's size on paper. Their ratio is the
    // resolution the picture is drawn at. Without a frame, the reference device's resolution
    // (its size in pixels and in millimetres) stands in for it.
    const auto resolution = [](int64_t pixels, int64_t hundredths_mm) {
        return hundredths_mm > 0
                   ? static_cast<double>(pixels) * 2540.0 / static_cast<double>(hundredths_mm)
                   : 0.0;
    };
    const int64_t bounds_w = int64_t{GetI32LE(data, 16)} - GetI32LE(data, 8);
    const int64_t bounds_h = int64_t{GetI32LE(data, 20)} - GetI32LE(data, 12);
    if (bounds_w <= 0 || bounds_h <= 0) {
        return dpi;  // sized from the frame at screen resolution
    }
    double x = resolution(bounds_w, int64_t{GetI32LE(data, 32)} - GetI32LE(data, 24));
    double y = resolution(bounds_h, int64_t{GetI32LE(data, 36)} - GetI32LE(data, 28));
    if (x <= 0 || y <= 0) {
        x = resolution(GetI32LE(data, 72), int64_t{GetI32LE(data, 80)} * 100);
        y = resolution(GetI32LE(data, 76), int64_t{GetI32LE(data, 84)} * 100);
    }
    // A header that gives nothing like a screen or a printer is not believed.
    if (x < 10 || x > 10000 || y < 10 || y > 10000) {
        return dpi;
    }
    dpi.x = static_cast<int>(std::lround(x));
    dpi.y = static_cast<int>(std::lround(y));
    return dpi;
}

ReadStatus LoadMetafile(std::span<const uint8_t> data, TVxBitmap& image, TIOParams& params,
                        ProgressRec& progress, int width, int height, bool with_alpha,
                        Bgr24 background, std::unique_ptr<TVxMask>& mask) {
    *progress.aborting = false;
    mask.reset();
    if (width == 0 || height == 0) {
        return ReadStatus::Ok();
    }
    params.ClearFileInfo();
    const auto fail = [&progress](ReadStatus status) {
        progress.SetAborted();
        return status;
    };
    // Recorded finer than the default resolution, an enhanced metafile's natural size is its
    // bounds, drawn at the default resolution (NaturalDrawingSize).
    const MetafileDpi dpi = MetafileDrawnDpi(data, IsEnhancedHeader(data));
    if (width < 0 && height < 0 && (dpi.x > kDefaultDpiX || dpi.y > kDefaultDpiY)) {
        NaturalDrawingSize(static_cast<int>(std::min<int64_t>(
                               int64_t{GetI32LE(data, 16)} - GetI32LE(data, 8), INT32_MAX)),
                           static_cast<int>(std::min<int64_t>(
                               int64_t{GetI32LE(data, 20)} - GetI32LE(data, 12), INT32_MAX)),
                           dpi, width, height);
    }
    // The load plays at the size asked for in the same start of the helper.
    platform::TMetafile metafile;
    if (!metafile.LoadFromBytes(
            data, {width, height, params.Limits.max_dimension, params.Limits.max_pixels})) {
        return fail(ReadStatus::Fail(ReadError::kBadData, "metafile the player refuses"));
    }
    int play_width = 0;
    int play_height = 0;
    if (!MetafilePlaySize(metafile.Width(), metafile.Height(), width, height, play_width,
                          play_height)) {
        return fail(ReadStatus::Fail(ReadError::kBadData, "metafile of no size"));
    }
    if (ReadStatus s = CheckDimensions(play_width, play_height, params.Limits); !s) {
        return fail(s);
    }
    const int natural_width = metafile.Width();
    const int natural_height = metafile.Height();
    metafile.SetWidth(play_width);
    metafile.SetHeight(play_height);
    std::vector<uint8_t> bgra;
    if (!metafile.Play(bgra)) {
        return fail(ReadStatus::Fail(ReadError::kBadData, "metafile playback"));
    }
    image.Allocate(play_width, play_height, pf24RGB);
    if (image.Width() != play_width || image.Height() != play_height) {
        return fail(ReadStatus::Fail(ReadError::kTooLarge, "metafile image storage"));
    }
    params.FileType = metafile.Enhanced() ? fmtEMF : fmtWMF;
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 3;
    params.Width = play_width;
    params.Height = play_height;
    params.SetDpiX(ScaledDpi(dpi.x, play_width, natural_width));
    params.SetDpiY(ScaledDpi(dpi.y, play_height, natural_height));
    params.FreeColorMap();
    image.RemoveAlphaChannel();
    if (with_alpha) {
        mask = std::make_unique<TVxMask>();
        if (!mask->Allocate(play_width, play_height, 8)) {
            mask.reset();
        }
    }
    Compose(bgra, image, background, mask.get());
    progress.Report(100);
    return ReadStatus::Ok();
}

// Metafiles are drawn at screen resolution.
const ReaderInfo kWmfReader = {.format = fmtWMF, .read = ReadMetafileEntry, .default_dpi = 96};
const ReaderInfo kEmfReader = {.format = fmtEMF, .read = ReadMetafileEntry, .default_dpi = 96};

// ---- video frames ----

struct TVideoSource::State {
    explicit State(TStream& stream) : input(stream) {}
    StreamInput input;
    platform::TVideoFile file;
};

TVideoSource::TVideoSource() = default;
TVideoSource::~TVideoSource() = default;

bool TVideoSource::IsOpen() const { return state_ != nullptr; }

void TVideoSource::CloseVideo() {
    if (state_) {
        state_->file.Close();
    }
    state_.reset();
}

int TVideoSource::OpenVideo(TStream& stream, const std::string& file_name, TIOParams& params,
                            ProgressRec& progress) {
    CloseVideo();
    params.AviFrameCount = 0;
    params.FileName = file_name;
    params.FileType = fmtUnknown;
    auto state = std::make_unique<State>(stream);
    if (!state->file.Open(state->input)) {
        progress.SetAborted();
        return 0;
    }
    const int64_t length = state->file.Info().length;
    const int count = static_cast<int>(std::clamp<int64_t>(length, 0, INT32_MAX));
    state_ = std::move(state);
    params.AviFrameCount = count;
    params.AviFrameDelay = 0;
    return count;
}

ReadStatus TVideoSource::ReadVideoFrame(int index, TVxBitmap& image, TIOParams& params,
                                        ProgressRec& progress) {
    *progress.aborting = false;
    const auto fail = [&progress](ReadStatus status) {
        progress.SetAborted();
        return status;
    };
    if (!state_) {
        return fail(ReadStatus::Fail(ReadError::kBadData, "video that is not open"));
    }
    const platform::VideoStreamInfo& info = state_->file.Info();
    if (index < 0 || (info.length > 0 && index >= info.length)) {
        return fail(ReadStatus::Fail(ReadError::kBadData, "frame number past the last frame"));
    }
    platform::VideoFrame frame;
    const bool got = state_->file.GetFrame(index, frame, params.Limits.max_pixels);
    params.AviFrameCount = static_cast<int>(std::clamp<int64_t>(info.length, 0, INT32_MAX));
    params.AviFrameDelay = FrameDelayMs(info);
    if (!got) {
        return fail(ReadStatus::Fail(ReadError::kBadData, "video frame"));
    }
    if (ReadStatus s = CheckDimensions(frame.width, frame.height, params.Limits); !s) {
        return fail(s);
    }
    image.Allocate(frame.width, frame.height, pf24RGB);
    if (image.Width() != frame.width || image.Height() != frame.height) {
        return fail(ReadStatus::Fail(ReadError::kTooLarge, "video frame storage"));
    }
    const size_t row_bytes = static_cast<size_t>(frame.width) * 3;
    for (int y = 0; y < frame.height; ++y) {
        std::memcpy(image.Scanline(y), &frame.bgr[row_bytes * static_cast<size_t>(y)], row_bytes);
    }
    params.Width = frame.width;
    params.Height = frame.height;
    SetBitsByCount(params, frame.bit_count);
    params.SetDpiX(kDefaultDpiX);
    params.SetDpiY(kDefaultDpiY);
    params.FreeColorMap();
    progress.Report(100);
    return ReadStatus::Ok();
}

void TVideoSource::DescribeVideo(TIOParams& params) const {
    if (!state_) {
        return;
    }
    const platform::VideoStreamInfo& info = state_->file.Info();
    params.Width = info.width;
    params.Height = info.height;
    SetBitsByCount(params, info.bit_count);
    params.SetDpiX(kDefaultDpiX);
    params.SetDpiY(kDefaultDpiY);
    params.AviFrameDelay = FrameDelayMs(info);
}

const ReaderInfo kAviReader = {fmtAVI, ReadAviEntry};

}  // namespace vx
