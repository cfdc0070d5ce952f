// The main program of every test executable. Tests skip when an outside judge (qpdf, Ghostscript,
// ImageMagick, ...) or the shared corpus is missing. On a CI machine (the environment variable CI
// set and not "false") the judges must be installed: there a skip fails the run, unless the
// corpus is absent and the skip says so.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

bool OnCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0' && std::string(ci) != "false" && std::string(ci) != "0";
}

bool CorpusPresent() {
    const char* env = std::getenv("VX_CORPUS_DIR");
    return std::filesystem::is_directory(env != nullptr ? env : VX_CORPUS_DIR);
}

// Collects the skips that a CI machine does not allow.
class SkipWatch : public ::testing::EmptyTestEventListener {
public:
    // The test's name is kept here: asking gtest for the current test while it reports a result
    // would wait on its own lock.
    void OnTestStart(const ::testing::TestInfo& test) override {
        current_ = std::string(test.test_suite_name()) + "." + test.name();
    }

    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (!result.skipped()) {
            return;
        }
        const std::string message = result.message();
        if (!CorpusPresent() && message.find("corpus") != std::string::npos) {
            return;
        }
        refused_.push_back(current_ + ": " + message);
    }

    const std::vector<std::string>& Refused() const { return refused_; }

private:
    std::string current_;
    std::vector<std::string> refused_;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    SkipWatch* watch = nullptr;
    if (OnCi()) {
        auto owned = std::make_unique<SkipWatch>();
        watch = owned.get();
        ::testing::UnitTest::GetInstance()->listeners().Append(owned.release());  // takes it
    }
    int status = RUN_ALL_TESTS();
    if (watch != nullptr && !watch->Refused().empty()) {
        for (const std::string& line : watch->Refused()) {
            std::fprintf(stderr, "CI is set, so this skip fails: %s\n", line.c_str());
        }
        status = 1;
    }
    return status;
}
