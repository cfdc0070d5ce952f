// `vellumex-cli convert`: the batch run without a window.
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/batch/batch_run.h"
#include "app/cli/commands.h"
#include "app/cli/scan_option.h"
#include "frontend/format_registry.h"
#include "frontend/image_io.h"
#include "image/vx_bitmap.h"
#include "io/checked_size.h"
#include "io/limits.h"

namespace vx::cli {
namespace {

namespace fs = std::filesystem;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitWarnings = 3;

bool IsHttpName(const std::string& name) {
    return name.starts_with("http://") || name.starts_with("https://");
}

// A progress bar on stderr for terminals: files done of total and the current name.
class TerminalProgress final : public batch::BatchProgress {
public:
    TerminalProgress(const std::vector<std::string>& files, bool enabled)
        : files_(files), enabled_(enabled) {}

    void Start(int file_count) override { total_ = file_count; }
    void Step() override {
        if (enabled_) {
            Draw(done_, files_[static_cast<size_t>(done_)]);
        }
    }
    void FileProblem(int, const std::string& file_name, const std::string& problem,
                     bool page_added) override {
        // A failed download and a refusal over the pixel cap say more than the reader's problem.
        std::string what = problem;
        if (IsHttpName(file_name) && io_ != nullptr && !io_->HttpError.empty()) {
            what = io_->HttpError;
        } else if (!page_added && OverPixelCap()) {
            what = fmt::format("the image has {} x {} pixels, over the cap of {} pixels; {}",
                               params_->Width, params_->Height, params_->Limits.max_pixels,
                               kMaxPixelsHint);
        }
        warnings_.push_back(
            fmt::format("{}: {}{}", file_name, what, page_added ? "" : "; no page for it"));
    }
    void FileDone(int index, const std::string&, bool) override {
        done_ = index + 1;
        if (enabled_ && done_ == total_) {
            Draw(done_, "");
            std::fputc('\n', stderr);
        }
    }
    void Finish() const {
        if (enabled_ && done_ < total_) {
            std::fputc('\n', stderr);
        }
    }
    void PageNote(int /*index*/, const std::string& file_name, const std::string& note) override {
        notes_.push_back(file_name + ": " + note);
    }
    const std::vector<std::string>& Warnings() const { return warnings_; }
    const std::vector<std::string>& Notes() const { return notes_; }
    // The component doing the loads, to tell a refusal over the pixel cap or a failed download
    // from other failures.
    void SetIo(const TImageIO* io) {
        io_ = io;
        params_ = &io->Params();
    }

private:
    // One line that fits the terminal: "[====    ] 3/10 name", the bar and the name sharing what
    // the counts leave (a line that wraps would repeat on every redraw).
    void Draw(int done, const std::string& name) const {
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
        if (static_cast<int>(shown.size()) > name_room) {
            shown = name_room > 3
                        ? "..." + shown.substr(shown.size() - static_cast<size_t>(name_room - 3))
                        : "";
        }
        const int filled = total_ > 0 ? done * bar / total_ : bar;
        fmt::print(stderr, "\r[{:=<{}}{: <{}}]{}{: <{}}", "", filled, "", bar - filled, counts,
                   shown, name_room);
        std::fflush(stderr);
    }

    const std::vector<std::string>& files_;
    bool enabled_;
    int total_ = 0;
    int done_ = 0;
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
};

// The temporary output for the signal handler: a fixed buffer (the handler may not allocate)
// and a flag that says whether it holds a name.
char g_temporary_name[4096];
volatile std::sig_atomic_t g_temporary_set = 0;

// SIGINT, SIGTERM and SIGHUP: the partial document goes, then the program ends with 128 + the
// signal's number. The spool and the container's temporary files were unlinked when they were
// opened, so they vanish with the process.
extern "C" void RemoveTemporaryAndExit(int signal_number) {
    if (g_temporary_set != 0) {
        unlink(g_temporary_name);
    }
    _exit(128 + signal_number);
}

void InstallSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = RemoveTemporaryAndExit;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&action.sa_mask, signal_number);
    }
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal_number, &action, nullptr);
    }
}

void SetSignalTemporary(const std::string& name) {
    g_temporary_set = 0;
    if (name.empty() || name.size() >= sizeof g_temporary_name) {
        return;
    }
    std::memcpy(g_temporary_name, name.c_str(), name.size() + 1);
    g_temporary_set = 1;
}

// Why the document cannot be written under `output`, checked before any page is read; empty
// when nothing stands in the way.
std::string OutputProblem(const fs::path& output) {
    if (output.empty()) {
        return "the output name is empty";
    }
    std::error_code error;
    if (fs::is_directory(output, error)) {
        return output.string() + ": is a directory";
    }
    const fs::path dir = output.has_parent_path() ? output.parent_path() : fs::path(".");
    if (!fs::exists(dir, error)) {
        return dir.string() + ": no such folder";
    }
    if (!fs::is_directory(dir, error)) {
        return dir.string() + ": is not a folder";
    }
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        return dir.string() + ": cannot write in this folder (" + std::strerror(errno) + ")";
    }
    return {};
}

