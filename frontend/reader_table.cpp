#include "frontend/reader_table.h"

#include "formats/bmp/bmp_reader.h"
#include "formats/gif/gif_reader.h"
#include "formats/jpeg/jpeg_reader.h"
#include "formats/tga/tga_reader.h"
#include "io/image_format.h"

namespace vx {
namespace {

// Formats whose block header the front end knows although their reader is not in this build yet:
// the header steps run, then the load is marked failed.
ReadResult NoReader(TStream&, TVxBitmap&, TIOParams&, ProgressRec& progress, const ReadRequest&) {
    progress.SetAborted();
    return {};
}
constexpr ReaderInfo kTiffHeaderOnly{.format = fmtTIFF, .read = NoReader, .header_tag = "TIFF"};
constexpr ReaderInfo kPcxHeaderOnly{
    .format = fmtPCX, .read = NoReader, .header_tag = "PCX2", .alpha_mask = false};

// Every reader of this build, one line per format.
constexpr const ReaderInfo* kReaders[] = {
    &kBmpReader,
    &kJpegReader,
    &kTiffHeaderOnly,
    &kPcxHeaderOnly,
    &kGifReader,
    &kTgaReader,
};

}  // namespace

const ReaderInfo* FindReader(int format) {
    for (const ReaderInfo* reader : kReaders) {
        if (reader->format == format) {
            return reader;
        }
    }
    return nullptr;
}

}  // namespace vx
