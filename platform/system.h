#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace vx::platform {

// The largest block worth asking the allocator for: a user address space on x86-64 Linux spans
// 2^47 bytes, so anything larger can never be addressed. Sizes beyond it are refused up front
// rather than handed to an allocator that may abort on them.
inline constexpr int64_t kMaxAddressableBytes = int64_t{1} << 47;

// The directory for temporary files, with a trailing separator: $TMPDIR when it names a
// directory, otherwise /tmp/.
std::string TempDirectory();

// Physical memory the system reports as available to new allocations, in bytes; 0 when the
// system reports nothing.
uint64_t AvailablePhysicalMemory();

// The local wall-clock time now (documents stamp their creation date with it).
std::tm LocalNow();

}  // namespace vx::platform
