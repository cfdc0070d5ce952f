/*
 * Checks that a load given a play request renders through the helper process once and gives the
 * same pixels as a plain load followed by a separate Play, and that capped or unplayable input
 * does not play at load. A CountedHelper puts a counting shell script in front of the real helper
 * through an environment variable, so each test reads the number of helper starts from a file.
 * Both tests skip when the corpus manifest is absent.
 */
#include "platform/metafile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/contained_process.h"
#include "tests/support/judge.h"

namespace vx::platform {
namespace {

using vx::test::ReadFile;
using vx::test::TempDir;
using vx::test::WriteFile;

std::filesystem::path CorpusDir() {
    const char* env = std::getenv("VX_CORPUS_DIR");
    // The environment variable takes precedence over the build-time VX_CORPUS_DIR, so the corpus
    // can be moved without rebuilding.
    return env != nullptr ? env : VX_CORPUS_DIR;
}

// The helper behind a stand-in that counts its starts in a file, found through
// VELLUMEX_LIBEXEC_DIR for as long as the object lives.
class CountedHelper {
public:
    CountedHelper() {
        const std::string real = FindHelperProgram("vellumex-metafile-render");
        // The script appends one line per run to the starts file, then execs the real helper with
        // all its arguments, so the pixels it produces are unchanged.
        const std::string script =
            "#!/bin/sh\necho start >> '" + dir_.Path("starts") + "'\nexec '" + real + "' \"$@\"\n";
        const std::string stand_in = dir_.Path("vellumex-metafile-render");
        WriteFile(stand_in, vx::test::Bytes(script.begin(), script.end()));
        chmod(stand_in.c_str(), 0755);
        setenv("VELLUMEX_LIBEXEC_DIR", dir_.Dir().c_str(), 1);
    }
    ~CountedHelper() { unsetenv("VELLUMEX_LIBEXEC_DIR"); }
    // Copies are refused so that one object alone owns the directory and the variable it points
    // at.
    CountedHelper(const CountedHelper&) = delete;
    CountedHelper& operator=(const CountedHelper&) = delete;

