#include "platform/contained_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

extern char** environ;

namespace vx::platform {
namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void Close() {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

bool WriteAll(int fd, std::span<const uint8_t> data) {
    while (!data.empty()) {
        const ssize_t n = write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data = data.subspan(static_cast<size_t>(n));
    }
    return true;
}

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 1 << 30));
}

void KillGroup(pid_t pid) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
}

// Waits for the child until the deadline; false when it is still running then.
bool WaitUntil(pid_t pid, Clock::time_point deadline, int& status) {
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return true;
        }
        if (done < 0 && errno != EINTR) {
            status = 0;
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool IsExecutable(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

ContainedResult RunContained(const std::string& program, const std::vector<std::string>& args,
                             std::span<const uint8_t> input, const ContainedLimits& limits) {
    ContainedResult result;
    Fd in(memfd_create("vx-contained-input", MFD_CLOEXEC));
    if (in.get() < 0 || !WriteAll(in.get(), input) || lseek(in.get(), 0, SEEK_SET) != 0) {
        return result;
    }
    int out_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        return result;
    }
    Fd out_read(out_pipe[0]);
    Fd out_write(out_pipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    out_write.Close();
    in.Close();
    if (spawned != 0) {
        return result;
    }

    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits.timeout_ms);
    bool killed = false;
    result.output.reserve(std::min<size_t>(limits.max_output, size_t{1} << 31));
    uint8_t block[65536];
    for (;;) {
        pollfd poll_fd{out_read.get(), POLLIN, 0};
        const int left = MillisecondsLeft(deadline);
        const int ready = left == 0 ? 0 : poll(&poll_fd, 1, left);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            KillGroup(pid);
            killed = true;
            result.end = ContainedEnd::kTimedOut;
            break;
        }
        const ssize_t n = read(out_read.get(), block, sizeof block);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        if (result.output.size() + static_cast<size_t>(n) > limits.max_output) {
            KillGroup(pid);
            killed = true;
            result.end = ContainedEnd::kOutputTooLarge;
            break;
        }
        result.output.insert(result.output.end(), block, block + n);
    }
    int status = 0;
    if (!killed && !WaitUntil(pid, deadline, status)) {
        KillGroup(pid);
        killed = true;
        result.end = ContainedEnd::kTimedOut;
    }
    if (killed) {
        waitpid(pid, &status, 0);
        kill(-pid, SIGKILL);  // anything the program left behind in its group
        result.output.clear();
        return result;
    }
    kill(-pid, SIGKILL);
    if (WIFEXITED(status)) {
        result.end = ContainedEnd::kExited;
        result.exit_code = WEXITSTATUS(status);
    } else {
        result.end = ContainedEnd::kCrashed;
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return result;
}

std::string FindHelperProgram(const std::string& name) {
    std::vector<std::filesystem::path> places;
    if (const char* dir = std::getenv("VELLUMEX_LIBEXEC_DIR"); dir != nullptr && *dir != 0) {
        places.emplace_back(dir);
    }
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        places.push_back(self.parent_path());
        places.push_back(self.parent_path().parent_path() / "libexec" / "vellumex");
    }
#ifdef VX_INSTALL_LIBEXEC_DIR
    places.emplace_back(VX_INSTALL_LIBEXEC_DIR);
#endif
#ifdef VX_BUILD_HELPER_DIR
    places.emplace_back(VX_BUILD_HELPER_DIR);
#endif
    for (const std::filesystem::path& place : places) {
        if (IsExecutable(place / name)) {
            return (place / name).string();
        }
    }
    return {};
}

}  // namespace vx::platform
