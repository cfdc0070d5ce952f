/*
 * Tests RunContained and FindHelperProgram against ordinary system programs. A table of programs
 * that exit, crash, hang, flood their output or do not exist checks the reported end and how long
 * the run took. A 4 MiB echo through cat shows that large input cannot stall the caller. A shell
 * script lists its own descriptors, environment and limits from /proc, and the test parses that
 * listing. The third test sets an environment variable and an inheritable descriptor before the
 * run and removes both afterwards.
 */
#include "platform/contained_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace vx::platform {
namespace {

// Copies the characters with no terminating zero, so "hello" gives five bytes.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Every way a contained program can end, as the caller sees it.
TEST(RunContained, ReportsHowTheProgramEnded) {
    struct Case {
        const char* what;
        std::string program;
        std::vector<std::string> args;
        ContainedEnd end;
        int exit_code;
        int signal;
    };
    const Case cases[] = {
        {"echoes its input", "/bin/cat", {}, ContainedEnd::kExited, 0, 0},
        {"exit status", "/bin/sh", {"-c", "exit 7"}, ContainedEnd::kExited, 7, 0},
        {"fault", "/bin/sh", {"-c", "kill -SEGV $$"}, ContainedEnd::kCrashed, -1, SIGSEGV},
        {"hang", "/bin/sleep", {"30"}, ContainedEnd::kTimedOut, -1, 0},
        {"hang with closed output",
         "/bin/sh",
         {"-c", "exec >&-; sleep 30"},
         ContainedEnd::kTimedOut,
         -1,
         0},
        {"floods its output", "/usr/bin/yes", {}, ContainedEnd::kOutputTooLarge, -1, 0},
        {"missing program", "/nonexistent/program", {}, ContainedEnd::kNotStarted, -1, 0},
    };
    // A 300 ms limit and 4096 bytes keep the hang and flood cases short; the five-second check
    // shows the caller never waits out sleep 30.
    ContainedLimits limits;
    limits.timeout_ms = 300;
    limits.max_output = 4096;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto start = std::chrono::steady_clock::now();
        const ContainedResult run = RunContained(c.program, c.args, Bytes("hello"), limits);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(run.end, c.end);
        EXPECT_LT(took, std::chrono::seconds(5));
        if (c.end == ContainedEnd::kExited) {
            EXPECT_EQ(run.exit_code, c.exit_code);
        }
        if (c.end == ContainedEnd::kCrashed) {
            EXPECT_EQ(run.signal, c.signal);
        }
        // Every end other than kExited must bring back no output, even for yes, which wrote before
        // it was killed.
        if (c.end != ContainedEnd::kExited) {
            EXPECT_TRUE(run.output.empty());
        }
    }
}

TEST(RunContained, PassesLargeInputWithoutBlocking) {
    // More than a pipe holds, while the program writes it back before reading all of it.
    std::vector<uint8_t> input(4 << 20);
    // Since 7 is odd, i * 7 cut to a byte takes all 256 values in each block of 256 bytes, so a
    // dropped or reordered block changes the echo.
    for (size_t i = 0; i < input.size(); ++i) {
        input[i] = static_cast<uint8_t>(i * 7);
    }
    ContainedLimits limits;
    // The limit equals the echo's length exactly, and the run must still succeed.
    limits.max_output = input.size();
    const ContainedResult run = RunContained("/bin/cat", {}, input, limits);
    ASSERT_TRUE(run.Succeeded());
    EXPECT_EQ(run.output, input);
}

// A stand-in helper lists what it was given: its descriptors (each with what it points at), its
// environment as it arrived, its limits, and whether its input can be written.
TEST(RunContained, TheProgramGetsThreeDescriptorsAMinimalEnvironmentAndItsLimits) {
    // A descriptor of this process that is not close-on-exec must not reach the program either.
    const int leaked = dup(2);
    // dup returns the lowest free descriptor with close-on-exec cleared; 0 to 2 are taken, so it
    // is 3 or more.
    ASSERT_GE(leaked, 3);
    setenv("VX_SECRET_FOR_TEST", "1", 1);
    // ls runs as a child of the shell, whose descriptors are those the shell was given.
    const std::string script =
        "ls -l /proc/$$/fd; "
        "tr '\\0' '\\n' < /proc/$$/environ | sed 's/^/env /'; "
        "grep -E 'Max (address space|cpu time|core file size)' /proc/$$/limits; "
        "if printf x >> /proc/$$/fd/0 2>/dev/null; then echo input writable; fi";
    ContainedLimits limits;
    limits.max_memory = int64_t{1} << 30;
    limits.cpu_seconds = 7;
    const ContainedResult run = RunContained("/bin/sh", {"-c", script}, Bytes("hello"), limits);
    unsetenv("VX_SECRET_FOR_TEST");
    close(leaked);
    ASSERT_TRUE(run.Succeeded());
    const std::string listed(run.output.begin(), run.output.end());
    std::vector<std::string> fds;
    std::vector<std::string> env;
    // A last line without a newline gives end == npos; substr then takes the rest, and at moves to
    // the end so the loop stops.
    for (size_t at = 0; at < listed.size();) {
        const size_t end = listed.find('\n', at);
        const std::string line = listed.substr(at, end - at);
        at = end == std::string::npos ? listed.size() : end + 1;
        if (const size_t arrow = line.find(" -> "); arrow != std::string::npos) {
            // For a line ending "64 Jan 1 00:00 0 -> /dev/null", the last space before the arrow
            // marks the descriptor number, giving "0 /dev/null".
            const size_t name = line.rfind(' ', arrow - 1) + 1;
            fds.push_back(line.substr(name, arrow - name) + " " + line.substr(arrow + 4));
        } else if (line.starts_with("env ")) {
            // "env PATH=/usr/bin" becomes "PATH".
            env.push_back(line.substr(4, line.find('=') - 4));
        }
    }
    ASSERT_EQ(fds.size(), 3u) << listed;
    EXPECT_TRUE(fds[0].starts_with("0 /memfd:vx-contained-input")) << listed;
    EXPECT_TRUE(fds[1].starts_with("1 pipe:")) << listed;
    EXPECT_EQ(fds[2], "2 /dev/null") << listed;
    for (const std::string& name : env) {
        EXPECT_TRUE(name == "PATH" || name == "LANG") << name;
    }
    EXPECT_NE(listed.find("env PATH"), std::string::npos) << listed;
    // 1 << 30 is 1073741824, which must appear in the address space row.
    EXPECT_NE(listed.find(std::to_string(int64_t{1} << 30)), std::string::npos) << listed;
    EXPECT_NE(listed.find("Max cpu time              7"), std::string::npos) << listed;
    EXPECT_NE(listed.find("Max core file size        0"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("input writable"), std::string::npos) << listed;
}

TEST(FindHelperProgram, FindsTheMetafileHelperAndNothingElse) {
    EXPECT_FALSE(FindHelperProgram("vellumex-metafile-render").empty());
    EXPECT_TRUE(FindHelperProgram("no-such-helper").empty());
}

}  // namespace
}  // namespace vx::platform