// A uniquely named file beside `output` that the document is written to before it is renamed
// into place, so that an existing file is never left half-overwritten.
class TemporaryOutput {
public:
    explicit TemporaryOutput(const fs::path& output) {
        const fs::path dir = output.has_parent_path() ? output.parent_path() : fs::path(".");
        std::string pattern = (dir / ("." + output.filename().string() + ".XXXXXX")).string();
        const int fd = mkstemp(pattern.data());
        if (fd < 0) {
            throw std::system_error(errno, std::generic_category(),
                                    "Cannot create file \"" + output.string() + "\"");
        }
        // mkstemp makes the file private; give it the permissions a new file normally gets.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        close(fd);
        path_ = pattern;
        SetSignalTemporary(pattern);
    }
    ~TemporaryOutput() {
        if (!path_.empty()) {
            SetSignalTemporary({});
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;

    const fs::path& Path() const { return path_; }
    void CommitTo(const fs::path& output) {
        fs::rename(path_, output);
        SetSignalTemporary({});
        path_.clear();
    }

private:
    fs::path path_;
};

bool SameFile(const fs::path& a, const fs::path& b) {
    std::error_code error;
    if (fs::equivalent(a, b, error)) {
        return true;
    }
    return fs::weakly_canonical(a, error) == fs::weakly_canonical(b, error);
}

}  // namespace

int RunConvert(const ConvertOptions& options) {
    const fs::path output(options.output);
    int format = batch::kFormatPdf;
    if (options.format == "ps") {
        format = batch::kFormatPostScript;
    } else if (options.format.empty()) {
        std::string ext = output.extension().string();
        for (char& c : ext) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (ext == ".ps" || ext == ".eps") {
            format = batch::kFormatPostScript;
        }
    }

    int page_size_index = -1;
    for (size_t i = 0; i < batch::kPageSizes.size(); ++i) {
        std::string name = batch::kPageSizes[i].name;
        std::string wanted = options.page_size;
        for (auto* text : {&name, &wanted}) {
            for (char& c : *text) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        }
        if (name == wanted) {
            page_size_index = static_cast<int>(i);
        }
    }
    if (page_size_index < 0) {
        fmt::print(stderr, "vellumex-cli: unknown page size '{}'\n", options.page_size);
        return kExitUsage;
    }

    batch::PageCompression compression;
    if (options.compression == "rle") {
        compression = batch::CompressionForIndex(0);
    } else if (options.compression == "g3") {
        compression = batch::CompressionForIndex(1);
    } else if (options.compression == "g4") {
        compression = batch::CompressionForIndex(2);
    } else if (options.compression == "jpeg") {
        compression = batch::CompressionForIndex(3);
    } else if (options.compression == "lzw" || options.compression == "none") {
        if (format != batch::kFormatPdf) {
            fmt::print(stderr, "vellumex-cli: --compression {} is for PDF output only\n",
                       options.compression);
            return kExitUsage;
        }
        compression.pdf = options.compression == "lzw" ? pdfLzw : pdfUncompressed;
    } else {
        fmt::print(stderr, "vellumex-cli: unknown compression '{}'\n", options.compression);
        return kExitUsage;
    }

    if (const std::string problem = OutputProblem(output); !problem.empty()) {
        fmt::print(stderr, "vellumex-cli: {}\n", problem);
        return kExitFailed;
    }
    for (const std::string& input : options.inputs) {
        if (!IsHttpName(input) && !IsScanEntry(input) && SameFile(input, output)) {
            fmt::print(stderr, "vellumex-cli: {}: the output would overwrite this input\n", input);
            return kExitUsage;
        }
    }

    TVxBitmap image;
    TImageIO io(&image);
    TIOParams& params = io.Params();
    if (options.max_pixels > 0) {
        params.Limits = ImageLimits::WithMaxPixels(options.max_pixels);
    }
    params.JpegQuality = options.jpeg_quality;
    params.BmpReadAlpha = options.bmp_alpha;
    params.PdfTitle = options.title;
    params.PdfAuthor = options.author;
    params.PdfSubject = options.subject;
    params.PdfKeywords = options.keywords;
    params.PdfCreator = options.creator;
    params.PdfProducer = options.producer;
    if (!options.title.empty()) {
        params.PsTitle = options.title;
    }

    TerminalProgress progress(options.inputs, !options.quiet && isatty(STDERR_FILENO) == 1);
    progress.SetIo(&io);
    InstallSignalHandlers();
    int pages = 0;
    try {
        TemporaryOutput temporary(output);
        batch::OpenOutputDocument(io, format, page_size_index, temporary.Path().string());
        batch::BlankImage(image, Bgr24{255, 255, 255});
        pages = RunBatchWithScans(io, format, compression, options.inputs, &progress);
        batch::CloseOutputDocument(io, format);
        temporary.CommitTo(output);
    } catch (const std::exception& e) {
        // The partial document goes with its temporary file; completing it would be wasted work.
        io.AbandonDocuments();
        progress.Finish();
        fmt::print(stderr, "vellumex-cli: {} (nothing written to {})\n", e.what(), output.string());
        return kExitFailed;
    }

    for (const std::string& note : progress.Notes()) {
        fmt::print(stderr, "vellumex-cli: warning: {}\n", note);
    }
    for (const std::string& warning : progress.Warnings()) {
        fmt::print(stderr, "vellumex-cli: warning: {}\n", warning);
    }
    if (!options.quiet) {
        fmt::print(stderr, "vellumex-cli: wrote {} page{} to {}\n", pages, pages == 1 ? "" : "s",
                   output.string());
    }
    return progress.Warnings().empty() && progress.Notes().empty() ? 0 : kExitWarnings;
}

}  // namespace vx::cli
