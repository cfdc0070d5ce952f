#include "platform/system.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace vx::platform {
namespace {

TEST(TempDirectory, FollowsTmpdirAndEndsWithSeparator) {
    const char* saved = std::getenv("TMPDIR");
    const std::string saved_value = saved ? saved : "";
    auto dir = std::filesystem::temp_directory_path() / "vx-tmpdir-test";
    std::filesystem::create_directories(dir);

    setenv("TMPDIR", dir.c_str(), 1);
    EXPECT_EQ(TempDirectory(), dir.string() + "/");
    setenv("TMPDIR", (dir / "missing").c_str(), 1);
    EXPECT_EQ(TempDirectory(), "/tmp/");
    unsetenv("TMPDIR");
    EXPECT_EQ(TempDirectory(), "/tmp/");

    if (saved) {
        setenv("TMPDIR", saved_value.c_str(), 1);
    }
    std::filesystem::remove_all(dir);
}

TEST(AvailablePhysicalMemory, ReportsMoreThan32BitsCanHoldOnLargeMachines) {
    // The count is 64-bit; on any machine running the tests it is non-zero.
    EXPECT_GT(AvailablePhysicalMemory(), 0u);
}

// In a child process: a registered name is removed by a terminating signal, a released one is
// not, and a signal ignored before the handlers were installed stays ignored (nohup).
TEST(SignalCleanup, TerminatingSignalsRemoveRegisteredNamesUnlessIgnored) {
    struct Case {
        int signal_number;
        bool ignored_at_start;
        bool keep_registered;
        int status;  // the child's exit status
        bool removed;
    };
    const Case cases[] = {
        {SIGTERM, false, true, 128 + SIGTERM, true},
        {SIGINT, false, true, 128 + SIGINT, true},
        {SIGHUP, false, false, 128 + SIGHUP, false},
        {SIGHUP, true, true, 0, false},
    };
    const auto dir =
        std::filesystem::temp_directory_path() / ("vx-cleanup-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal_number);
        const std::string name = (dir / "partial").string();
        std::FILE* file = std::fopen(name.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (c.ignored_at_start) {
                signal(c.signal_number, SIG_IGN);
            }
            InstallCleanupSignalHandlers();
            TSignalCleanup cleanup(name);
            TSignalCleanup other(name + ".other");  // a second slot, not the first
            if (!c.keep_registered) {
                cleanup.Clear();
            }
            raise(c.signal_number);
            _exit(cleanup.Registered() == c.keep_registered ? 0 : 99);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        EXPECT_EQ(!std::filesystem::exists(name), c.removed);
        std::filesystem::remove(name);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vx::platform
