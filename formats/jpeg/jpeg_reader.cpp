#include "formats/jpeg/jpeg_reader.h"

#include "formats/tiff/tiff_reader.h"
#include "io/checked_size.h"
#include "io/image_format.h"

namespace vx {
namespace {

// The EXIF step after the picture: only the first APP1 marker may hold the EXIF block, and
// nothing in the block can fail the JPEG read.
void ReadExif(TVxBitmap& image, TIOParams& params, const ReadRequest& request) {
    for (int i = 0; i < params.JpegMarkers.Count(); ++i) {
        const TVxMarkerList::Marker& marker = params.JpegMarkers[i];
        if (marker.code != 0xE1) {
            continue;
        }
        const bool exif = ReadJpegExifBlock(marker.data, params, params.DpiX(), params.DpiY());
        if (exif && params.AutoOrientation && !request.params_only && !image.IsEmpty()) {
            ApplyTiffOrientation(image, params.ExifOrientation());
        }
        return;
    }
}

// Why the JPEG glue stopped, told from what it left behind: it sets the flag without a reason.
// No size means the start marker or the frame header was not found; a size without pixels of
// that size, one over the caps or one its data cannot back; pixels, scan data that ended early
// or broke.
ReadStatus JpegFailure(const TVxBitmap& image, const TIOParams& params, bool params_only) {
    if (params.Width <= 0 || params.Height <= 0) {
        return ReadStatus::Fail(ReadError::kBadData, "JPEG start or frame header");
    }
    if (!CheckDimensions(params.Width, params.Height, params.Limits)) {
        return ReadStatus::Fail(ReadError::kTooLarge, "JPEG image size");
    }
    if (params_only || image.IsEmpty() || image.Width() != params.Width ||
        image.Height() != params.Height) {
        return ReadStatus::Fail(ReadError::kTooLarge, "JPEG size against its data");
    }
    return ReadStatus::Fail(ReadError::kTruncated, "JPEG scan data");
}

ReadResult ReadJpegImage(TStream& stream, TVxBitmap& image, TIOParams& params,
                         ProgressRec& progress, const ReadRequest& request) {
    ReadResult result;
    const bool was_aborted = progress.Aborted();
    // The size is cleared so that a read that never reaches the frame header shows; the record
    // gets back the size it had when it does not.
    const int width_before = params.Width;
    const int height_before = params.Height;
    params.Width = params.Height = 0;
    ReadJpegStream(stream, nullptr, image, -1, true, true, false, true, false, request.params_only,
                   progress, params);
    if (!was_aborted && progress.Aborted()) {
        result.status = JpegFailure(image, params, request.params_only);
    }
    if (params.Width == 0 && params.Height == 0) {
        params.Width = width_before;
        params.Height = height_before;
    }
    ReadExif(image, params, request);
    return result;
}

}  // namespace

const ReaderInfo kJpegReader{
    .format = fmtJPEG, .read = ReadJpegImage, .header_tag = "JFIF", .alpha_mask = false};

}  // namespace vx
