// Downloads at the edges, against a local server this test starts: web pages and answers that
// are no picture are never taken silently, redirects are followed a few hops, slow and endless
// downloads are given up, and large answers go to an unlinked temporary file.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "frontend/http_download.h"
#include "frontend/image_io.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/judge.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

// The server of testdata/http_edge_server.py, started once for the suite.
class HttpEdges : public ::testing::Test {
protected:
    // Writes a 48 x 32 bitmap, starts the Python server with its path, and reads the port the
    // server prints on its standard output.
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        const std::string image = dir_->Path("image.bmp");
        test::WriteFile(
            image, test::MakeBmp(48, 32, [](int x, int y) {
                return test::Bgra{static_cast<uint8_t>(x * 5), static_cast<uint8_t>(y * 7), 60};
            }));
        // The child's standard output goes to the pipe's write end, and the child closes its copy
        // of the read end.
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string python = "/usr/bin/python3";
        std::string script = std::string(VX_SOURCE_DIR) + "/frontend/testdata/http_edge_server.py";
        char* argv[] = {python.data(), script.data(), const_cast<char*>(image.c_str()), nullptr};
        ASSERT_EQ(posix_spawn(&server_, python.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Closing the parent's write end lets fscanf see the end of the stream, instead of
        // blocking, if the server exits without printing a port.
        close(out[1]);
        FILE* port_line = fdopen(out[0], "r");
        ASSERT_EQ(std::fscanf(port_line, "%d", &port_), 1);
        std::fclose(port_line);
    }
    static void TearDownTestSuite() {
        // Only a server that was started is stopped, and it is reaped so no zombie is left.
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
        }
        delete dir_;
    }

    static std::string Url(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // The return value is ignored; every URL built by Url has a path.
    static HttpAddress Address(const std::string& path) {
        HttpAddress address;
        SplitHttpAddress(Url(path), address);
        return address;
    }

    // A fresh bitmap and loader for each test; the server and directory are shared by the whole
    // suite.
    TVxBitmap image_;
    TImageIO io_{&image_};

    static inline test::TempDir* dir_ = nullptr;
    static inline pid_t server_ = 0;
    static inline int port_ = 0;
};

TEST_F(HttpEdges, AnswersThatAreNoPictureSetAbortedWithAMessage) {
    struct Case {
        const char* path;
        const char* message;
    };
    const Case cases[] = {
        {"/page.html", "web page"}, {"/text", "not an image"}, {"/empty", "not an image"},
        {"/missing.bmp", "404"},    {"/loop", "redirects"},
    };
    // Each case first loads the real picture, so the checks show that a failed load sets Aborted
    // and a message rather than leaving the earlier picture looking like the result.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A picture first: a failed load must not pass it off as the new one.
        io_.LoadImageFile(Url("/image.bmp"));
        ASSERT_FALSE(io_.Aborted);
        io_.LoadImageFile(Url(c.path));
        EXPECT_TRUE(io_.Aborted);
        // The message must name the reason: a web page, no image, the 404 status, or too many
        // redirects.
        EXPECT_NE(io_.HttpError.find(c.message), std::string::npos) << io_.HttpError;
    }
}

// The redirect chain ends at the real picture, so its width of 48 proves the target was loaded.
TEST_F(HttpEdges, RedirectsAreFollowed) {
    io_.LoadImageFile(Url("/hop"));
    EXPECT_FALSE(io_.Aborted) << io_.HttpError;
    EXPECT_EQ(image_.Width(), 48);
    EXPECT_TRUE(io_.HttpError.empty());
}

TEST_F(HttpEdges, SlowAndEndlessDownloadsAreGivenUp) {
    struct Case {
        const char* path;
        int low_speed_seconds;
        int total_seconds;
    };
    // Each case makes one limit tight and the other loose: /slow trips the one-second low-speed
    // limit, /endless the two-second total.
    const Case cases[] = {{"/slow", 1, 600}, {"/endless", 600, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        HttpDownloadOptions options;
        options.low_speed_seconds = c.low_speed_seconds;
        options.total_seconds = c.total_seconds;
        // With the tight low-speed limit the floor is 1024 bytes per second, so a trickling server
        // counts as too slow.
        options.min_bytes_per_second = c.low_speed_seconds < 600 ? 1024 : 1;
        HttpBody body;
        std::string message;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(HttpDownload(Address(c.path), options, body, &message), HttpOutcome::kFailed);
        // Ten seconds is well above either limit, so an ignored limit shows up as a failure here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_NE(message.find("too slowly or took too long"), std::string::npos) << message;
    }
}

TEST_F(HttpEdges, LargeAnswersGoToAnUnlinkedTemporaryFile) {
    const test::TempDir tmp;
    // The temporary file is made in TMPDIR, so pointing it at an empty directory shows whether
    // anything stays behind.
    setenv("TMPDIR", tmp.Dir().c_str(), 1);
    HttpDownloadOptions options;
    // Bodies above 64 KiB move from memory to a file; the 3 MiB answer must end up in one.
    HttpBody body(64 * 1024);
    std::string message;
    ASSERT_EQ(HttpDownload(Address("/big"), options, body, &message), HttpOutcome::kComplete)
        << message;
    EXPECT_TRUE(body.InFile());
    EXPECT_TRUE(fs::is_empty(tmp.Dir()));  // nothing to leave behind, however the process ends
    ASSERT_EQ(body.Size(), 3 << 20);
    body.SetPosition(0);
    std::vector<uint8_t> all(static_cast<size_t>(body.Size()));
    body.ReadBuffer(all);
    bool pattern = true;
    // The server sends byte i as i modulo 256, so a single wrong offset breaks the pattern.
    for (size_t i = 0; i < all.size(); ++i) {
        pattern = pattern && all[i] == static_cast<uint8_t>(i);
    }
    EXPECT_TRUE(pattern);

    // The size cap holds for chunked answers too.
    options.max_bytes = 1 << 20;
    HttpBody capped(64 * 1024);
    EXPECT_EQ(HttpDownload(Address("/big"), options, capped, &message), HttpOutcome::kAborted);
    EXPECT_LE(capped.Size(), 1 << 20);
    // Later tests then make their temporary files in the default place again.
    unsetenv("TMPDIR");
}

}  // namespace
}  // namespace vx
