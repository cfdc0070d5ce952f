/*
 * Loads pictures into an image it does not own, from files, streams, memory buffers and HTTP
 * downloads, and fills the parameter record with what each file says about itself. Names and
 * content pick a format. Formats the registry marks native go through a reader table and
 * LoadCommon, which checks an optional 12-byte block header, runs the reader, then applies the DPI
 * defaults, the alpha mask, the DPI adjustment and the view updates in a fixed order. Other
 * registered formats go through the registry's ReadProc. Every path reports through Aborted,
 * last_read_status_ and FinishWork, and the parameter probes reuse the same readers with a
 * params-only request.
 */
#include "frontend/image_io.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "codecs/lzw/lzw.h"
#include "formats/emf/emf_detect.h"
#include "formats/wmf/wmf_detect.h"
#include "frontend/http_download.h"
#include "frontend/reader_table.h"
#include "frontend/resample.h"
#include "image/vx_mask.h"
#include "io/byte_order.h"
#include "io/limits.h"
#include "io/text.h"
#include "pdf/document.h"
#include "ps/ps_document.h"

namespace vx {
namespace {

// A stream block header is a tag of up to five bytes ended by a zero, then at offset 8 a
// little-endian 32-bit length of the data that follows; for example "TIFF\0" with length 1000
// makes the block end 1012 bytes after its start.
constexpr size_t kBlockHeaderSize = 12;

// Copies a reader's alpha mask into the image's alpha channel.
void AttachMask(TVxBitmap& image, const TVxMask& mask) {
    // A mask whose size differs from the image, or that is not 8 bits per value, is dropped
    // without any report.
    if (mask.Width() != image.Width() || mask.Height() != image.Height() ||
        mask.BitsPerValue() != 8) {
        return;
    }
    TVxBitmap* alpha = image.AlphaChannel();
    if (alpha == nullptr) {
        return;
    }
    for (int32_t y = 0; y < mask.Height(); ++y) {
        uint8_t* row = alpha->Scanline(y);
        if (row != nullptr) {
            std::memcpy(row, mask.Row(y), static_cast<size_t>(mask.Width()));
        }
    }
    alpha->SetAlphaFull(mask.Full());
}

// The kind of metafile the bytes hold, whatever the name said; `format` when neither test
// recognises them (the player then has its say).
int MetafileKindByContent(TStream& stream, int format) {
    // The position is restored after both tests so that the reader starts at the same byte the
    // caller gave; EMF is tested before WMF.
    const int64_t start = stream.Position();
    int kind = format;
    if (IsEmfStream(stream)) {
        kind = fmtEMF;
    } else if (IsWmfStream(stream)) {
        kind = fmtWMF;
    }
    stream.SetPosition(start);
    return kind;
}

}  // namespace

// The error kind's name, followed by ": what" only when the reader gave a non-empty detail.
std::string ReadStatusMessage(const ReadStatus& status) {
    if (status.ok()) {
        return {};
    }
    std::string text = ReadErrorName(status.kind);
    if (status.what != nullptr && *status.what != '\0') {
        text += ": ";
        text += status.what;
    }
    return text;
}

// The record is created with this component as its owner, which is how it reaches
// PlatformBitmapSize and ViewResolutionChanged.
TImageIO::TImageIO(TVxBitmap* image, AttachedImageView* view)
    : image_(image), view_(view), params_(std::make_unique<TIOParams>(this)) {
    // The program's own LZW codecs are the record's defaults.
    params_->TiffLzwDecompress = TiffLzwDecode;
    params_->TiffLzwCompress = TiffLzwEncode;
    params_->GifLzwDecompress = GifLzwDecode;
    params_->GifLzwCompress = GifLzwEncode;
}

TImageIO::~TImageIO() {
    // An open document is still completed: PostScript first, then PDF. Destructors never throw,
    // so a failing close is swallowed here (the explicit close calls report it).
    try {
        ClosePsDocument();
    } catch (const std::exception&) {
    }
    try {
        ClosePdfDocument();
    } catch (const std::exception&) {
    }
}

Bgr24 TImageIO::Background() const {
    // An attached view owns the background; the component's own field is used only without a view.
    return view_ != nullptr ? view_->ViewBackground() : background_;
}

void TImageIO::SetBackground(Bgr24 color) {
    // With a view that does not allow the change, the colour is ignored and the field is not
    // touched either.
    if (view_ == nullptr) {
        background_ = color;
    } else if (view_->AllowsBackgroundChange()) {
        view_->SetViewBackground(color);
    }
}

bool TImageIO::PlatformBitmapSize(int& width, int& height) const {
    // Only an image held as locTBitmap has a platform bitmap size; otherwise the outputs are left
    // unchanged.
    if (image_ == nullptr || image_->Location() != locTBitmap) {
        return false;
    }
    width = image_->Width();
    height = image_->Height();
    return true;
}

void TImageIO::ViewResolutionChanged(int dpi_x, int dpi_y) {
    if (view_ != nullptr) {
        view_->SetViewDpi(dpi_x, dpi_y);
    }
}

// ---- conventions ----

ProgressRec TImageIO::MakeProgress() {
    // The record is built on Aborted, which the loaders test after the reader returns to learn
    // whether it stopped.
    ProgressRec progress(Aborted);
    progress.sender = this;
    return progress;
}

void TImageIO::InternalProgress(int percent) {
    if (OnProgress) {
        OnProgress(this, percent);
    }
}

void TImageIO::FinishWork() {
    // 100% is reported even after a failure, so a progress display always ends before OnFinishWork
    // runs.
    InternalProgress(100);
    if (OnFinishWork) {
        OnFinishWork(this);
    }
}

void TImageIO::Refresh() {
    if (view_ != nullptr) {
        view_->ImageChanged();
    }
}

void TImageIO::PassDpiToView() {
    if (view_ != nullptr) {
        view_->SetViewDpi(params_->DpiX(), params_->DpiY());
    }
}

void TImageIO::AdjustDpi() {
    // The record's Width and Height are rescaled, not the image's, and the shorter side is the one
    // that changes. Example: 1000×500 at 300×150 dpi gives Height 500/150·300 = 1000 and DpiY 300,
    // then a resample to 1000×1000. The cast truncates.
    TIOParams& p = *params_;
    // Nothing happens without a picture, with a missing resolution or with equal resolutions.
    if (image_ == nullptr || image_->IsEmpty() || p.DpiX() <= 0 || p.DpiY() <= 0 ||
        p.DpiX() == p.DpiY()) {
        return;
    }
    if (p.Height < p.Width) {
        p.Height = static_cast<int>(static_cast<double>(p.Height) / p.DpiY() * p.DpiX());
        p.SetDpiY(p.DpiX());
    } else {
        p.Width = static_cast<int>(static_cast<double>(p.Width) / p.DpiX() * p.DpiY());
        p.SetDpiX(p.DpiY());
    }
    ResampleBitmap(*image_, p.Width, p.Height, FilteredAdjustDPI);
}

int TImageIO::LoadCommon(TStream& stream, const ReaderInfo& reader,
                         std::unique_ptr<ReaderState>* state) {
    Aborted = false;
    last_read_status_ = ReadStatus::Ok();
    ProgressRec progress(Aborted);
    if (image_ == nullptr) {
        FinishWork();
        return 0;
    }
    // The record's file description is cleared before the header check, so a failed header leaves
    // no data from a previous file.
    params_->ClearFileInfo();
    int64_t block_end = -1;
    if (reader.header_tag != nullptr && StreamHeaders) {
        const int64_t start = stream.Position();
        const std::vector<uint8_t> header = ReadUpTo(stream, kBlockHeaderSize);
        // The tag is the bytes up to the first zero among the first five, so "PCX\0" reads as
        // "PCX" and a tag without a zero in five bytes keeps all five.
        const auto zero =
            std::find(header.begin(), header.begin() + std::min<size_t>(5, header.size()), 0);
        const std::string tag(header.begin(), zero);
        // The PCX2 reader also accepts the older block, which is marked by "PCX" with a zero at
        // byte 3 and has no length field.
        const bool old_pcx = std::string_view(reader.header_tag) == "PCX2" && header.size() >= 4 &&
                             tag == "PCX" && header[3] == 0;
        if (old_pcx) {
            // The older PCX block: four bytes, then the data up to the end of the stream.
            stream.SetPosition(start + 4);
            block_end = stream.Size();
        } else if (header.size() < kBlockHeaderSize || tag != reader.header_tag) {
            Aborted = true;
            last_read_status_ = ReadStatus::Fail(ReadError::kBadData, "block header tag");
            FinishWork();
            return 0;
        } else {
            // The 32-bit length cannot be negative here, so the block end always lies at or after
            // the header's end.
            block_end = start + static_cast<int64_t>(kBlockHeaderSize) + GetU32LE(header, 8);
        }
    }
    progress.proc = [this](TImageIO*, int percent) { InternalProgress(percent); };
    progress.sender = this;
    // Any alpha channel of the previous picture is dropped before the reader runs; only a mask
    // from this reader brings one back.
    image_->RemoveAlphaChannel();

    ReadRequest request;
    request.background = Background();
    request.state = state;
    if (block_end >= 0) {
        // The reader is told how many bytes remain in the block, clamped at 0 when the header
        // already passed its end.
        request.available = std::max<int64_t>(0, block_end - stream.Position());
    }
    ReadResult result = reader.read(stream, *image_, *params_, progress, request);
    std::unique_ptr<TVxMask> mask = std::move(result.mask);
    // The reader's status is kept only when it stopped, so a finished picture always leaves Ok.
    if (Aborted) {
        last_read_status_ = result.status;
    }

    // The defaults come first so that AdjustDpi below works on a plausible pair.
    if (reader.dpi_defaults) {
        ApplyDpiDefaults(reader.default_dpi);
    }
    // The mask is attached before AdjustDpi because AttachMask needs the mask and image sizes to
    // match, and a resample would change the image's size.
    if (mask && reader.alpha_mask) {
        AttachMask(*image_, *mask);
    }
    mask.reset();
    if (reader.adjust_dpi && AutoAdjustDPI) {
        AdjustDpi();
    }
    // The stream is moved to the block's end whatever the reader consumed, even after a failure,
    // so that a following block can be read.
    if (block_end >= 0) {
        stream.SetPosition(block_end);
    }
    if (reader.view_dpi) {
        PassDpiToView();
    }
    // A GIF's transparent colour, when flagged, becomes the background; otherwise its own
    // background does, and a view may still refuse either.
    if (reader.format == fmtGIF) {
        SetBackground(params_->GifFlagTranspColor ? params_->GifTranspColor
                                                  : params_->GifBackground);
    }
    // The name is cleared here; the file loaders set it again after the stream is closed.
    params_->FileName.clear();
    params_->FileType = reader.format;
    Refresh();
    FinishWork();
    return result.count;
}

void TImageIO::ApplyDpiDefaults(int default_dpi) {
    // A pair that is missing or implausible in either value, or whose two values would stretch
    // the picture more than the ratio allows, is not the file's resolution: both become the
    // default, so that the picture keeps the proportions of its pixels.
    if (!PlausibleDpiPair(params_->DpiX(), params_->DpiY())) {
        params_->SetDpiX(default_dpi);
        params_->SetDpiY(default_dpi);
    }
}

void TImageIO::LoadWithoutReader() {
    Aborted = false;
    params_->FileName.clear();
    params_->FileType = fmtUnknown;
    params_->ClearFileInfo();
    Aborted = true;
    last_read_status_ = ReadStatus::Fail(ReadError::kUnsupported, "format without a reader");
    FinishWork();
}

// ---- entry points ----

void TImageIO::LoadImageFile(const std::string& file_name) {
    if (image_ == nullptr) {
        return;
    }
    // An empty name sets Aborted and finishes; a missing image returns silently before it.
    if (file_name.empty()) {
        Aborted = true;
        FinishWork();
        return;
    }
    if (IsHttpName(file_name)) {
        DownloadHttp(file_name);
        return;
    }
    // The extension is lower-cased, so ".TIF" finds the same entry as ".tif".
    const std::string extension = AsciiLower(ExtractFileExt(file_name));
    if (extension == ".avi") {
        LoadFormatFile(file_name, fmtAVI);  // the frame ImageIndex of the video
        return;
    }
    const FormatInfo* found = FormatRegistry::Instance().FindByExtension(extension);
    if (found == nullptr) {
        // An unregistered extension returns without touching Aborted or calling FinishWork.
        return;
    }
    const FormatInfo info = *found;
    // A native format that has no file loader (PostScript, PDF, unknown) falls through to the
    // ReadProc, whose exceptions are turned into Aborted here.
    if (info.Native && LoadFileByFormat(file_name, info.Id)) {
        return;
    }
    LoadThroughReadProc(file_name, info, false);
}

void TImageIO::LoadImageFileDetect(const std::string& file_name) {
    const int format = DetectFileFormat(file_name, false);
    if (format == fmtUnknown) {
        LoadImageFile(file_name);
    } else {
        LoadImageFileAs(file_name, format);
    }
}

void TImageIO::LoadImageFileAs(const std::string& file_name, int format) {
    if (format == fmtAVI) {
        // Not in the registry: the front end reads it itself, as it does by name.
        if (image_ != nullptr) {
            LoadFormatFile(file_name, fmtAVI);
        }
        return;
    }
    const FormatInfo* found = FormatRegistry::Instance().FindById(format);
    if (found == nullptr) {
        return;
    }
    const FormatInfo info = *found;
    // A native format without a file loader is retried by the file's extension.
    if (info.Native) {
        if (!LoadFileByFormat(file_name, info.Id)) {
            LoadImageFile(file_name);
        }
        return;
    }
    // Exceptions from the ReadProc reach the caller on this path.
    LoadThroughReadProc(file_name, info, true);
}

void TImageIO::LoadThroughReadProc(const std::string& file_name, const FormatInfo& info,
                                   bool propagate_errors) {
    last_read_status_ = ReadStatus::Ok();
    params_->FileName.clear();
    params_->FileType = fmtUnknown;
    params_->ClearFileInfo();
    if (!info.ReadProc || image_ == nullptr) {
        Aborted = true;
        last_read_status_ = ReadStatus::Fail(ReadError::kUnsupported, "format without a reader");
        FinishWork();
        return;
    }
    // Aborted is true while the file opens, so an exception from the open leaves it set.
    Aborted = true;
    TFileStream stream(file_name, FileMode::kOpenRead);
    Aborted = false;
    ProgressRec progress = MakeProgress();
    progress.proc = [this](TImageIO*, int percent) { InternalProgress(percent); };
    params_->FileName = file_name;
    params_->FileType = info.Id;
    try {
        info.ReadProc(stream, *image_, *params_, false, progress);
    } catch (...) {
        // With propagate_errors the exception leaves before Refresh and FinishWork run.
        if (propagate_errors) {
            throw;
        }
        Aborted = true;
    }
    // The DPI adjustment and the view update happen only after a successful read, while Refresh
    // and FinishWork always run.
    if (!Aborted) {
        if (AutoAdjustDPI) {
            AdjustDpi();
        }
        PassDpiToView();
    }
    Refresh();
    FinishWork();
}

void TImageIO::LoadImageStream(TStream& stream) {
    // Detection may move the stream, so it is rewound before loading. A format that is neither AVI
    // nor registered returns without FinishWork.
    const int64_t position = stream.Position();
    const int format = DetectFileFormat(stream);
    if (format != fmtAVI && FormatRegistry::Instance().FindById(format) == nullptr) {
        return;
    }
    stream.SetPosition(position);
    LoadStreamByFormat(stream, format);
}

void TImageIO::LoadImageStreamAs(TStream& stream, int format) {
    // Raw pixels are handled before the registry lookup, so they load whether or not the registry
    // lists them.
    if (format == fmtRawPixels) {
        LoadRawPixelsStream(stream);
        return;
    }
    if (format != fmtAVI && FormatRegistry::Instance().FindById(format) == nullptr) {
        return;
    }
    LoadStreamByFormat(stream, format);
}

void TImageIO::LoadImageBuffer(std::span<const uint8_t> buffer, int format) {
    TBorrowedStream stream(buffer);
    LoadImageStreamAs(stream, format);
}

bool TImageIO::LoadFileByFormat(const std::string& file_name, int format) {
    // False means the format has no file loader, and the caller then chooses a fallback.
    if (format == fmtRawPixels) {
        LoadRawPixelsFile(file_name);
        return true;
    }
    if (format == fmtPS || format == fmtPDF || format == fmtUnknown) {
        return false;  // written only: no file loader
    }
    LoadFormatFile(file_name, format);
    return true;
}

void TImageIO::LoadStreamByFormat(TStream& stream, int format) {
    const FormatInfo* found = FormatRegistry::Instance().FindById(format);
    // Exceptions from the ReadProc become Aborted, and FileType is set to the format even after a
    // failure.
    if (found != nullptr && !found->Native) {
        const FormatInfo info = *found;
        Aborted = false;
        last_read_status_ = ReadStatus::Ok();
        params_->ClearFileInfo();
        if (!info.ReadProc || image_ == nullptr) {
            Aborted = true;
            FinishWork();
            return;
        }
        ProgressRec progress = MakeProgress();
        progress.proc = [this](TImageIO*, int percent) { InternalProgress(percent); };
        try {
            info.ReadProc(stream, *image_, *params_, false, progress);
        } catch (...) {
            Aborted = true;
        }
        params_->FileType = info.Id;
        Refresh();
        FinishWork();
        return;
    }
    if (format == fmtRawPixels) {
        LoadRawPixelsStream(stream);
        return;
    }
    LoadFormatStream(stream, format);
}

int TImageIO::LoadFormatStream(TStream& stream, int format) {
    return LoadFormat(stream, format, nullptr);
}

int TImageIO::LoadFormat(TStream& stream, int format, std::unique_ptr<ReaderState>* state) {
    // A metafile's kind follows its content before the reader is chosen.
    if (format == fmtWMF || format == fmtEMF) {
        format = MetafileKindByContent(stream, format);
    }
    const ReaderInfo* reader = FindReader(format);
    if (reader == nullptr) {
        LoadWithoutReader();
        return 0;
    }
    if (format == fmtPNG) {
        // The PNG reader gets the current background, from the view when one is attached.
        params_->PngBackground = Background();
    }
    return LoadCommon(stream, *reader, state);
}

int TImageIO::LoadFormatFile(const std::string& file_name, int format) {
    // The reader is checked before the file is opened, so a format without one never opens the
    // file.
    if (FindReader(format) == nullptr) {
        LoadWithoutReader();
        return 0;
    }
    int result = 0;
    {
        TFileStream stream(file_name, FileMode::kOpenRead);
        // A file carries no block header.
        const bool stream_headers = StreamHeaders;
        StreamHeaders = false;
        try {
            // The slot hands back the state kept for this name and format, or fresh state for
            // another file.
            result = LoadFormat(stream, format, reader_state_.For(file_name, format));
        } catch (...) {
            StreamHeaders = stream_headers;
            throw;
        }
        StreamHeaders = stream_headers;
    }
    // FileName is set only when the load returned without an exception.
    params_->FileName = file_name;
    return result;
}

// ---- headerless pixel data ----

namespace {

// Headerless pixel data into an image the caller has already sized.
ReadResult ReadRawPixels(TStream& s, TVxBitmap& image, TIOParams& params, ProgressRec& progress,
                         const ReadRequest&) {
    const TIOParams& p = params;
    ReadResult result;
    if (image.IsEmpty()) {
        progress.SetAborted();
        result.status = ReadStatus::Fail(ReadError::kBadData, "raw pixels without a sized image");
        return result;
    }
    const int64_t width = image.Width();
    const int bits = image.BitCount();
    const int channels = image.ChannelCount();
    // Planar storage is used only for several channels of whole bytes each, such as 24 bits in 3
    // channels; a 1-bit image is always read interleaved.
    const bool planar =
        p.RawPixelsPlanar && channels > 1 && bits % channels == 0 && bits / channels >= 8;
    const int64_t align = std::max(p.RawPixelsRowAlign, 1);
    const int64_t plane_bits = planar ? width * (bits / channels) : width * bits;
    // The alignment is in bits. Example: 10 pixels of 24 bits interleaved are 240 bits, which
    // align 32 rounds to 256 bits, a 32-byte stored row; planar, 80 bits round to 96 bits, 12
    // bytes.
    const int64_t stored_row = ((plane_bits + align - 1) / align) * align / 8;
    // A negative header size is treated as 0.
    s.Seek(std::max(p.RawPixelsHeaderSize, 0), SeekOrigin::kCurrent);
    // 24-bit colour is kept blue, green, red and 48-bit colour red, green, blue: swap the
    // outer samples when the data comes in the other order.
    const bool swap = (image.PixelFormat() == pf24RGB && !p.RawPixelsBgr) ||
                      (image.PixelFormat() == pfRGB48 && p.RawPixelsBgr);
    const size_t sample_bytes = image.PixelFormat() == pfRGB48 ? 2 : 1;
    const auto row_len = static_cast<size_t>(image.RowLen());
    std::vector<uint8_t> stored(static_cast<size_t>(stored_row));
    progress.percent_step = 100.0 / image.Height();
    const int planes = planar ? channels : 1;
    for (int plane = 0; plane < planes; ++plane) {
        for (int32_t y = 0; y < image.Height(); ++y) {
            // All planes together span Height units. With 3 planes and 100 rows, row 50 of plane 1
            // reports (100+50)/3 = 50.
            progress.ReportUnits((int64_t{plane} * image.Height() + y) / planes);
            if (progress.Aborted()) {
                // A cancelled read returns an Ok status, so LastReadStatus shows no error for it.
                return {};
            }
            if (s.Read(stored) != stored.size()) {
                progress.SetAborted();
                result.status = ReadStatus::Fail(ReadError::kTruncated, "raw pixel rows");
                return result;
            }
            uint8_t* row = image.Scanline(y);
            if (!planar) {
                // When the aligned stored row is longer than the image row, only the image row's
                // bytes are copied.
                std::memcpy(row, stored.data(), std::min(row_len, stored.size()));
            } else {
                // Each stored row holds one plane. For 48 bits in 3 channels the step is 6 and the
                // sample 2, so pixel x of plane 2 lands at byte 6x+4.
                const size_t step = static_cast<size_t>(bits / 8);
                const size_t sample = step / static_cast<size_t>(channels);
                for (int64_t x = 0; x < width; ++x) {
                    std::memcpy(row + static_cast<size_t>(x) * step + plane * sample,
                                stored.data() + static_cast<size_t>(x) * sample, sample);
                }
            }
        }
    }
    // The first and third samples are exchanged: bytes 0 and 2 at 24 bits, or byte pairs 0–1 and
    // 4–5 at 48 bits.
    if (swap) {
        const size_t step = 3 * sample_bytes;
        for (int32_t y = 0; y < image.Height(); ++y) {
            uint8_t* row = image.Scanline(y);
            for (int64_t x = 0; x < width; ++x) {
                uint8_t* px = row + static_cast<size_t>(x) * step;
                std::swap_ranges(px, px + sample_bytes, px + 2 * sample_bytes);
            }
        }
    }
    return {};
}

}  // namespace

void TImageIO::LoadRawPixelsStream(TStream& stream) {
    // Without a header tag no block header is read, and all of LoadCommon's steps after the read
    // are switched off.
    static constexpr ReaderInfo kRawPixels{.format = fmtRawPixels,
                                           .read = ReadRawPixels,
                                           .alpha_mask = false,
                                           .view_dpi = false,
                                           .adjust_dpi = false,
                                           .dpi_defaults = false};
    LoadCommon(stream, kRawPixels);
}

void TImageIO::LoadRawPixelsFile(const std::string& file_name) {
    {
        TFileStream stream(file_name, FileMode::kOpenRead);
        LoadRawPixelsStream(stream);
    }
    params_->FileName = file_name;
}

// ---- parameter probes ----

bool TImageIO::ReadParamsByFormat(TStream& stream, int format) {
    last_read_status_ = ReadStatus::Ok();
    if (format == fmtWMF || format == fmtEMF) {
        format = MetafileKindByContent(stream, format);
    }
    ProgressRec progress(Aborted);
    TVxBitmap scratch;
    // A scratch bitmap stands in when no image is attached, so the readers always get one.
    TVxBitmap& image = image_ != nullptr ? *image_ : scratch;
    const ReaderInfo* reader = FindReader(format);
    // The params-only request asks the reader to fill the record without decoding pixels.
    if (reader != nullptr && reader->read != nullptr) {
        ReadRequest request;
        request.params_only = true;
        const ReadResult result = reader->read(stream, image, *params_, progress, request);
        if (Aborted) {
            last_read_status_ = result.status;
        }
        return true;
    }
    const FormatInfo* found = FormatRegistry::Instance().FindById(format);
    if (found != nullptr && !found->Native && found->ReadProc) {
        const FormatInfo info = *found;
        // The flag that is false for loads is true here.
        info.ReadProc(stream, image, *params_, true, progress);
        return true;
    }
    // No reader for the format in this build.
    last_read_status_ = ReadStatus::Fail(ReadError::kUnsupported, "format without a reader");
    return false;
}

void TImageIO::ReadParamsFromFileAs(const std::string& file_name, int format) {
    last_read_status_ = ReadStatus::Ok();
    params_->FileType = format;
    params_->ClearFileInfo();
    // If opening throws, the catch swallows the exception, Aborted stays true and FileType becomes
    // fmtUnknown; FileName is set in every case.
    Aborted = true;
    try {
        TFileStream stream(file_name, FileMode::kOpenRead);
        Aborted = false;
        if (!ReadParamsByFormat(stream, format)) {
            Aborted = true;
        }
    } catch (...) {
        params_->FileType = fmtUnknown;
    }
    if (Aborted) {
        params_->FileType = fmtUnknown;
    }
    params_->FileName = file_name;
    FinishWork();
}

void TImageIO::ReadParamsFromFile(const std::string& file_name) {
    const int format = DetectFileFormat(file_name, true);
    ReadParamsFromFileAs(file_name, format);
}

void TImageIO::ReadParamsFromStreamAs(TStream& stream, int format) {
    last_read_status_ = ReadStatus::Ok();
    params_->FileType = format;
    params_->ClearFileInfo();
    Aborted = false;
    try {
        if (!ReadParamsByFormat(stream, format)) {
            Aborted = true;
        }
    } catch (...) {
        params_->FileType = fmtUnknown;
    }
    if (Aborted) {
        params_->FileType = fmtUnknown;
    }
    FinishWork();
}

void TImageIO::ReadParamsFromStream(TStream& stream) {
    ReadParamsFromStreamAs(stream, DetectFileFormat(stream));
}

// ---- HTTP ----

void TImageIO::DownloadHttp(const std::string& address_text) {
    HttpAddress address;
    // An address without a path finishes without changing Aborted or HttpError.
    if (!SplitHttpAddress(address_text, address)) {
        FinishWork();  // no path after the host: nothing to download
        return;
    }
    Aborted = false;
    HttpError.clear();
    HttpDownloadOptions options;
    options.proxy = HttpProxy;
    options.proxy_user = HttpProxyUser;
    options.proxy_password = HttpProxyPassword;
    options.max_bytes = HttpMaxDownloadBytes;
    options.progress = [this](int percent) { InternalProgress(percent); };
    // A progress handler that sets Aborted stops the download through this callback.
    options.cancelled = [this] { return Aborted; };
    // Large answers move to a temporary file rather than growing in memory.
    HttpBody body;
    const HttpOutcome outcome = HttpDownload(address, options, body, &HttpError);
    if (outcome != HttpOutcome::kComplete) {
        Aborted = true;
        FinishWork();
        return;
    }
    // The body is rewound before detection and again before loading, because each of them reads
    // from the current position.
    body.SetPosition(0);
    // An answer that is no picture (an error page sent with success, an empty body) is never
    // taken silently.
    const int format = DetectFileFormat(body);
    // A failed detection does not reach LoadImageStream, where it would return without FinishWork;
    // here it sets HttpError and Aborted instead.
    if (format != fmtAVI && FormatRegistry::Instance().FindById(format) == nullptr) {
        HttpError = "the server's answer is not an image";
        Aborted = true;
        FinishWork();
        return;
    }
    body.SetPosition(0);
    // LoadImageStream detects the format again on the rewound body.
    LoadImageStream(body);
}

}  // namespace vx
