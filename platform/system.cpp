#include "platform/system.h"

#include <sys/stat.h>
#include <sys/sysinfo.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vx::platform {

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
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        if (line.rfind("MemAvailable:", 0) == 0) {
            std::istringstream fields(line.substr(13));
            uint64_t kib = 0;
            if (fields >> kib) {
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
