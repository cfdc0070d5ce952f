#include "platform/contained_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace vx::platform {
namespace {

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
        if (c.end != ContainedEnd::kExited) {
            EXPECT_TRUE(run.output.empty());
        }
    }
}

TEST(RunContained, PassesLargeInputWithoutBlocking) {
    // More than a pipe holds, while the program writes it back before reading all of it.
    std::vector<uint8_t> input(4 << 20);
    for (size_t i = 0; i < input.size(); ++i) {
        input[i] = static_cast<uint8_t>(i * 7);
    }
    ContainedLimits limits;
    limits.max_output = input.size();
    const ContainedResult run = RunContained("/bin/cat", {}, input, limits);
    ASSERT_TRUE(run.Succeeded());
    EXPECT_EQ(run.output, input);
}

TEST(FindHelperProgram, FindsTheMetafileHelperAndNothingElse) {
    EXPECT_FALSE(FindHelperProgram("vellumex-metafile-render").empty());
    EXPECT_TRUE(FindHelperProgram("no-such-helper").empty());
}

}  // namespace
}  // namespace vx::platform
