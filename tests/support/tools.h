#pragma once

#include <string>

namespace vx::testing {

// Runs a shell command; returns its exit status and, when asked, what it printed on stdout.
int RunCommand(const std::string& command, std::string* output = nullptr);
// Whether a program is on the PATH (tests that need it skip otherwise).
bool HaveTool(const std::string& program);
// A fresh directory under the temporary directory, removed by the destructor.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

}  // namespace vx::testing
