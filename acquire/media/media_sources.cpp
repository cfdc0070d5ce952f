#include "acquire/media/media_sources.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "io/checked_size.h"
#include "io/image_format.h"
#include "platform/metafile.h"
#include "platform/video.h"

namespace vx {
namespace {

constexpr size_t kMaxMetafileInput = size_t{256} << 20;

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
        return result;
    }
    if (request.params_only) {
        platform::TMetafile metafile;
        if (!metafile.LoadFromBytes(bytes)) {
            progress.SetAborted();
            return result;
        }
        int width = 0;
        int height = 0;
        if (!MetafilePlaySize(metafile.Width(), metafile.Height(), -1, -1, width, height)) {
            progress.SetAborted();
            return result;
        }
        params.FileType = metafile.Enhanced() ? fmtEMF : fmtWMF;
        params.Width = width;
        params.Height = height;
        params.BitsPerSample = 8;
        params.SamplesPerPixel = 3;
        return result;
    }
    LoadMetafile(bytes, image, params, progress, -1, -1, true, request.background, result.mask);
    return result;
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
        return result;
    }
    if (request.params_only) {
        return result;
    }
    video.ReadVideoFrame(params.TiffImageIndex, image, params, progress);
    video.CloseVideo();
    return result;
}

}  // namespace

bool MetafilePlaySize(int natural_width, int natural_height, int width, int height, int& play_width,
                      int& play_height) {
    play_width = play_height = 0;
    if (natural_width <= 0 || natural_height <= 0) {
        return false;
    }
    int64_t w = natural_width;
    int64_t h = natural_height;
    if (width >= 0 && height >= 0) {
        w = width;
        h = height;
    } else if (width < 0 && height >= 0) {
        h = height;
        w = int64_t{height} * natural_width / natural_height;
    } else if (height < 0 && width >= 0) {
        w = width;
        h = int64_t{width} * natural_height / natural_width;
    }
    if (w <= 0 || h <= 0) {
        return false;
    }
    if (w > kMaxMetafileSide || h > kMaxMetafileSide) {
        if (w >= h) {
            h = std::max<int64_t>(1, h * kMaxMetafileSide / w);
            w = kMaxMetafileSide;
        } else {
            w = std::max<int64_t>(1, w * kMaxMetafileSide / h);
            h = kMaxMetafileSide;
        }
    }
    play_width = static_cast<int>(w);
    play_height = static_cast<int>(h);
    return true;
}

void LoadMetafile(std::span<const uint8_t> data, TVxBitmap& image, TIOParams& params,
                  ProgressRec& progress, int width, int height, bool with_alpha, Bgr24 background,
                  std::unique_ptr<TVxMask>& mask) {
    *progress.aborting = false;
    mask.reset();
    if (width == 0 || height == 0) {
        return;
    }
    params.ClearFileInfo();
    platform::TMetafile metafile;
    if (!metafile.LoadFromBytes(data)) {
        progress.SetAborted();
        return;
    }
    int play_width = 0;
    int play_height = 0;
    if (!MetafilePlaySize(metafile.Width(), metafile.Height(), width, height, play_width,
                          play_height) ||
        !CheckDimensions(play_width, play_height, params.Limits).ok()) {
        progress.SetAborted();
        return;
    }
    metafile.SetWidth(play_width);
    metafile.SetHeight(play_height);
    std::vector<uint8_t> bgra;
    if (!metafile.Play(bgra)) {
        progress.SetAborted();
        return;
    }
    image.Allocate(play_width, play_height, pf24RGB);
    if (image.Width() != play_width || image.Height() != play_height) {
        progress.SetAborted();
        return;
    }
    params.FileType = metafile.Enhanced() ? fmtEMF : fmtWMF;
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 3;
    params.Width = play_width;
    params.Height = play_height;
    params.SetDpiX(kDefaultDpiX);
    params.SetDpiY(kDefaultDpiY);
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
}

const ReaderInfo kWmfReader = {fmtWMF, ReadMetafileEntry};
const ReaderInfo kEmfReader = {fmtEMF, ReadMetafileEntry};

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

void TVideoSource::ReadVideoFrame(int index, TVxBitmap& image, TIOParams& params,
                                  ProgressRec& progress) {
    *progress.aborting = false;
    if (!state_) {
        progress.SetAborted();
        return;
    }
    const platform::VideoStreamInfo& info = state_->file.Info();
    if (index < 0 || (info.length > 0 && index >= info.length)) {
        progress.SetAborted();
        return;
    }
    platform::VideoFrame frame;
    const bool got = state_->file.GetFrame(index, frame, params.Limits.max_pixels);
    params.AviFrameCount = static_cast<int>(std::clamp<int64_t>(info.length, 0, INT32_MAX));
    // A rate of 0 gives no delay rather than a division by zero; a very slow one stops at the
    // largest delay the field holds.
    const double delay = info.rate > 0 && info.scale > 0
                             ? std::trunc(1000.0 / (static_cast<double>(info.rate) / info.scale))
                             : 0.0;
    params.AviFrameDelay = static_cast<int>(std::min<double>(delay, INT32_MAX));
    if (!got || !CheckDimensions(frame.width, frame.height, params.Limits).ok()) {
        progress.SetAborted();
        return;
    }
    image.Allocate(frame.width, frame.height, pf24RGB);
    if (image.Width() != frame.width || image.Height() != frame.height) {
        progress.SetAborted();
        return;
    }
    const size_t row_bytes = static_cast<size_t>(frame.width) * 3;
    for (int y = 0; y < frame.height; ++y) {
        std::memcpy(image.Scanline(y), &frame.bgr[row_bytes * static_cast<size_t>(y)], row_bytes);
    }
    params.Width = frame.width;
    params.Height = frame.height;
    switch (frame.bit_count) {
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
    params.SetDpiX(kDefaultDpiX);
    params.SetDpiY(kDefaultDpiY);
    params.FreeColorMap();
    progress.Report(100);
}

const ReaderInfo kAviReader = {fmtAVI, ReadAviEntry};

}  // namespace vx
