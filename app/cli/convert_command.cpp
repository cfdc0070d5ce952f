// `vellumex-cli convert`: the batch run without a window.
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "app/batch/batch_run.h"
#include "app/batch/page_choices.h"
#include "app/batch/page_loop.h"
#include "app/batch/pending_output.h"
#include "app/cli/commands.h"
#include "app/cli/run_report.h"
#include "app/cli/scan_option.h"
#include "frontend/image_io.h"
#include "image/vx_bitmap.h"
#include "io/checked_size.h"
#include "io/limits.h"
#include "io/text.h"
#include "platform/system.h"

namespace vx::cli {

// Reads in 16 KiB chunks and appends to `text` without clearing it, so anything already there
// stays in front. A read error is seen only after the loop, so `text` may hold part of the file
// when false comes back. Standard input is read to its end but never closed; any later read of it
// sees end of file. The "e" in the mode asks glibc for close-on-exec.
bool ReadWholeFile(const std::string& name, std::string& text, std::string& error) {
    FILE* file = name == "-" ? stdin : std::fopen(name.c_str(), "rbe");
    if (file == nullptr) {
        // errno is read straight after fopen fails, before any other call can change it.
        error = name + ": " + std::strerror(errno);
        return false;
    }
    char buffer[1 << 14];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, got);
    }
    // The error flag is taken before fclose, because the stream cannot be asked once it is closed.
    const bool failed = std::ferror(file) != 0;
    if (file != stdin) {
        std::fclose(file);
    }
    if (failed) {
        error = name + ": read error";
        return false;
    }
    return true;
}

namespace {

namespace fs = std::filesystem;
using batch::DocumentDate;
using batch::Fit;
using batch::PageSelection;
using batch::PaperChoice;
using batch::ParsePages;
using batch::ParsePaper;

// The exit statuses that RunConvert and its header promise: 1 when nothing was written, 2 for
// options that cannot be used, 3 when a document was written with warnings.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitWarnings = 3;

// A progress bar on stderr for terminals: files done of total and the current name.
class TerminalProgress final : public batch::BatchProgress {
public:
    // Only a reference to the names is kept, so the vector must outlive this object. `enabled`
    // decides only whether the bar is drawn; warnings, notes and report entries are recorded
    // either way.
    TerminalProgress(const std::vector<std::string>& files, bool enabled)
        : files_(files), enabled_(enabled) {}

