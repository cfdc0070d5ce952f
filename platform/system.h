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

// A file name that a terminating signal removes: while registered, SIGINT, SIGTERM or SIGHUP
// (with InstallCleanupSignalHandlers) unlinks it before the program ends. Up to
// kCleanupSlots names are held at once; a name beyond that, or longer than a path may be, is
// not registered and Registered() says so.
class TSignalCleanup {
public:
    static constexpr int kCleanupSlots = 16;

    TSignalCleanup() = default;
    explicit TSignalCleanup(const std::string& name) { Set(name); }
    ~TSignalCleanup() { Clear(); }
    TSignalCleanup(const TSignalCleanup&) = delete;
    TSignalCleanup& operator=(const TSignalCleanup&) = delete;

    // Registers `name` in place of what this held before.
    void Set(const std::string& name);
    // Forgets the name without touching the file (it was renamed, or removed by its owner).
    void Clear();
    bool Registered() const { return slot_ >= 0; }

private:
    int slot_ = -1;
};

// SIGINT, SIGTERM and SIGHUP remove every registered name and end the program with status
// 128 + the signal's number; SIGXFSZ no longer kills, so a write over the file size limit fails
// with EFBIG and is reported. A signal that was ignored when the program started stays ignored
// (a run under nohup keeps running when the terminal goes). Calling it again changes nothing.
void InstallCleanupSignalHandlers();

}  // namespace vx::platform
