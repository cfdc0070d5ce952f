#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "formats/tiff/tiff_detect.h"
#include "image/vx_bitmap.h"
#include "image/vx_mask.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/reader.h"
#include "io/stream.h"

namespace vx {

// How ReadTiffStream is asked to read.
struct TiffReadOptions {
    // Refuse images over 400 pixels in either direction and clear the bitmap before decoding
    // (EXIF thumbnails).
    bool thumbnail_mode = false;
    // Never make an alpha mask.
    bool no_alpha_mask = false;
    // Offsets count from the stream position at entry instead of from 0.
    bool relative_offsets = true;
    // Fill the record from the tags and decode no pixels.
    bool params_only = false;
    // Bytes from the stream position that belong to the TIFF data, or -1 for the rest of the
    // stream.
    int64_t available = -1;
    // The offsets of the directories of the chain, from an earlier read of the same data: when
    // given and not empty, the chain is not walked again; when given and empty, this read fills
    // it. Pages of a many-page file then cost each one directory, not the whole chain.
    std::vector<uint64_t>* chain = nullptr;
};

// Reads page params->TiffImageIndex of the TIFF structure at the stream's position into
// `bitmap` and fills the TIFF, EXIF, GPS and XP fields of `params`, the IPTC list, XmpPacket,
// the annotations and the ICC profile. `page_count` receives the number of directories in the
// chain (also when the read fails later). `alpha_mask` receives a mask (created when none is
// passed in) when the extra samples carry alpha and options.no_alpha_mask is off; the caller
// owns it. `bitmap` and `params` may be null only to count pages.
//
// Strips and tiles; no compression, CCITT modified Huffman, Group 3 (1D and 2D) and Group 4,
// LZW, PackBits, Deflate (8 and 32946), JPEG (7, with JPEGTables) and old-style JPEG (6);
// predictor 2; 1, 2, 4, 8 and 16 bits; grey, RGB, palette, CMYK, YCbCr and CIE L*a*b*; both
// planar configurations.
//
// Bad, truncated or unsupported data sets the abort flag through `progress` and answers why;
// nothing is raised for data. Pixels not decoded keep a defined fill.
ReadStatus ReadTiffStream(TVxBitmap* bitmap, TStream& stream, int& page_count,
                          const TiffReadOptions& options, std::unique_ptr<TVxMask>& alpha_mask,
                          ProgressRec& progress, TIOParams* params);

// The number of directories in the TIFF structure at the stream's position (0 when it is not
// one). The stream position is left undefined.
int CountTiffPages(TStream& stream);

// The EXIF step of a JPEG read: `app1` is the data of an APP1 marker. When it begins with
// "Exif\0\0", the TIFF structure after those 6 bytes fills the EXIF, XP and GPS fields of
// `params` (HasExif set), its second directory becomes params.ExifThumbnail (turned as its own
// orientation says), and the resolution follows the EXIF block when the JFIF header gave 1 x 1
// (otherwise `jfif_dpi_x` and `jfif_dpi_y` are set again). Returns whether an EXIF block was
// read. Nothing in the block can set the caller's abort flag.
bool ReadJpegExifBlock(std::span<const uint8_t> app1, TIOParams& params, int jfif_dpi_x,
                       int jfif_dpi_y);

// Turns `bitmap` (and its alpha companion) as an EXIF / TIFF orientation value says: 2 mirror,
// 3 half turn, 4 flip, 5 transpose, 6 quarter turn clockwise, 7 transverse, 8 quarter turn
// anticlockwise. Other values leave it alone.
void ApplyTiffOrientation(TVxBitmap& bitmap, int orientation);

// The reader table's entry for TIFF: ReadResult::count is the page count; the page comes from
// TiffImageIndex.
extern const ReaderInfo kTiffReader;

// The reader table's entry for camera raw files built on TIFF: the page is the preview of the
// first directory, read with the abort flag set and ReadError::kPreviewOnly, since the raw sensor
// data is not decoded.
extern const ReaderInfo kRawPreviewReader;

}  // namespace vx
