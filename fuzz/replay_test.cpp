// Every input a fuzzer ever crashed on is kept under fuzz/crashes/<target>/ and replayed here:
// each must now load (to a picture or Aborted) without a crash or a sanitizer report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/fuzz_entries.h"

namespace vx::fuzz {
namespace {

TEST(FuzzReplay, KeptCrashInputsRunClean) {
    const std::filesystem::path root = std::filesystem::path(VX_SOURCE_DIR) / "fuzz" / "crashes";
    int replayed = 0;
    if (std::filesystem::is_directory(root)) {
        for (const auto& dir : std::filesystem::directory_iterator(root)) {
            if (!dir.is_directory()) {
                continue;
            }
            const std::string target = dir.path().filename().string();
            for (const auto& file : std::filesystem::directory_iterator(dir.path())) {
                if (!file.is_regular_file() || file.path().filename().string().starts_with(".")) {
                    continue;
                }
                SCOPED_TRACE(file.path().string());
                std::ifstream in(file.path(), std::ios::binary);
                const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                                 std::istreambuf_iterator<char>()};
                EXPECT_TRUE(RunTarget(target, bytes)) << "no fuzz target named " << target;
                ++replayed;
            }
        }
    }
    std::printf("replayed %d kept fuzz inputs\n", replayed);
}

// Each target runs on an empty input and on a few bytes without trouble, so a target that is
// broken in itself shows here rather than only under the fuzzer.
TEST(FuzzReplay, EveryTargetTakesTrivialInputs) {
    const std::vector<uint8_t> empty;
    const std::vector<uint8_t> some{0x00, 0x10, 0xFF, 0xD8, 0xFF, 0x42, 0x4D, 0x01};
    for (const std::string& name : TargetNames()) {
        EXPECT_TRUE(RunTarget(name, empty)) << name;
        EXPECT_TRUE(RunTarget(name, some)) << name;
    }
}

}  // namespace
}  // namespace vx::fuzz
