#pragma once

#include "io/stream.h"

namespace vx {

// Windows metafile content test: a placeable metafile key (0x9AC6CDD7) or a plain metafile
// header (type 1 or 2, header size 9 words, version 0x0100 or 0x0300). The stream position is
// restored.
bool IsWmfStream(TStream& stream);

}  // namespace vx
