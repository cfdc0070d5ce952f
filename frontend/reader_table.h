#pragma once

#include "io/reader.h"

namespace vx {

// The registered reader of a format id, or null when the format has no reader in this build.
const ReaderInfo* FindReader(int format);

}  // namespace vx
