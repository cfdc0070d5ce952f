#include "app/batch/pending_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "io/stream.h"

namespace vx::batch {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void CannotCreate(const std::string& output, const std::string& reason) {
    throw EVxFileCreateError("Cannot create file \"" + output + "\". " + reason);
}

std::string FolderOf(const std::string& name) {
    const fs::path path(name);
    return path.has_parent_path() ? path.parent_path().string() : std::string(".");
}

// A hidden name beside `target` that no file has now: ".name.XXXXXX".
std::string HiddenNameBeside(const std::string& target) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::minstd_rand random(seed());
    const fs::path path(target);
    std::string suffix(6, 'X');
    for (char& c : suffix) {
        c = kLetters[random() % (sizeof kLetters - 1)];
    }
    return (fs::path(FolderOf(target)) / ("." + path.filename().string() + "." + suffix)).string();
}

// Gives the new file what the file it replaces had: owner and group where the process may set
// them, then the mode. Set-user and set-group bits are kept only when the owner or group came
// along too.
void TakeOver(int fd, const struct stat& old) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
        [[maybe_unused]] const int ignored = fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
    struct stat now {};
    mode_t mode = old.st_mode & 07777;
    if (fstat(fd, &now) == 0) {
        if (now.st_uid != old.st_uid) {
            mode &= ~mode_t{S_ISUID};
        }
        if (now.st_gid != old.st_gid) {
            mode &= ~mode_t{S_ISGID};
        }
    }
    fchmod(fd, mode);
}

}  // namespace

std::string ResolveOutputLinks(const std::string& output, std::string& error) {
    std::string name = output;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return name;
        }
        std::error_code failure;
        const fs::path link = fs::read_symlink(name, failure);
        if (failure) {
            error = failure.message();
            return {};
        }
        name = link.is_absolute() ? link.string() : (fs::path(FolderOf(name)) / link).string();
    }
    error = std::strerror(ELOOP);
    return {};
}

PendingOutput::PendingOutput(const std::string& output, bool unnamed) : output_(output) {
    if (output.empty()) {
        CannotCreate(output, "The name is empty");
    }
    std::string error;
    target_ = ResolveOutputLinks(output, error);
    if (target_.empty()) {
        CannotCreate(output, error);
    }
    struct stat old {};
    const bool replaces = stat(target_.c_str(), &old) == 0;
    if (replaces && S_ISDIR(old.st_mode)) {
        CannotCreate(output, "It is a folder");
    }
    const std::string dir = FolderOf(target_);
    // Linking an unnamed file into place goes through its /proc/self/fd entry.
    if (unnamed && access("/proc/self/fd", X_OK) == 0) {
        fd_ = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        unnamed_ = fd_ >= 0;
    }
    if (unnamed_) {
        temporary_ = "/proc/self/fd/" + std::to_string(fd_);
    } else {
        std::string pattern = HiddenNameBeside(target_);
        pattern.replace(pattern.size() - 6, 6, "XXXXXX");
        fd_ = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) {
            CannotCreate(output, std::strerror(errno));
        }
        temporary_ = pattern;
        cleanup_.Set(temporary_);
        if (!replaces) {
            // mkstemp makes the file private; give it the permissions a new file normally gets.
            const mode_t mask = umask(0);
            umask(mask);
            fchmod(fd_, 0666 & ~mask);
        }
    }
    if (replaces) {
        TakeOver(fd_, old);
    }
}

PendingOutput::~PendingOutput() { Discard(); }

void PendingOutput::Discard() {
    if (!unnamed_ && !temporary_.empty()) {
        std::remove(temporary_.c_str());
    }
    cleanup_.Clear();
    temporary_.clear();
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

void PendingOutput::Commit() {
    if (temporary_.empty()) {
        CannotCreate(output_, "The document was already moved into place");
    }
    // The bytes reach the disk before the name does: a power cut leaves the old file or the
    // whole new one.
    if (fsync(fd_) != 0 && errno != EINVAL) {
        CannotCreate(output_, std::strerror(errno));
    }
    std::string from = temporary_;
    if (unnamed_) {
        // A new name takes the file at once; an existing file is replaced through a hidden name,
        // since a link never overwrites.
        if (linkat(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) ==
            0) {
            Discard();
            return;
        }
        for (int attempt = 0;; ++attempt) {
            from = HiddenNameBeside(target_);
            cleanup_.Set(from);
            if (linkat(AT_FDCWD, temporary_.c_str(), AT_FDCWD, from.c_str(), AT_SYMLINK_FOLLOW) ==
                0) {
                break;
            }
            cleanup_.Clear();
            if (errno != EEXIST || attempt == 100) {
                CannotCreate(output_, std::strerror(errno));
            }
        }
    }
    if (std::rename(from.c_str(), target_.c_str()) != 0) {
        const int reason = errno;
        if (unnamed_) {
            unlink(from.c_str());
        }
        CannotCreate(output_, std::strerror(reason));
    }
    if (!unnamed_) {
        temporary_.clear();  // renamed: nothing of it to remove
    }
    Discard();
}

}  // namespace vx::batch
