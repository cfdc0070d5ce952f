#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "image/vx_bitmap.h"
#include "image/vx_mask.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/read_status.h"
#include "io/reader.h"
#include "io/stream.h"
#include "platform/metafile.h"

namespace vx {

// ---- metafiles ----

// The larger side a played metafile may have; a larger picture is scaled down to it.
inline constexpr int kMaxMetafileSide = platform::kMaxMetafileSide;

// The size a metafile of natural size natural_width x natural_height is played at when
// width x height is asked for: both 0 or more are taken as they are; a negative width follows
// the height and a negative height the width in the natural proportion; both negative keep the
// natural size. A side above kMaxMetafileSide scales the picture so that its larger side is
// kMaxMetafileSide (the other side at least 1). False when the natural size or the result is
// empty, which is what a picture of no size gives.
bool MetafilePlaySize(int natural_width, int natural_height, int width, int height, int& play_width,
                      int& play_height);

// The resolution a metafile's natural size stands for. An enhanced metafile is played at its
// bounds (pixels of the device it was recorded on) and its frame gives the picture's size on
// paper, so their ratio is the resolution (the reference device's own resolution when there is no
// frame). Windows metafiles, and enhanced ones whose header gives no believable resolution (under
// 10 or over 10000 dpi), are sized at 96 dpi, the screen resolution the player draws at.
struct MetafileDpi {
    int x = 96;
    int y = 96;
};
MetafileDpi MetafileDrawnDpi(std::span<const uint8_t> data, bool enhanced);

// Plays a Windows or enhanced metafile into `image` (pf24RGB) at the size the rules above give
// and fills `params`: FileType (fmtEMF for an enhanced metafile, else fmtWMF, by content),
// BitsPerSample 8, SamplesPerPixel 3, Width, Height, no colour table, and DpiX and DpiY the
// resolution the picture is drawn at (MetafileDrawnDpi, scaled with the played size, so that the
// picture keeps the physical size the file gives). Where the metafile drew nothing the image is
// `background`. With `with_alpha` it hands back a mask that is 0 where the metafile drew nothing
// and 255 where it covered the pixel; a pixel it covered in part (the renderer smooths edges)
// keeps its own colour and its coverage as alpha. Without alpha, partly covered pixels are
// blended with `background`.
// A width or height of 0 does nothing. A file the player cannot play, a library that fails,
// crashes or runs out of time, and a picture of no size set the abort flag and answer why.
ReadStatus LoadMetafile(std::span<const uint8_t> data, TVxBitmap& image, TIOParams& params,
                        ProgressRec& progress, int width, int height, bool with_alpha,
                        Bgr24 background, std::unique_ptr<TVxMask>& mask);

// The front end's metafile entries: natural size, alpha wanted, the request's background. Both
// play whichever kind of metafile the bytes hold; the front end picks the entry by content.
extern const ReaderInfo kWmfReader;
extern const ReaderInfo kEmfReader;

// ---- video frames ----

// The open-video state: one video file, its first video stream and a frame getter.
class TVideoSource {
public:
    TVideoSource();
    ~TVideoSource();
    TVideoSource(const TVideoSource&) = delete;
    TVideoSource& operator=(const TVideoSource&) = delete;

    // Closes any open video; AviFrameCount 0, FileName `file_name`, FileType 0. Opens the video
    // read from `stream` (which must outlive the open video) and answers its frame count, which
    // also goes to AviFrameCount (AviFrameDelay 0). A stream that is not a video this build can
    // decode sets the abort flag and answers 0.
    int OpenVideo(TStream& stream, const std::string& file_name, TIOParams& params,
                  ProgressRec& progress);
    // Clears the abort flag, then reads frame `index` into `image` (pf24RGB at the frame's
    // size) and fills AviFrameCount, AviFrameDelay (milliseconds per frame, 0 for a rate of 0),
    // Width, Height, BitsPerSample and SamplesPerPixel by the frame's bit count, DpiX and DpiY
    // 300, no colour table. No open video, an index outside the stream, or a frame that does not
    // decode set the abort flag, answer why and leave the image as it was.
    ReadStatus ReadVideoFrame(int index, TVxBitmap& image, TIOParams& params,
                              ProgressRec& progress);
    // Fills Width, Height, BitsPerSample, SamplesPerPixel and AviFrameDelay from what the open
    // video's stream declares, without decoding a frame; DpiX and DpiY 300.
    void DescribeVideo(TIOParams& params) const;
    void CloseVideo();
    bool IsOpen() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The front end's AVI entry: open the video, read the frame TiffImageIndex, close; the result's
// count is the frame count, which also goes to the record's image count. A parameter probe
// describes the stream without decoding a frame.
extern const ReaderInfo kAviReader;

}  // namespace vx
