/*
 * Implements the JPEG content test as a FindJpegStart lookup that succeeds.
 */
#include "formats/jpeg/jpeg_detect.h"

#include "codecs/jpeg/jpeg_codec.h"

namespace vx {

bool IsJpegStream(TStream& stream) { return FindJpegStart(stream) >= 0; }

}  // namespace vx
