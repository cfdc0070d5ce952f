// `vellumex-cli convert`: the batch run without a window.
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

#include "app/batch/batch_run.h"
#include "app/cli/commands.h"
#include "frontend/format_registry.h"
#include "frontend/image_io.h"
#include "image/vx_bitmap.h"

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
    void FileDone(int index, const std::string& file_name, bool aborted) override {
        done_ = index + 1;
        if (aborted) {
            warnings_.push_back(file_name);
        }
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
    const std::vector<std::string>& Warnings() const { return warnings_; }

private:
    void Draw(int done, const std::string& name) const {
        constexpr int kWidth = 30;
        const int filled = total_ > 0 ? done * kWidth / total_ : kWidth;
        std::string shown = fs::path(name).filename().string();
        if (shown.size() > 40) {
            shown = "..." + shown.substr(shown.size() - 37);
        }
        fmt::print(stderr, "\r[{:=<{}}{: <{}}] {}/{} {: <40}", "", filled, "", kWidth - filled,
                   done, total_, shown);
        std::fflush(stderr);
    }

    const std::vector<std::string>& files_;
    bool enabled_;
    int total_ = 0;
    int done_ = 0;
    std::vector<std::string> warnings_;
};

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
    }
    ~TemporaryOutput() {
        if (!path_.empty()) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;

    const fs::path& Path() const { return path_; }
    void CommitTo(const fs::path& output) {
        fs::rename(path_, output);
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

    for (const std::string& input : options.inputs) {
        if (!IsHttpName(input) && SameFile(input, output)) {
            fmt::print(stderr, "vellumex-cli: {}: the output would overwrite this input\n", input);
            return kExitUsage;
        }
    }

    TVxBitmap image;
    TImageIO io(&image);
    TIOParams& params = io.Params();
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

    std::vector<std::string> unsupported;
    for (const std::string& input : options.inputs) {
        if (!IsHttpName(input) &&
            FormatRegistry::Instance().FindByExtension(ExtractFileExt(input)) == nullptr) {
            unsupported.push_back(input);
        }
    }

    TerminalProgress progress(options.inputs, !options.quiet && isatty(STDERR_FILENO) == 1);
    try {
        TemporaryOutput temporary(output);
        batch::OpenOutputDocument(io, format, page_size_index, temporary.Path().string());
        batch::BlankImage(image, Bgr24{255, 255, 255});
        batch::RunBatch(io, format, compression, options.inputs, &progress);
        batch::CloseOutputDocument(io, format);
        temporary.CommitTo(output);
    } catch (const std::exception& e) {
        // The partial document goes with its temporary file; completing it would be wasted work.
        io.AbandonDocuments();
        progress.Finish();
        fmt::print(stderr, "vellumex-cli: {} (nothing written to {})\n", e.what(), output.string());
        return kExitFailed;
    }

    for (const std::string& name : unsupported) {
        fmt::print(stderr,
                   "vellumex-cli: warning: {}: not a supported image format; its page repeats "
                   "the previous image\n",
                   name);
    }
    for (const std::string& name : progress.Warnings()) {
        fmt::print(stderr, "vellumex-cli: warning: {}: the image could not be read completely\n",
                   name);
    }
    if (!options.quiet) {
        fmt::print(stderr, "vellumex-cli: wrote {} page{} to {}\n", options.inputs.size(),
                   options.inputs.size() == 1 ? "" : "s", output.string());
    }
    return unsupported.empty() && progress.Warnings().empty() ? 0 : kExitWarnings;
}

}  // namespace vx::cli
