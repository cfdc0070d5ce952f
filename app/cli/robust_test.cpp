// The command line at the edges: full disks, signals, output names that cannot work, inputs that
// are directories, pages too large for JPEG. What matters is the exit status, the message, and
// that the previous output is left exactly as it was with nothing else beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "codecs/jpeg/jpeg_codec.h"
#include "io/stream.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/judge.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vx::test::Bgra;
using vx::test::MakeBilevelBmp;
using vx::test::MakeBmp;
using vx::test::ReadFile;
using vx::test::RunCapture;
using vx::test::TempDir;
using vx::test::WriteFile;

struct Result {
    int status;
    std::string output;
};

std::string Q(const std::string& text) { return "'" + text + "'"; }

// Runs the command line with TMPDIR pointed at `tmp`; with `file_size_cap` > 0 no file may grow
// beyond that many bytes (the temporary files and the output alike), as on a disk that fills.
Result Cli(const std::string& arguments, const std::string& tmp, int64_t file_size_cap = 0) {
    std::string command = "TMPDIR=" + Q(tmp) + " ";
    if (file_size_cap > 0) {
        // SIGXFSZ ignored: the write fails with EFBIG instead of killing the process.
        command =
            "trap '' XFSZ; " + command + "prlimit --fsize=" + std::to_string(file_size_cap) + " ";
    }
    Result r;
    r.status = RunCapture(command + VX_CLI_PATH + " " + arguments + " 2>&1", r.output);
    return r;
}

std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

uint8_t Noise(uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<uint8_t>(seed >> 24);
}

class CliEdges : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(tmp_);
        fs::create_directory(out_dir_);
        uint32_t seed = 7;
        // Noise compresses badly with every kind: each page's data is far above the caps below.
        WriteFile(colour_, MakeBmp(700, 500, [&](int, int) {
                      return Bgra{Noise(seed), Noise(seed), Noise(seed)};
                  }));
        WriteFile(bilevel_, MakeBilevelBmp(1200, 900, [&](int, int) { return Noise(seed) < 128; }));
        WriteFile(previous_, {'k', 'e', 'e', 'p'});
    }
    std::string Inputs() const { return Q(colour_) + " " + Q(bilevel_) + " " + Q(colour_); }

    TempDir dir_;
    std::string tmp_ = dir_.Path("tmp");
    std::string out_dir_ = dir_.Path("out");
    std::string colour_ = dir_.Path("colour.bmp");
    std::string bilevel_ = dir_.Path("bilevel.bmp");
    std::string previous_ = dir_.Path("out/doc.pdf");
};

struct Kind {
    const char* format;
    const char* compression;
};
constexpr Kind kKinds[] = {{"pdf", "rle"}, {"pdf", "g3"},   {"pdf", "g4"}, {"pdf", "jpeg"},
                           {"pdf", "lzw"}, {"pdf", "none"}, {"ps", "rle"}, {"ps", "g3"},
                           {"ps", "g4"},   {"ps", "jpeg"}};

// The temporary directory fills: the PDF spool (and for PostScript the output itself) cannot
// take the page data. Nothing may be reported as written.
TEST_F(CliEdges, AFillingDiskFailsEveryCompressionAndKeepsThePreviousOutput) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(std::string(kind.format) + " " + kind.compression);
        const Result r = Cli(std::string("convert -q --format ") + kind.format + " --compression " +
                                 kind.compression + " " + Inputs() + " -o " + Q(previous_),
                             tmp_, 64 * 1024);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("File too large"), std::string::npos) << r.output;
        EXPECT_EQ(ReadFile(previous_), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
        EXPECT_EQ(Entries(out_dir_), std::vector<std::string>{"doc.pdf"});
        EXPECT_TRUE(Entries(tmp_).empty());
    }
}

// The spool takes the page data but the output cannot take the finished document: the cap sits
// between the two sizes (the document adds its objects and cross-reference table).
TEST_F(CliEdges, AnOutputThatFillsWhileTheDocumentIsWrittenFailsEveryPdfCompression) {
    for (const Kind& kind : kKinds) {
        if (std::string(kind.format) != "pdf") {
            continue;
        }
        SCOPED_TRACE(kind.compression);
        const std::string probe = dir_.Path("probe.pdf");
        const std::string arguments =
            std::string("convert -q --compression ") + kind.compression + " " + Inputs() + " -o ";
        ASSERT_EQ(Cli(arguments + Q(probe), tmp_).status, 0);
        const auto full_size = static_cast<int64_t>(fs::file_size(probe));
        const Result r = Cli(arguments + Q(previous_), tmp_, full_size - 200);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("File too large"), std::string::npos) << r.output;
        EXPECT_EQ(ReadFile(previous_), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
        EXPECT_EQ(Entries(out_dir_), std::vector<std::string>{"doc.pdf"});
        EXPECT_TRUE(Entries(tmp_).empty());
    }
}