    // `total_` sizes the bar and lets FileDone tell when the last file has finished.
    void Start(int file_count) override { total_ = file_count; }
    // `done_` serves both as the count shown and as the index of the name shown, so the bar names
    // the file after those already finished.
    void Step() override {
        if (enabled_) {
            Draw(done_, files_[static_cast<size_t>(done_)]);
        }
    }
    void FileProblem(int index, const std::string& file_name, const std::string& problem,
                     bool page_added) override {
        // A failed download and a refusal over the pixel cap say more than the reader's problem.
        std::string what = problem;
        // The checks run in a fixed order. A download error for an HTTP name wins, then a size
        // over the pixel cap, then the reader's own kTooLarge status. Otherwise the reader's text
        // stands.
        if (IsHttpName(file_name) && io_ != nullptr && !io_->HttpError.empty()) {
            what = io_->HttpError;
        } else if (!page_added && OverPixelCap()) {
            what = fmt::format("the image has {} x {} pixels, over the cap of {} pixels; {}",
                               params_->Width, params_->Height, params_->Limits.max_pixels,
                               kMaxPixelsHint);
        } else if (!page_added && io_ != nullptr &&
                   io_->LastReadStatus().kind == ReadError::kTooLarge) {
            // The reader's own refusal, before it gave the record a size.
            what =
                fmt::format("the image is too large ({}): the cap is {} pixels; {}",
                            io_->LastReadStatus().what, params_->Limits.max_pixels, kMaxPixelsHint);
        }
        // For example "scan.tif: bad strip; no page for it". The suffix is added only when no page
        // came from the file.
        warnings_.push_back(fmt::format("{}: {}{}", files_[static_cast<size_t>(index)], what,
                                        page_added ? "" : "; no page for it"));
        // The report's inputs are indexed by file position, one per name, listed before the run
        // starts. `problem` keeps the reader's raw text next to the shown message. A file with no
        // page is recorded as an error, otherwise as a warning.
        if (report_ != nullptr) {
            report_->inputs[static_cast<size_t>(index)].problems.push_back(
                {page_added ? "warning" : "error", warnings_.back(), problem, kExitWarnings});
        }
    }
    // Setting the count from the index, rather than adding one, keeps it right even when a file
    // reports twice. After the last file, the full bar is drawn without a name and its line is
    // ended.
    void FileDone(int index, const std::string&, bool) override {
        done_ = index + 1;
        if (enabled_ && done_ == total_) {
            Draw(done_, "");
            std::fputc('\n', stderr);
        }
    }
    // Ends the bar's line when the run stopped before the last file, so the messages that follow
    // start on a fresh line. When every file finished, FileDone has already written the newline.
    void Finish() const {
        if (enabled_ && done_ < total_) {
            std::fputc('\n', stderr);
        }
    }
    // Notes are collected apart from warnings and printed after the run. In the report they count
    // as warnings, and either one makes the run's exit status 3.
    void PageNote(int index, const std::string&, const std::string& note) override {
        notes_.push_back(files_[static_cast<size_t>(index)] + ": " + note);
        if (report_ != nullptr) {
            report_->inputs[static_cast<size_t>(index)].problems.push_back(
                {"warning", notes_.back(), "", kExitWarnings});
        }
    }
    // A run note is printed at once and recorded with status 0. It does not count toward the exit
    // status, because only Warnings() and Notes() decide that.
    void RunNote(const std::string& note) override {
        fmt::print(stderr, "vellumex-cli: note: {}\n", note);
        if (report_ != nullptr) {
            report_->problems.push_back({"note", note, "", 0});
        }
    }
    // Each added page is recorded only when a report is attached. Without one, pages are only
    // counted by RunPages.
    void PageAdded(int index, const std::string&, const batch::PageFacts& page) override {
        if (report_ != nullptr) {
            report_->inputs[static_cast<size_t>(index)].pages.push_back({page, page.compression});
        }
    }
    // Where problems and pages are recorded as well (one input per file, already listed).
    void SetReport(RunReport* report) { report_ = report; }
    const std::vector<std::string>& Warnings() const { return warnings_; }
    const std::vector<std::string>& Notes() const { return notes_; }
    // The component doing the loads, to tell a refusal over the pixel cap or a failed download
    // from other failures.
    void SetIo(const TImageIO* io) {
        // `io` is dereferenced at once, so it must not be null. `params_` then points into it, and
        // the component must outlive this object.
        io_ = io;
        params_ = &io->Params();
    }

private:
    // One line that fits the terminal: "[====    ] 3/10 name", the bar and the name sharing what
    // the counts leave (a line that wraps would repeat on every redraw).
    void Draw(int done, const std::string& name) const {
        // 80 columns when stderr is not a terminal or reports no width.
        int columns = 80;
        winsize size{};
        if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
            columns = size.ws_col;
        }
        const std::string counts = fmt::format(" {}/{} ", done, total_);
        // Keep the last column free: writing into it makes some terminals wrap at once.
        const int room = columns - 1 - 2 - static_cast<int>(counts.size());
        const int bar = std::clamp(room / 2, 0, 30);
        const int name_room = std::max(room - bar, 0);
        std::string shown = fs::path(name).filename().string();
        // A name too long keeps its tail behind "...": with 10 columns, a 15-character name shows
        // "..." and its last 7 characters. With 3 columns or fewer, no name is shown.
        if (static_cast<int>(shown.size()) > name_room) {
            shown = name_room > 3
                        ? "..." + shown.substr(shown.size() - static_cast<size_t>(name_room - 3))
                        : "";
        }
        // The share of the bar that is done: 3 files of 10 on a bar of 30 fills 9 cells. With no
        // total, the whole bar is filled.
        const int filled = total_ > 0 ? done * bar / total_ : bar;
        // The carriage return redraws in place. Padding the name to its full room overwrites what
        // a longer previous name left behind.
        fmt::print(stderr, "\r[{:=<{}}{: <{}}]{}{: <{}}", "", filled, "", bar - filled, counts,
                   shown, name_room);
        // Flushed so that each redraw appears at once, whatever buffering stderr has.
        std::fflush(stderr);
    }