    // Each start writes "start" and a newline, six bytes, so 60 bytes report 10 starts; a missing
    // file means no start yet.
    size_t Starts() const {
        return std::filesystem::exists(dir_.Path("starts"))
                   ? ReadFile(dir_.Path("starts")).size() / 6
                   : 0;
    }

private:
    TempDir dir_;
};

// A load that plays starts the helper once and gives the same pixels as a probe followed by a
// playback; a Play at another size, or a second Play, starts it again.
TEST(Metafile, ALoadThatPlaysStartsTheHelperOnceForTheSamePixels) {
    const std::filesystem::path corpus = CorpusDir();
    if (!std::filesystem::exists(corpus / "manifest.tsv")) {
        GTEST_SKIP() << "corpus not present";
    }
    CountedHelper helper;
    // The two requests differ only in their first field, so each file is loaded once per width.
    const MetafilePlayRequest natural{-1, -1, 100000, 600000000};
    const MetafilePlayRequest wide{300, -1, 100000, 600000000};
    int compared = 0;
    for (const char* name :
         {"wmf/imagemagick-wmf/clock.wmf", "wmf/pillow/drawing.wmf",
          "wmf/twelvemonkeys-batik-wmf/test.wmf", "emf/poi-slideshow/wrench.emf",
          "emf/libemf2svg-emf/test-007.emf", "emf/hachoir/grasslogo_vector.emf"}) {
        for (const MetafilePlayRequest& request : {natural, wide}) {
            SCOPED_TRACE(std::string(name) + " width " + std::to_string(request.width));
            const std::vector<uint8_t> bytes = ReadFile((corpus / name).string());
            ASSERT_FALSE(bytes.empty());
            const size_t before = helper.Starts();
            TMetafile once;
            ASSERT_TRUE(once.LoadFromBytes(bytes, request)) << once.LastError();
            const int natural_width = once.Width();
            const int natural_height = once.Height();
            int width = 0;
            int height = 0;
            ASSERT_TRUE(MetafilePlaySize(once.Width(), once.Height(), request.width, request.height,
                                         width, height));
            once.SetWidth(width);
            once.SetHeight(height);
            std::vector<uint8_t> one_start;
            ASSERT_TRUE(once.Play(one_start)) << once.LastError();
            // The playing load and its Play together cost one start, so Play used the pixels
            // rendered during the load.
            EXPECT_EQ(helper.Starts(), before + 1);

            TMetafile twice;
            ASSERT_TRUE(twice.LoadFromBytes(bytes));
            EXPECT_EQ(twice.Width(), natural_width);
            EXPECT_EQ(twice.Height(), natural_height);
            EXPECT_EQ(twice.Enhanced(), once.Enhanced());
            twice.SetWidth(width);
            twice.SetHeight(height);
            std::vector<uint8_t> two_starts;
            ASSERT_TRUE(twice.Play(two_starts)) << twice.LastError();
            // A load with no request and its Play add two starts, one each.
            EXPECT_EQ(helper.Starts(), before + 3);
            // Four bytes per pixel: a 300 by 200 play gives 240000 bytes.
            EXPECT_EQ(one_start.size(), size_t{4} * width * height);
            EXPECT_TRUE(one_start == two_starts);

            // The pixels were handed over: playing again, or at another size, plays anew.
            std::vector<uint8_t> again;
            ASSERT_TRUE(once.Play(again));
            EXPECT_TRUE(again == one_start);
            once.SetWidth(width / 2 + 1);
            ASSERT_TRUE(once.Play(again));
            EXPECT_EQ(again.size(), size_t{4} * (width / 2 + 1) * height);
            // Both later Plays render afresh: the repeat at the same size and the one at width / 2
            // + 1 add one start each.
            EXPECT_EQ(helper.Starts(), before + 5);
            ++compared;
        }
    }
    // Six files times two requests.
    EXPECT_EQ(compared, 12);
}

// Over the caps nothing is played at the load, and a file that does not play fails the load.
TEST(Metafile, ALoadOverTheCapsOrOfNoPictureDoesNotPlay) {
    const std::filesystem::path corpus = CorpusDir();
    if (!std::filesystem::exists(corpus / "manifest.tsv")) {
        GTEST_SKIP() << "corpus not present";
    }
    CountedHelper helper;
    const std::vector<uint8_t> clock =
        ReadFile((corpus / "wmf/imagemagick-wmf/clock.wmf").string());
    for (const MetafilePlayRequest& capped :
         {MetafilePlayRequest{-1, -1, 100, 600000000}, MetafilePlayRequest{-1, -1, 100000, 1000}}) {
        TMetafile metafile;
        ASSERT_TRUE(metafile.LoadFromBytes(clock, capped)) << metafile.LastError();
        EXPECT_GT(metafile.Width(), 100);
        std::vector<uint8_t> pixels;
        ASSERT_TRUE(metafile.Play(pixels));  // a playback of its own
        EXPECT_EQ(pixels.size(), size_t{4} * metafile.Width() * metafile.Height());
    }
    // Two loads and two Plays made four starts, so each capped load ran the helper once and its
    // Play ran it again.
    EXPECT_EQ(helper.Starts(), 4u);
    TMetafile refused;
    const std::vector<uint8_t> junk(400, 0x5a);
    // A buffer of one repeated byte is not a metafile, so the load fails and leaves nothing to
    // play.
    EXPECT_FALSE(refused.LoadFromBytes(junk, MetafilePlayRequest{-1, -1, 100000, 600000000}));
    EXPECT_TRUE(refused.Empty());
    std::vector<uint8_t> pixels;
    EXPECT_FALSE(refused.Play(pixels));
}

}  // namespace
}  // namespace vx::platform
