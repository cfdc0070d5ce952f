/*
 * Runs a helper program as a child process with limits and collects everything it writes to
 * standard output. The input goes into a sealed in-memory file that becomes the child's standard
 * input, output comes back through a pipe, and standard error goes to /dev/null. RunContained
 * prepares the argument list, environment and limits before fork, and the child learns of any
 * setup or exec failure through a close-on-exec pipe. If the deadline passes or the output grows
 * too large, the child's whole process group is killed and the output is thrown away.
 * FindHelperProgram looks for an executable by name in a fixed list of directories.
 */
#include "platform/contained_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace vx::platform {
namespace {

// Owns one descriptor and closes it on destruction, with -1 meaning none. Copying is deleted so
// the descriptor is closed exactly once.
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

// Keeps writing after partial writes and retries on EINTR. It returns false on an error or a
// zero-byte write.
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
    // The remaining time is clamped to between 0 and 2^30 ms so it fits poll's int timeout, and a
    // deadline already passed gives 0.
    return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 1 << 30));
}

void KillGroup(pid_t pid) {
    // The negative pid signals the whole group, and the second call reaches the child itself even
    // if the group signal fails.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
}

// Waits for the child until the deadline; false when it is still running then.
bool WaitUntil(pid_t pid, Clock::time_point deadline, int& status) {
    for (;;) {
        // With WNOHANG, waitpid returns at once, so the loop checks every 2 ms. Any waitpid error
        // other than EINTR is taken as the end of the child, with status 0.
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
    // True only for a regular file that this process may execute. Any filesystem error gives
    // false.
    return std::filesystem::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

ContainedResult RunContained(const std::string& program, const std::vector<std::string>& args,
                             std::span<const uint8_t> input, const ContainedLimits& limits) {
    // On any setup failure, this result is returned as it was default-constructed.
    ContainedResult result;
    // The input is sealed: the program can read it but neither change nor grow it.
    Fd in(memfd_create("vx-contained-input", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    // lseek rewinds to the start so the child reads all of the input. The seals are added after
    // writing, so the data cannot change afterwards.
    if (in.get() < 0 || !WriteAll(in.get(), input) || lseek(in.get(), 0, SEEK_SET) != 0 ||
        fcntl(in.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) !=
            0) {
        return result;
    }
    int out_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        return result;
    }
    Fd out_read(out_pipe[0]);
    Fd out_write(out_pipe[1]);
    // Tells the parent why exec failed; closed by a successful exec.
    int exec_pipe[2];
    if (pipe2(exec_pipe, O_CLOEXEC) != 0) {
        return result;
    }
    Fd exec_read(exec_pipe[0]);
    Fd exec_write(exec_pipe[1]);

    // Everything the child needs is made before the fork: after it, in a process that may have
    // other threads, the child may call only async-signal-safe functions.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    // Only PATH and LANG are passed on, and only when they are set.
    for (const char* name : {"PATH", "LANG"}) {
        if (const char* value = std::getenv(name); value != nullptr) {
            environment.push_back(std::string(name) + "=" + value);
        }
    }
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    // Soft and hard limits are the same so the child cannot raise them. Each one is applied only
    // when it is above zero.
    const rlimit memory{static_cast<rlim_t>(limits.max_memory),
                        static_cast<rlim_t>(limits.max_memory)};
    const rlimit cpu{static_cast<rlim_t>(limits.cpu_seconds),
                     static_cast<rlim_t>(limits.cpu_seconds)};
    const rlimit no_core{0, 0};
    sigset_t none;
    sigemptyset(&none);

    const pid_t pid = fork();
    if (pid < 0) {
        return result;
    }
    if (pid == 0) {
        // Puts the child in its own process group so that KillGroup also reaches any processes it
        // starts.
        setpgid(0, 0);
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        // Resets every signal to its default action. Failures for signals that cannot be changed
        // are ignored.
        for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
            sigaction(signal_number, &default_action, nullptr);
        }
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        // With CLOSE_RANGE_CLOEXEC, descriptors from 3 upward are marked close-on-exec rather than
        // closed, so exec_write stays open until exec succeeds. dup2 clears that flag on
        // descriptors 0 to 2.
        if (dup2(in.get(), 0) < 0 || dup2(out_write.get(), 1) < 0 || null_fd < 0 ||
            dup2(null_fd, 2) < 0 ||
            close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0 ||  // descriptors 0-2 only
            (limits.max_memory > 0 && setrlimit(RLIMIT_AS, &memory) != 0) ||
            (limits.cpu_seconds > 0 && setrlimit(RLIMIT_CPU, &cpu) != 0) ||
            setrlimit(RLIMIT_CORE, &no_core) != 0) {
            const int error = errno;
            // Sends errno to the parent, then exits with 127 without running any atexit handlers.
            [[maybe_unused]] const ssize_t told = write(exec_write.get(), &error, sizeof error);
            _exit(127);
        }
        execve(program.c_str(), argv.data(), envp.data());
        const int error = errno;
        [[maybe_unused]] const ssize_t told = write(exec_write.get(), &error, sizeof error);
        _exit(127);
    }
    setpgid(pid, pid);  // also here, so that a kill of the group cannot come before the child's
    // The parent closes its copies of the child's ends. Otherwise read would never see end-of-file
    // on out_read or on exec_read.
    out_write.Close();
    in.Close();
    exec_write.Close();
    int exec_error = 0;
    ssize_t told = 0;
    do {
        told = read(exec_read.get(), &exec_error, sizeof exec_error);
    } while (told < 0 && errno == EINTR);
    // A successful exec closes the pipe, so read returns 0. A positive count means the child
    // reported a failure, and the child is then reaped.
    if (told > 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        return result;
    }

    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits.timeout_ms);
    bool killed = false;
    // Address space only: pages are not used until the output reaches them.
    result.output.reserve(std::min<size_t>(limits.max_output, size_t{1} << 31));
    uint8_t block[65536];
    for (;;) {
        pollfd poll_fd{out_read.get(), POLLIN, 0};
        const int left = MillisecondsLeft(deadline);
        // When no time is left, poll is skipped and the run counts as timed out.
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
        // Zero means the child closed its output. The loop ends and the child is waited for, still
        // within the same deadline.
        if (n <= 0) {
            break;
        }
        // A chunk that would push the total past max_output kills the child instead of being kept.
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
        // Output from a killed run is discarded.
        result.output.clear();
        return result;
    }
    // Even after a normal end, the group is killed to remove any descendants that are still
    // running.
    kill(-pid, SIGKILL);
    if (WIFEXITED(status)) {
        result.end = ContainedEnd::kExited;
        result.exit_code = WEXITSTATUS(status);
    } else {
        result.end = ContainedEnd::kCrashed;
        // The child ended without a normal exit. A status that shows no signal records signal 0.
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return result;
}

// Searches, in order: the directory in the first environment variable, the executable's own
// directory, a libexec subdirectory next to it, then the install and build directories when they
// are compiled in. The first executable match is returned, and an empty string if there is none.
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
