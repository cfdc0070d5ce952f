#pragma once

// The metadata a TIFF directory carries besides the picture: EXIF, GPS and Windows XP values,
// the maker note, and the IPTC, XMP, annotation and ICC blocks. Private to this folder.

#include "formats/tiff/tiff_ifd.h"
#include "io/io_params.h"

namespace vx::tiff {

// IPTC (33723) into IptcInfo, XMP (700) into XmpPacket (both emptied when the tag is absent),
// annotations (32932) and the ICC profile (34675) into their containers.
void ReadMetadataBlocks(const Ifd& ifd, TIOParams& params);

// The EXIF fields from the image directory and the EXIF directory, the XP texts from the image
// directory and the GPS fields from the GPS directory; an absent tag gives 0, 0.0 or empty. The
// maker note (37500) is copied into ExifMakerNote as a little-endian directory.
void ReadExifFields(const Ifd& ifd, const Ifd& exif, const Ifd& gps, TIOParams& params);

}  // namespace vx::tiff
