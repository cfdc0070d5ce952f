#include "app/batch/pending_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "io/stream.h"

namespace vx::batch {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void CannotCreate(const std::string& output, const std::string& reason) {
    throw EVxFileCreateError("Cannot create file \"" + output + "\". " + reason);
}

}  // namespace

PendingOutput::PendingOutput(const std::string& output) : output_(output) {
    if (output.empty()) {
        CannotCreate(output, "The name is empty");
    }
    std::error_code error;
    if (fs::is_directory(output, error)) {
        CannotCreate(output, "It is a folder");
    }
    const fs::path path(output);
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string pattern = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        CannotCreate(output, std::strerror(errno));
    }
    // mkstemp makes the file private; give it the permissions a new file normally gets.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    temporary_ = pattern;
}

PendingOutput::~PendingOutput() {
    if (!temporary_.empty()) {
        std::remove(temporary_.c_str());
    }
}

void PendingOutput::Commit() {
    if (std::rename(temporary_.c_str(), output_.c_str()) != 0) {
        CannotCreate(output_, std::strerror(errno));
    }
    temporary_.clear();
}

}  // namespace vx::batch
