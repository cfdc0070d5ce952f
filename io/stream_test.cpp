/*
 * Checks the stream classes: open and create errors that carry the file name and the system's
 * reason, close-on-exec in every file mode, writing, seeking, reading and truncating a file, and
 * the memory streams' growth, short reads at the end and empty reads.
 */
#include "io/stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace vx {
namespace {

TEST(FileStream, OpenAndCreateErrorsNameTheFileAndTheReason) {
    try {
        TFileStream s("/nonexistent-dir/x.bmp", FileMode::kOpenRead);
        FAIL() << "opened a missing file";
    } catch (const EVxFileOpenError& e) {
        EXPECT_STREQ(e.what(),
                     "Cannot open file \"/nonexistent-dir/x.bmp\". No such file or directory");
    }
    EXPECT_THROW(TFileStream("/nonexistent-dir/out.pdf", FileMode::kCreate), EVxFileCreateError);
}

// No program started while a stream is open inherits its file.
TEST(FileStream, EveryModeOpensCloseOnExec) {
    // The process id in the name keeps test runs in parallel from sharing the file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("vx-cloexec-" + std::to_string(getpid()) + ".bin");
    // kCreate comes first, so the file exists for the two modes that only open it.
    for (const FileMode mode : {FileMode::kCreate, FileMode::kOpenReadWrite, FileMode::kOpenRead}) {
        TFileStream stream(path, mode);
        int found = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            // The error_code form keeps entries that vanish or cannot be read during the scan from
            // throwing.
            if (std::filesystem::read_symlink(entry.path(), error) == path) {
                const int fd = std::stoi(entry.path().filename().string());
                EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
                ++found;
            }
        }
        // Exactly one descriptor points at the file, so the check cannot pass by finding none.
        EXPECT_EQ(found, 1);
    }
    std::filesystem::remove(path);
}

TEST(FileStream, WritesSeeksReadsAndResizes) {
    const auto path = std::filesystem::temp_directory_path() / "vx-stream-test.bin";
    {
        TFileStream s(path, FileMode::kCreate);
        s.WriteString("hello world");
        EXPECT_EQ(s.Size(), 11);
        // 11 bytes less 5 puts the position at 6, the start of "world".
        EXPECT_EQ(s.Seek(-5, SeekOrigin::kEnd), 6);
        uint8_t buf[8] = {};
        EXPECT_EQ(s.Read(buf), 5u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "world");
        EXPECT_EQ(s.Seek(-100, SeekOrigin::kCurrent), 0);
        EXPECT_TRUE(s.SetSize(5));
        EXPECT_EQ(s.Size(), 5);
        // At position 0 after the truncation only 5 of the 8 bytes can be read, so ReadBuffer
        // raises.
        EXPECT_THROW(s.ReadBuffer(buf), EVxStreamError);
    }
    std::filesystem::remove(path);
}

TEST(MemoryStream, GrowsOnWritePastTheEndAndReadsShortAtTheEnd) {
    TMemoryStream s;
    s.Seek(4, SeekOrigin::kBegin);
    s.WriteString("ab");
    EXPECT_EQ(s.Size(), 6);
    EXPECT_EQ(s.Bytes()[4], 'a');
    s.SetPosition(5);
    uint8_t buf[4];
    // From position 5 of 6 bytes one byte remains; the next read finds the end.
    EXPECT_EQ(s.Read(buf), 1u);
    EXPECT_EQ(s.Read(buf), 0u);
    EXPECT_EQ(s.Remaining(), 0);
}

TEST(MemoryStream, EmptyReadsMoveNothing) {
    // An empty span has no storage: the read must not hand it to memcpy.
    TMemoryStream owned(std::vector<uint8_t>{1, 2, 3});
    const std::vector<uint8_t> bytes{1, 2, 3};
    TBorrowedStream borrowed(bytes);
    for (TStream* s : {static_cast<TStream*>(&owned), static_cast<TStream*>(&borrowed)}) {
        EXPECT_EQ(s->Read(std::span<uint8_t>()), 0u);
        EXPECT_EQ(s->Position(), 0);
    }
}

}  // namespace
}  // namespace vx
