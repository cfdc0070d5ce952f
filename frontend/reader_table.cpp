#include "frontend/reader_table.h"

#include "acquire/media/media_sources.h"
#include "formats/bmp/bmp_reader.h"
#include "formats/gif/gif_reader.h"
#include "formats/ico/ico_reader.h"
#include "formats/jp2/jp2_reader.h"
#include "formats/jpeg/jpeg_reader.h"
#include "formats/pcx/pcx_reader.h"
#include "formats/png/png_reader.h"
#include "formats/pnm/pnm_reader.h"
#include "formats/tga/tga_reader.h"
#include "formats/tiff/tiff_reader.h"
#include "formats/wbmp/wbmp_reader.h"

namespace vx {
namespace {

// Every reader of this build, one line per format.
// clang-format off
constexpr const ReaderInfo* kReaders[] = {
    &kBmpReader,
    &kJpegReader,
    &kTiffReader,
    &kRawPreviewReader,  // camera raw files built on TIFF: their preview
    &kPcxReader,
    &kDcxReader,
    &kPxmReader,
    &kWbmpReader,
    &kPngReader,  // PNG
    &kIcoReader,  // icons
    &kCurReader,  // cursors
    &kJp2Reader,  // JP2 files
    &kJ2kReader,  // JPEG 2000 code streams
    &kGifReader,
    &kTgaReader,
    &kWmfReader,  // Windows metafiles
    &kEmfReader,  // enhanced metafiles
    &kAviReader,  // video frames (".avi" by name only)
};
// clang-format on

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
