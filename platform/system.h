#pragma once

#include <cstdint>
#include <string>

namespace vx::platform {

// The directory for temporary files, with a trailing separator: $TMPDIR when it names a
// directory, otherwise /tmp/.
std::string TempDirectory();

// Physical memory the system reports as available to new allocations, in bytes; 0 when the
// system reports nothing.
uint64_t AvailablePhysicalMemory();

}  // namespace vx::platform
