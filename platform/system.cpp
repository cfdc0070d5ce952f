#include "platform/system.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace vx::platform {
namespace {

// The names a terminating signal removes. A signal handler may neither allocate nor lock, so the
// names live in fixed buffers, each guarded by a lock-free state: a writer claims a free slot
// (kFree -> kWriting), fills it and publishes it (kReady); the handler touches kReady slots only.
enum SlotState : int { kFree, kWriting, kReady };
struct CleanupSlot {
    std::atomic<int> state{kFree};
    char name[4096];
};
static_assert(std::atomic<int>::is_always_lock_free);
CleanupSlot g_cleanup_slots[TSignalCleanup::kCleanupSlots];

extern "C" void RemoveNamesAndExit(int signal_number) {
    for (CleanupSlot& slot : g_cleanup_slots) {
        if (slot.state.load() == kReady) {
            unlink(slot.name);
        }
    }
    _exit(128 + signal_number);
}

extern "C" void IgnoreFileSizeSignal(int) {}

// Installs `handler` for `signal_number` unless the signal is ignored now.
void InstallUnlessIgnored(int signal_number, void (*handler)(int), const sigset_t& mask) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = mask;
    sigaction(signal_number, &action, nullptr);
}

}  // namespace

void TSignalCleanup::Set(const std::string& name) {
    Clear();
    if (name.empty() || name.size() >= sizeof(CleanupSlot::name)) {
        return;
    }
    for (int i = 0; i < kCleanupSlots; ++i) {
        CleanupSlot& slot = g_cleanup_slots[i];
        int expected = kFree;
        if (slot.state.compare_exchange_strong(expected, kWriting)) {
            std::memcpy(slot.name, name.c_str(), name.size() + 1);
            slot.state.store(kReady);
            slot_ = i;
            return;
        }
    }
}

void TSignalCleanup::Clear() {
    if (slot_ >= 0) {
        CleanupSlot& slot = g_cleanup_slots[slot_];
        slot.state.store(kWriting);  // the handler no longer reads the name
        slot.state.store(kFree);
        slot_ = -1;
    }
}

void InstallCleanupSignalHandlers() {
    sigset_t mask;
    sigemptyset(&mask);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&mask, signal_number);
    }
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        InstallUnlessIgnored(signal_number, RemoveNamesAndExit, mask);
    }
    InstallUnlessIgnored(SIGXFSZ, IgnoreFileSizeSignal, mask);
}

std::string TempDirectory() {
    std::string dir;
    if (const char* env = std::getenv("TMPDIR"); env != nullptr && *env != '\0') {
        struct stat st {};
        if (stat(env, &st) == 0 && S_ISDIR(st.st_mode)) {
            dir = env;
        }
    }
    if (dir.empty()) {
        dir = "/tmp";
    }
    if (dir.back() != '/') {
        dir.push_back('/');
    }
    return dir;
}

uint64_t AvailablePhysicalMemory() {
    // MemAvailable counts reclaimable cache too, which is what "available" means to users.
    if (const int fd = open("/proc/meminfo", O_RDONLY | O_CLOEXEC); fd >= 0) {
        char text[8192];
        const ssize_t got = read(fd, text, sizeof text - 1);
        close(fd);
        text[got > 0 ? got : 0] = '\0';
        if (const char* line = std::strstr(text, "MemAvailable:"); line != nullptr) {
            const unsigned long long kib = std::strtoull(line + 13, nullptr, 10);
            if (kib > 0) {
                return kib * 1024;
            }
        }
    }
    struct sysinfo info {};
    if (sysinfo(&info) == 0) {
        return static_cast<uint64_t>(info.freeram) * info.mem_unit;
    }
    return 0;
}

std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

}  // namespace vx::platform
