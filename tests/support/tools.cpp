/*
 * Runs shell commands, checks whether a program is on the PATH, and makes scratch directories that
 * are deleted on destruction.
 */
#include "tests/support/tools.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace vx::testing {

int RunCommand(const std::string& command, std::string* output) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    std::array<char, 4096> buffer{};
    size_t got = 0;
    // Reads until end of file even when no output is wanted, so the child never blocks on a full
    // pipe.
    while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        if (output != nullptr) {
            output->append(buffer.data(), got);
        }
    }
    const int status = pclose(pipe);
    // Returns -1 when the child did not exit normally, for example when it was killed by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveTool(const std::string& program) {
    return RunCommand("command -v " + program + " >/dev/null 2>&1") == 0;
}

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vx-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so the string must be writable.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a scratch directory");
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // Uses the error_code overload so that the destructor does not throw.
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace vx::testing
