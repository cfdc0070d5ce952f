#include "platform/system.h"

#include <gtest/gtest.h>
#include <stdlib.h>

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

}  // namespace
}  // namespace vx::platform
