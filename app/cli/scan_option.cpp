#include "app/cli/scan_option.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "acquire/twain/twain_params.h"

namespace vx::cli {
namespace {

// No argument can hold a zero byte, so no file name can look like a scanner entry.
const std::string kScanPrefix("\0scan:", 6);

// Forwards a segment's progress with its indices moved to their place in the whole list.
class SegmentProgress final : public batch::BatchProgress {
public:
    SegmentProgress(batch::BatchProgress* target, int offset) : target_(target), offset_(offset) {}
    void Start(int) override {}
    void Step() override { target_->Step(); }
    void FileDone(int index, const std::string& name, bool aborted) override {
        target_->FileDone(index + offset_, name, aborted);
    }
    void PageNote(int index, const std::string& name, const std::string& note) override {
        target_->PageNote(index + offset_, name, note);
    }
    void FileProblem(int index, const std::string& name, const std::string& problem,
                     bool added) override {
        target_->FileProblem(index + offset_, name, problem, added);
    }

private:
    batch::BatchProgress* target_;
    int offset_;
};

int ListScanners() {
    TImageIO io;
    const std::vector<twain::TW_IDENTITY>& sources = io.TWainParams().SourceList();
    if (sources.empty()) {
        fmt::print(stderr, "vellumex-cli: no scanner found\n");
        return 1;
    }
    for (const twain::TW_IDENTITY& source : sources) {
        fmt::print("{}\t{} {}\n", source.ProductName, source.Manufacturer, source.ProductFamily);
    }
    return 0;
}

}  // namespace

std::optional<int> PrepareScanArguments(int argc, char** argv, std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--list-scanners") {
            return ListScanners();
        }
        if (arg.rfind("--scan=", 0) == 0) {
            out.push_back(kScanPrefix + arg.substr(7));
            continue;
        }
        if (arg == "--scan") {
            std::string device;
            if (i + 1 < argc) {
                const std::string next = argv[i + 1];
                std::error_code error;
                if (!next.empty() && next[0] != '-' && !std::filesystem::exists(next, error)) {
                    device = next;
                    ++i;
                }
            }
            out.push_back(kScanPrefix + device);
            continue;
        }
        out.push_back(arg);
    }
    args.assign(out.rbegin(), out.rend());
    return std::nullopt;
}

bool IsScanEntry(const std::string& input, std::string* device) {
    if (input.rfind(kScanPrefix, 0) != 0) {
        return false;
    }
    if (device != nullptr) {
        *device = input.substr(kScanPrefix.size());
    }
    return true;
}

int RunBatchWithScans(TImageIO& io, int format, batch::PageCompression compression,
                      const std::vector<std::string>& inputs, batch::BatchProgress* progress) {
    if (std::none_of(inputs.begin(), inputs.end(),
                     [](const std::string& input) { return IsScanEntry(input); })) {
        return batch::RunBatch(io, format, compression, inputs, progress);
    }
    if (progress != nullptr) {
        progress->Start(static_cast<int>(inputs.size()));
    }
    int pages = 0;
    size_t i = 0;
    while (i < inputs.size()) {
        std::string device;
        if (!IsScanEntry(inputs[i], &device)) {
            size_t end = i;
            while (end < inputs.size() && !IsScanEntry(inputs[end])) {
                ++end;
            }
            const std::vector<std::string> files(inputs.begin() + static_cast<ptrdiff_t>(i),
                                                 inputs.begin() + static_cast<ptrdiff_t>(end));
            SegmentProgress segment(progress, static_cast<int>(i));
            pages += batch::RunBatch(io, format, compression, files,
                                     progress != nullptr ? &segment : nullptr);
            i = end;
            continue;
        }
        if (progress != nullptr) {
            progress->Step();
        }
        const std::string name = "scanner " + (device.empty() ? std::string("(default)") : device);
        TIOParams& params = io.Params();
        params.PdfCompression = compression.pdf;
        params.PsCompression = compression.ps;
        TVxTWainParams& tp = io.TWainParams();
        tp.VisibleDialog = false;
        std::string problem;
        if (!device.empty() && !tp.SelectSourceByName(device)) {
            problem = "no such scanner";
        }
        int scanned = 0;
        if (problem.empty()) {
            io.OnAcquirePage = [&](TImageIO*) {
                if (format == batch::kFormatPdf) {
                    io.AddPdfPage();
                } else {
                    io.AddPsPage();
                }
                ++scanned;
            };
            io.AcquireImage();
            io.OnAcquirePage = nullptr;
            if (scanned == 0) {
                problem = tp.LastErrorStr.empty()
                              ? std::string("no page from the scanner")
                              : "no page from the scanner (" + tp.LastErrorStr + ")";
            }
        }
        pages += scanned;
        if (progress != nullptr) {
            if (!problem.empty()) {
                progress->FileProblem(static_cast<int>(i), name, problem, false);
            }
            progress->FileDone(static_cast<int>(i), name, !problem.empty());
        }
        ++i;
    }
    return pages;
}

}  // namespace vx::cli