    const std::vector<std::string>& files_;
    bool enabled_;
    int total_ = 0;
    int done_ = 0;
    // False when no size was recorded. A product that overflows (CheckedMul gives nothing) counts
    // as over the cap. With a cap of 1,000,000, an image of 1200 x 1000 = 1,200,000 pixels is over
    // it.
    bool OverPixelCap() const {
        if (params_ == nullptr || params_->Width <= 0 || params_->Height <= 0) {
            return false;
        }
        const std::optional<int64_t> pixels = CheckedMul(params_->Width, params_->Height);
        return !pixels || *pixels > params_->Limits.max_pixels;
    }

    std::vector<std::string> warnings_;
    std::vector<std::string> notes_;
    const TImageIO* io_ = nullptr;
    const TIOParams* params_ = nullptr;
    RunReport* report_ = nullptr;
};

// Why the document cannot be written under `output`, checked before any page is read; empty
// when nothing stands in the way.
std::string OutputProblem(const fs::path& output) {
    // The checks go from the name, to the link target, to the folder it lands in. Each one returns
    // the first problem as a message naming the path.
    if (output.empty()) {
        return "the output name is empty";
    }
    // Through a symbolic link the file it names is replaced, in that file's folder.
    std::string link_error;
    // An empty result means the links could not be followed, and `link_error` says why.
    const fs::path target = batch::ResolveOutputLinks(output.string(), link_error);
    if (target.empty()) {
        return output.string() + ": " + link_error;
    }
    std::error_code error;
    // The error_code overloads answer false instead of throwing. A target that does not exist yet
    // is not a directory, so a new file passes this check.
    if (fs::is_directory(target, error)) {
        return output.string() + ": is a directory";
    }
    // A bare file name has no parent, so it is written in the current folder.
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (!fs::exists(dir, error)) {
        return dir.string() + ": no such folder";
    }
    if (!fs::is_directory(dir, error)) {
        return dir.string() + ": is not a folder";
    }
    // Creating and renaming a file in a folder needs both write and search permission. access()
    // checks them with the process's real ids.
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        return dir.string() + ": cannot write in this folder (" + std::strerror(errno) + ")";
    }
    return {};
}

// equivalent() needs both paths to exist and fails with `error` when the output is new. The weakly
// canonical forms then let two spellings of the same path, such as "./a.pdf" and "a.pdf", still
// match.
bool SameFile(const fs::path& a, const fs::path& b) {
    std::error_code error;
    if (fs::equivalent(a, b, error)) {
        return true;
    }
    return fs::weakly_canonical(a, error) == fs::weakly_canonical(b, error);
}