TEST_F(CliEdges, OutputNamesThatCannotWorkAreRefusedBeforeAnyPageIsRead) {
    fs::create_directory(dir_.Path("locked"));
    fs::permissions(dir_.Path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    struct Case {
        std::string output;
        std::string message;
    };
    std::vector<Case> cases = {
        {"''", "the output name is empty"},
        {Q(out_dir_), out_dir_ + ": is a directory"},
        {Q(dir_.Path("missing/doc.pdf")), dir_.Path("missing") + ": no such folder"},
    };
    if (geteuid() != 0) {  // root writes anywhere
        cases.push_back({Q(dir_.Path("locked/doc.pdf")),
                         dir_.Path("locked") + ": cannot write in this folder"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        // The second input does not exist: had any page been read, the message would name it.
        const Result r =
            Cli("convert -q " + Q(colour_) + " " + Q(dir_.Path("nothing.bmp")) + " -o " + c.output,
                tmp_);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("nothing.bmp"), std::string::npos) << r.output;
    }
    fs::permissions(dir_.Path("locked"), fs::perms::owner_all);
}

TEST_F(CliEdges, ADirectoryAsInputFailsLikeAMissingFile) {
    fs::create_directory(dir_.Path("x.bmp"));
    const Result r =
        Cli("convert -q " + Q(colour_) + " " + Q(dir_.Path("x.bmp")) + " -o " + Q(previous_), tmp_);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("Is a directory"), std::string::npos) << r.output;
    EXPECT_EQ(ReadFile(previous_), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
}

// A picture wider than JPEG can hold gets a lossless page and a warning; the run goes on.
TEST_F(CliEdges, APageTooWideForJpegIsCodedLosslesslyWithAWarning) {
    const std::string wide = dir_.Path("wide.bmp");
    WriteFile(wide, MakeBmp(65501, 2, [](int x, int) {
                  return Bgra{static_cast<uint8_t>(x), 0, 200};
              }));
    for (const char* format : {"pdf", "ps"}) {
        SCOPED_TRACE(format);
        const std::string output = dir_.Path(std::string("wide.") + format);
        const Result r =
            Cli("convert -q --compression jpeg " + Q(colour_) + " " + Q(wide) + " -o " + Q(output),
                tmp_);
        EXPECT_EQ(r.status, 3) << r.output;
        EXPECT_NE(r.output.find("wider or taller than 65,500 pixels"), std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.find('?'), std::string::npos) << r.output;
        const std::vector<uint8_t> bytes = ReadFile(output);
        const std::string text(bytes.begin(), bytes.end());
        if (std::string(format) == "pdf") {
            EXPECT_NE(text.find("/DCTDecode"), std::string::npos);  // the first page
            EXPECT_NE(text.find("/LZWDecode"), std::string::npos);  // the wide one
            if (vx::test::HaveTool("qpdf")) {
                EXPECT_EQ(vx::test::Run("qpdf --check " + Q(output) + " >/dev/null 2>&1"), 0);
            }
        } else {
            EXPECT_NE(text.find("/DCTDecode"), std::string::npos);
            EXPECT_NE(text.find("/RunLengthDecode filter rstr"), std::string::npos);
        }
    }
}

// The file size limit stops the write with a message, not by killing the program.
TEST_F(CliEdges, TheFileSizeLimitIsReportedNotFatal) {
    Result r;
    r.status = RunCapture("TMPDIR=" + Q(tmp_) + " prlimit --fsize=20000 " + VX_CLI_PATH +
                              " convert -q --compression lzw " + Inputs() + " -o " + Q(previous_) +
                              " 2>&1",
                          r.output);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("file too large for the limit set on this process"), std::string::npos)
        << r.output;
    EXPECT_EQ(ReadFile(previous_), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(Entries(out_dir_), std::vector<std::string>{"doc.pdf"});
    EXPECT_TRUE(Entries(tmp_).empty());
}

// Starts a long conversion into previous_ with TMPDIR at tmp_; SIGHUP ignored when asked (as
// nohup does). Returns once the document is being written.
pid_t StartLongRun(const std::string& colour, const std::string& previous, const std::string& tmp,
                   bool ignore_hangup) {
    std::vector<std::string> args = {VX_CLI_PATH, "convert", "-q", "--compression", "lzw"};
    for (int i = 0; i < 60; ++i) {
        args.push_back(colour);
    }
    args.insert(args.end(), {"-o", previous});
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env_text = {"TMPDIR=" + tmp};
    for (char** e = environ; *e != nullptr; ++e) {
        if (!std::string(*e).starts_with("TMPDIR=")) {
            env_text.emplace_back(*e);
        }
    }
    std::vector<char*> envp;
    for (std::string& e : env_text) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ignore_hangup) {
        signal(SIGHUP, SIG_IGN);  // an ignored signal stays ignored across exec
    }
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, VX_CLI_PATH, nullptr, &attributes, argv.data(), envp.data());
    signal(SIGHUP, SIG_DFL);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        return -1;
    }
    // Mid-run: the program holds a file in the output's folder (named, or unnamed and shown
    // by the kernel as "deleted").
    const std::string folder = fs::path(previous).parent_path().string();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        for (const auto& fd :
             fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
            const std::string target = fs::read_symlink(fd.path(), error).string();
            if (target.starts_with(folder + "/") && target != previous) {
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                return pid;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// Each signal, sent while pages are being written, leaves the previous output as it was and no
// file beside it or in the temporary directory; the status is 128 + the signal. SIGKILL leaves
// nothing either where the document is an unnamed file until it is complete.
TEST_F(CliEdges, SignalsMidRunLeaveNoFileBehind) {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(signal_number);
        const pid_t pid = StartLongRun(colour_, previous_, tmp_, false);
        ASSERT_GT(pid, 0) << "the run never started its document";
        kill(pid, signal_number);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (signal_number == SIGKILL) {
            ASSERT_TRUE(WIFSIGNALED(status));
        } else {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 128 + signal_number);
        }
        EXPECT_EQ(ReadFile(previous_), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
        EXPECT_EQ(Entries(out_dir_), std::vector<std::string>{"doc.pdf"});
        EXPECT_TRUE(Entries(tmp_).empty());
    }
}

// Under nohup the hangup signal is ignored from the start, and the run completes.
TEST_F(CliEdges, ARunWithHangupIgnoredSurvivesIt) {
    const pid_t pid = StartLongRun(colour_, previous_, tmp_, true);
    ASSERT_GT(pid, 0) << "the run never started its document";
    kill(pid, SIGHUP);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_GT(fs::file_size(previous_), 1000u);
    EXPECT_EQ(Entries(out_dir_), std::vector<std::string>{"doc.pdf"});
}

TEST_F(CliEdges, TheMaxPixelsOptionMovesThePixelCapAndTheRefusalSaysSo) {
    const std::string photo = dir_.Path("photo.jpg");
    {
        vx::TVxBitmap picture(700, 500, vx::pf24RGB);
        vx::TIOParams params;
        bool aborted = false;
        vx::ProgressRec progress(aborted);
        vx::TFileStream file(photo, vx::FileMode::kCreate);
        vx::WriteJpegStream(file, picture, params, progress);
    }
    Result r = Cli("convert -q --max-pixels 1000 " + Q(photo) + " -o " + Q(previous_), tmp_);
    EXPECT_EQ(r.status, 1) << r.output;  // no page, so no document
    EXPECT_EQ(ReadFile(previous_), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_NE(r.output.find("over the cap of 1000 pixels"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("--max-pixels"), std::string::npos) << r.output;
    r = Cli("convert -q --max-pixels 350000 " + Q(photo) + " -o " + Q(previous_), tmp_);
    EXPECT_EQ(r.status, 0) << r.output;

    // A reader that refuses the size from its header alone says the same, not "damaged".
    const std::string grey = dir_.Path("grey.pgm");
    const std::string header = "P5\n2000 1000\n255\n";
    std::vector<uint8_t> pgm(header.begin(), header.end());
    pgm.resize(pgm.size() + 100, 0);
    WriteFile(grey, pgm);
    r = Cli("convert -q --max-pixels 1000000 " + Q(grey) + " -o " + Q(previous_), tmp_);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("too large"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("--max-pixels"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("damaged"), std::string::npos) << r.output;
}

}  // namespace
