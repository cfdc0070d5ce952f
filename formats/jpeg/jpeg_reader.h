#pragma once

#include "codecs/jpeg/jpeg_codec.h"
#include "io/reader.h"

namespace vx {

// The front end's JPEG entry: the picture with its markers, ICC profile, IPTC and XMP, then the
// EXIF block of the first APP1 marker (fields, thumbnail, resolution when the JFIF header gave
// 1 x 1). A block header only with StreamHeaders ("JFIF"); no alpha mask.
extern const ReaderInfo kJpegReader;

}  // namespace vx