// Standard input copied to a temporary file without an extension, so that the content picks the
// reader. Where the file system allows, the file is unnamed (read through its /proc/self/fd
// entry) and goes with the process however it ends; elsewhere a terminating signal removes it.
class StdinCopy {
public:
    StdinCopy() = default;
    // A named copy is unlinked here; an unnamed one has no name and goes when its descriptor is
    // closed.
    ~StdinCopy() {
        if (!unnamed_ && !path_.empty()) {
            unlink(path_.c_str());
        }
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    StdinCopy(const StdinCopy&) = delete;
    StdinCopy& operator=(const StdinCopy&) = delete;

    // Reads all of standard input, at most `max_bytes` of it; false with `error` set when that
    // fails, gives no bytes or gives more.
    bool Take(int64_t max_bytes, std::string& error) {
        const std::string dir = platform::TempDirectory();
        // O_TMPFILE asks for a file with no name in the folder. File systems without it fail,
        // leaving `fd_` at -1 and taking the named path below.
        fd_ = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        // Readers open inputs by path, so an unnamed file is usable only when /proc/self/fd can be
        // searched. Otherwise its descriptor is closed and a named file is made.
        unnamed_ = fd_ >= 0 && access("/proc/self/fd", X_OK) == 0;
        if (unnamed_) {
            path_ = "/proc/self/fd/" + std::to_string(fd_);
        } else {
            if (fd_ >= 0) {
                close(fd_);
            }
            std::string pattern = dir + "vellumex-stdin-XXXXXX";
            // mkostemp replaces the six X characters to make a new file and opens it
            // close-on-exec.
            fd_ = mkostemp(pattern.data(), O_CLOEXEC);
            if (fd_ < 0) {
                error = "cannot store standard input in the temporary folder " + dir +
                        " (TMPDIR names another): " + std::strerror(errno);
                return false;
            }
            path_ = pattern;
            // Registers the name so that a terminating signal removes the file (the unnamed file
            // needs no such care).
            cleanup_.Set(path_);
        }
        char buffer[1 << 16];
        int64_t total = 0;
        for (;;) {
            const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
            // A read cut short by a signal is simply retried.
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                error = "cannot read standard input: " + std::string(std::strerror(errno));
                return false;
            }
            if (got == 0) {
                break;
            }
            total += got;
            // The limit is checked before the chunk is written, so the file never holds more than
            // `max_bytes`. With a cap of 1024, a 1025-byte input fails on the chunk that crosses
            // it.
            if (total > max_bytes) {
                error = fmt::format("standard input is larger than {} bytes (see --max-input)",
                                    max_bytes);
                return false;
            }
            // Loops over short writes. A write of 0 bytes counts as a failure, so the loop cannot
            // spin without progress.
            for (ssize_t done = 0; done < got;) {
                const ssize_t put = write(fd_, buffer + done, static_cast<size_t>(got - done));
                if (put < 0 && errno == EINTR) {
                    continue;
                }
                if (put <= 0) {
                    error = "cannot store standard input in the temporary folder " + dir +
                            " (TMPDIR names another): " + std::strerror(errno);
                    return false;
                }
                done += put;
            }
        }
        // Empty input is refused here rather than being left to a reader to reject a zero-byte
        // file.
        if (total == 0) {
            error = "standard input is empty";
            return false;
        }
        return true;
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    bool unnamed_ = false;
    platform::TSignalCleanup cleanup_;
};

// The names of a list file: one a line (CR LF allowed, empty lines skipped), or NUL-separated.
bool ReadNameList(const std::string& list, bool null_separated, std::vector<std::string>& names,
                  std::string& error) {
    std::string text;
    if (!ReadWholeFile(list, text, error)) {
        return false;
    }
    // In NUL mode, line ends are ordinary characters, so a name may contain one.
    const char separator = null_separated ? '\0' : '\n';
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string name = text.substr(start, end - start);
        // Only line mode strips a trailing CR. For "a\r\n\r\nb\r\n", the names are "a" and "b",
        // and the empty middle line is skipped.
        if (!null_separated && !name.empty() && name.back() == '\r') {
            name.pop_back();
        }
        if (!name.empty()) {
            names.push_back(std::move(name));
        }
        // Skips the separator. Text without a final separator still gives its last name, because
        // `end` is then the text's size.
        start = end + 1;
    }
    return true;
}

// Copies the finished document to standard output; false when stdout refused it.
bool CopyToStdout(const fs::path& path) {
    // The whole copy counts as failed if any fwrite is short, the file cannot be read, or the
    // final flush fails. With SIGPIPE ignored in RunConvert, a closed pipe shows up here as a
    // failed write instead of ending the process.
    FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr) {
        return false;
    }
    char buffer[1 << 16];
    size_t got = 0;
    bool ok = true;
    while (ok && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        ok = std::fwrite(buffer, 1, got, stdout) == got;
    }
    ok = ok && std::ferror(file) == 0;
    std::fclose(file);
    return std::fflush(stdout) == 0 && ok;
}

}  // namespace

