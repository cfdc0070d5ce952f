#include "formats/jpeg/jpeg_reader.h"

#include "formats/tiff/tiff_reader.h"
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

ReadResult ReadJpegImage(TStream& stream, TVxBitmap& image, TIOParams& params,
                         ProgressRec& progress, const ReadRequest& request) {
    ReadJpegStream(stream, nullptr, image, -1, true, true, false, true, false, request.params_only,
                   progress, params);
    ReadExif(image, params, request);
    return {};
}

}  // namespace

const ReaderInfo kJpegReader{
    .format = fmtJPEG, .read = ReadJpegImage, .header_tag = "JFIF", .alpha_mask = false};

}  // namespace vx
