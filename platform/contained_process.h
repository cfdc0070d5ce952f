#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vx::platform {

// How a contained program ended.
enum class ContainedEnd {
    kExited,          // ran to its end; see exit_code
    kCrashed,         // ended by a signal (a fault, its own CPU or memory limit)
    kTimedOut,        // still running at the time limit: killed
    kOutputTooLarge,  // wrote more than the caller accepts: killed
    kNotStarted,      // the program could not be started
};

struct ContainedLimits {
    int timeout_ms = 20000;       // wall-clock time before the program is killed
    size_t max_output = 1 << 20;  // bytes of standard output accepted
    int64_t max_memory = 0;       // address space of the program in bytes; 0: not limited here
    int cpu_seconds = 0;          // processor time of the program; 0: not limited here
};

struct ContainedResult {
    ContainedEnd end = ContainedEnd::kNotStarted;
    int exit_code = -1;  // with kExited
    int signal = 0;      // with kCrashed
    std::vector<uint8_t> output;

    bool Succeeded() const { return end == ContainedEnd::kExited && exit_code == 0; }
};

// Runs `program` with `args` (no shell) in a process group of its own, `input` on its standard
// input (a sealed in-memory file, so the child can never block the caller), standard error
// discarded, and collects at most `limits.max_output` bytes of its standard output. The program
// gets descriptors 0 to 2 and nothing else, an environment of PATH and LANG only, no core dumps,
// and the memory and CPU limits of `limits` from its first instruction; this side enforces the
// wall-clock limit and kills the whole group when it passes or when the output grows too large.
// Never throws for what the child does.
ContainedResult RunContained(const std::string& program, const std::vector<std::string>& args,
                             std::span<const uint8_t> input, const ContainedLimits& limits);

// Where a helper program of this package lives: $VELLUMEX_LIBEXEC_DIR when set, else next to
// the running program, else ../libexec/vellumex beside it, else the installed libexec directory,
// else the build tree it was built in. Empty when none holds an executable of that name.
std::string FindHelperProgram(const std::string& name);

}  // namespace vx::platform