// Options are checked first, then the output, then standard input, and only then are pages read.
// Every early failure returns through `fail` before any file is created.
int RunConvert(const ConvertOptions& options, RunReport* report) {
    RunReport unreported;
    // `run` is the caller's report or a local one, so the rest of the code records without
    // checking which. It is cleared, then the options are copied in.
    RunReport& run = report != nullptr ? *report : unreported;
    run = RunReport{};
    run.options = options;
    // Says why the run stops, on stderr and in the report.
    const auto fail = [&run](int status, const std::string& message) {
        fmt::print(stderr, "vellumex-cli: {}\n", message);
        run.problems.push_back({"error", message, "", status});
        run.exit_status = status;
        return status;
    };
    const bool to_stdout = options.output == "-";
    const fs::path output(options.output);
    // An explicit "ps" wins. With no format given, output to standard output gives PDF; otherwise
    // the lowercased extension decides, so "OUT.EPS" gives PostScript. Any other format value
    // gives PDF.
    int format = batch::kFormatPdf;
    if (options.format == "ps") {
        format = batch::kFormatPostScript;
    } else if (options.format.empty() && !to_stdout) {
        std::string ext = output.extension().string();
        for (char& c : ext) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (ext == ".ps" || ext == ".eps") {
            format = batch::kFormatPostScript;
        }
    }
    const bool pdf = format == batch::kFormatPdf;
    // The report holds the format actually used, not the option as typed.
    run.options.format = pdf ? "pdf" : "ps";
    if (options.pdfa && !pdf) {
        return fail(kExitUsage, "--pdfa is for PDF output only");
    }

    std::string error;
    // Each later parse is skipped once an earlier one gave nothing, so `error` keeps the first
    // message. `paper` and `selection` are dereferenced below only after `error` is found empty.
    const std::optional<PaperChoice> paper = ParsePaper(options.page_size, error);
    const std::optional<PageSelection> selection =
        paper ? ParsePages(options.pages, error) : std::nullopt;
    // The option and the SOURCE_DATE_EPOCH variable both go to DocumentDate. The tests show the
    // option winning when both are set.
    const std::optional<std::tm> date =
        selection ? DocumentDate(options.creation_date, std::getenv("SOURCE_DATE_EPOCH"), error)
                  : std::nullopt;
    if (!error.empty()) {
        return fail(kExitUsage, error);
    }
    batch::PageOptions page_options;
    page_options.format = format;
    page_options.paper = *paper;
    page_options.selection = *selection;
    // Any value other than "shrink" or "fill" places the image with kInto.
    page_options.fit = options.fit == "shrink" ? Fit::kShrink
                       : options.fit == "fill" ? Fit::kFill
                                               : Fit::kInto;
    page_options.center = options.center;
    page_options.auto_orient = options.auto_orient;
    page_options.rotate = options.rotate;
    page_options.passthrough = options.passthrough;
    // kNamed is the default; "auto" and "flate" replace it with their own coding below.
    page_options.coding = batch::Coding::kNamed;
    batch::PageCompression& compression = page_options.compression;
    if (options.compression == "auto") {
        page_options.coding = batch::Coding::kAuto;
    } else if (options.compression == "rle") {
        compression = batch::CompressionForIndex(0);
    } else if (options.compression == "g3") {
        compression = batch::CompressionForIndex(1);
    } else if (options.compression == "g4") {
        compression = batch::CompressionForIndex(2);
    } else if (options.compression == "jpeg") {
        compression = batch::CompressionForIndex(3);
    } else if (options.compression == "lzw" && !pdf) {
        compression.ps = psLzw;
    } else if (options.compression == "jbig2") {
        compression = batch::CompressionForIndex(4);
    } else if (options.compression == "lzw" || options.compression == "none" ||
               options.compression == "flate") {
        // Uncompressed, Flate and this LZW path exist only for PDF, so PostScript output with them
        // is a usage error (status 2).
        if (!pdf) {
            return fail(kExitUsage, fmt::format("--compression {} is for PDF output only",
                                                options.compression));
        }
        if (options.compression == "flate") {
            page_options.coding = batch::Coding::kFlate;
        } else {
            compression.pdf = options.compression == "lzw" ? pdfLzw : pdfUncompressed;
        }
    } else {
        return fail(kExitUsage, fmt::format("unknown compression '{}'", options.compression));
    }

    // Every input: the names given, then those of the list file.
    std::vector<std::string> inputs = options.inputs;
    // Names from the list file are appended after those on the command line, keeping that order in
    // the document.
    if (!options.from_file.empty() &&
        !ReadNameList(options.from_file, options.null_separated, inputs, error)) {
        return fail(kExitFailed, fmt::format("--from-file {}", error));
    }
    if (inputs.empty()) {
        return fail(kExitUsage, "no images to convert");
    }
    // A list read from "-" also uses up standard input, so it cannot be paired with an input "-".
    const auto stdin_inputs = std::count(inputs.begin(), inputs.end(), "-");
    if (stdin_inputs > 1 || (stdin_inputs == 1 && options.from_file == "-")) {
        return fail(kExitUsage, "standard input can be read only once");
    }

    // The output is checked before standard input is read, so a bad output name does not consume
    // the piped data.
    if (!to_stdout) {
        if (const std::string problem = OutputProblem(output); !problem.empty()) {
            return fail(kExitFailed, problem);
        }
        for (const std::string& input : inputs) {
            // Downloads, scanner entries and standard input have no file on disk to compare with
            // the output.
            if (input != "-" && !IsHttpName(input) && !IsScanEntry(input) &&
                SameFile(input, output)) {
                return fail(kExitUsage, input + ": the output would overwrite this input");
            }
        }
    }
    StdinCopy stdin_copy;
    // The copy lives until RunConvert returns, so its path stays valid through every page read.
    if (stdin_inputs == 1 && !stdin_copy.Take(options.max_input, error)) {
        return fail(kExitFailed, error);
    }
    // Names as the messages show them; names as they are read.
    std::vector<std::string> shown = inputs;
    for (std::string& input : inputs) {
        if (input == "-") {
            input = stdin_copy.Path();
        }
    }
    for (std::string& name : shown) {
        if (std::string device; IsScanEntry(name, &device)) {
            name = ScanEntryName(device);
        } else if (name == "-") {
            name = "(standard input)";
        }
    }
    // One report entry per input, in order: TerminalProgress indexes `run.inputs` by file
    // position.
    for (const std::string& name : shown) {
        run.inputs.push_back({name, {}, {}});
    }

    TVxBitmap image;
    TImageIO io(&image);
    TIOParams& params = io.Params();
    // A cap of 0 keeps the library's default limits.
    if (options.max_pixels > 0) {
        params.Limits = ImageLimits::WithMaxPixels(options.max_pixels);
    }
    // The --max-input cap also bounds each download.
    io.HttpMaxDownloadBytes = options.max_input;
    params.JpegQuality = options.jpeg_quality;
    params.JpegLeanPages = true;  // baseline pages, optimised tables, no copied markers
    params.BmpReadAlpha = options.bmp_alpha;
    params.PdfTitle = options.title;
    params.PdfAuthor = options.author;
    params.PdfSubject = options.subject;
    params.PdfKeywords = options.keywords;
    params.PdfCreator = options.creator;
    params.PdfProducer = options.producer;
    params.PdfA = options.pdfa;
    if (!options.title.empty()) {
        params.PsTitle = options.title;
    }
    if (date) {
        // The date is captured by value, so the clock outlives the local `date`.
        io.DocumentClock = [date] { return *date; };
    }
    // The record's page size: the PostScript header's bounding box (pages of another size say
    // their own), and the fallback of the PDF writer.
    const int header_width = paper->image_size ? 595 : static_cast<int>(std::lround(paper->width));
    const int header_height =
        paper->image_size ? 842 : static_cast<int>(std::lround(paper->height));
    params.PdfPageWidth = params.PsPageWidth = header_width;
    params.PdfPageHeight = params.PsPageHeight = header_height;

    // The bar is drawn only on a terminal, without --quiet, and not while the document goes to
    // standard output.
    TerminalProgress progress(shown, !options.quiet && !to_stdout && isatty(STDERR_FILENO) == 1);
    progress.SetIo(&io);
    progress.SetReport(&run);
    // Installs the handlers that remove registered temporary files on a terminating signal.
    // SIGPIPE is ignored only for standard output, so a closed reader makes the write fail instead
    // of ending the process.
    platform::InstallCleanupSignalHandlers();
    if (to_stdout) {
        std::signal(SIGPIPE, SIG_IGN);
    }
    int pages = 0;
    // For standard output, the document is built under a fixed name in the temporary folder and
    // copied out only once it is complete.
    const fs::path target =
        to_stdout ? fs::path(platform::TempDirectory()) / "vellumex-stdout" : output;
    try {
        // The document is written to the temporary name, and only Commit moves it to `target`.
        // Anything thrown before Commit leaves the existing output untouched.
        batch::PendingOutput temporary(target.string());
        if (pdf) {
            io.CreatePdfDocument(temporary.TemporaryName());
        } else {
            io.CreatePsDocument(temporary.TemporaryName());
        }
        // Scanner entries of the list give the pages the device feeds.
        const auto scan = [&](int index, const std::string& entry, batch::PageLoop& loop) {
            std::string device;
            if (!IsScanEntry(entry, &device)) {
                return false;
            }
            const std::string problem =
                ScanPages(io, device, [&] { loop.AddLoadedImage(index, entry); });
            if (!problem.empty()) {
                progress.FileProblem(index, entry, problem, false);
            }
            progress.FileDone(index, entry, !problem.empty());
            return true;
        };
        // The number of pages written, across all inputs.
        pages = batch::RunPages(io, page_options, inputs, &progress, scan);

        // Neither close nor Commit runs, so no output file appears.
        if (pages == 0) {
            // No page, no document: an existing output keeps its bytes.
            io.AbandonDocuments();
        } else {
            if (pdf) {
                io.ClosePdfDocument();
            } else {
                io.ClosePsDocument();
            }
            ReportOutput written{options.output, 0, pages, ""};
            // The size and SHA-256 are read back from the finished temporary file before it is
            // moved or copied, so the report describes the bytes delivered.
            if (!FileDigest(temporary.TemporaryName(), written.sha256, written.bytes)) {
                throw std::runtime_error("cannot read back the document");
            }
            run.output = written;
            // Standard output gets a copy; a file output is renamed into place.
            if (to_stdout) {
                if (!CopyToStdout(temporary.TemporaryName())) {
                    throw std::runtime_error(
                        fmt::format("cannot write to standard output ({})", std::strerror(errno)));
                }
            } else {
                temporary.Commit();
            }
        }
    } catch (const std::exception& e) {
        // The partial document goes with its temporary file; completing it would be wasted work.
        io.AbandonDocuments();
        progress.Finish();
        // The report then says that no document exists, even if its size was already recorded.
        run.output.reset();
        return fail(kExitFailed, fmt::format("{} (nothing written to {})", e.what(),
                                             to_stdout ? "standard output" : output.string()));
    }
    progress.Finish();

    // Printed only after the bar is finished, so warnings do not mix with its redraws.
    for (const std::string& note : progress.Notes()) {
        fmt::print(stderr, "vellumex-cli: warning: {}\n", note);
    }
    for (const std::string& warning : progress.Warnings()) {
        fmt::print(stderr, "vellumex-cli: warning: {}\n", warning);
    }
    // A run that produced no page fails with status 1, even when its problems were only warnings.
    if (pages == 0) {
        return fail(kExitFailed, fmt::format("no input gave a page; nothing written to {}",
                                             to_stdout ? "standard output" : output.string()));
    }
    if (!options.quiet) {
        fmt::print(stderr, "vellumex-cli: wrote {} page{} to {}\n", pages, pages == 1 ? "" : "s",
                   to_stdout ? "standard output" : output.string());
    }
    // Status 3 when any file gave a warning or a note. Run notes are not counted, so they leave
    // the status at 0.
    run.exit_status = progress.Warnings().empty() && progress.Notes().empty() ? 0 : kExitWarnings;
    return run.exit_status;
}

}  // namespace vx::cli
