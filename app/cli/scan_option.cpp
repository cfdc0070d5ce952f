/*
 * Turns scanner options into entries that the command line's image list can carry, and drives a
 * scan through the front end's TImageIO. PrepareScanArguments rewrites argv in reversed order,
 * replacing each scan option with a string that starts with a zero byte and ends with the device.
 * IsScanEntry and ScanEntryName later recognise and name those entries, and ScanPages acquires
 * pages with a per-page callback.
 */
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

// Exit status 1 when no source is found. Each source is printed as its product name, a tab, then
// manufacturer and family.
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
            // Returns at once; later arguments and any already collected are dropped.
            return ListScanners();
        }
        // "--scan=" with nothing after it gives an empty device, meaning the default scanner.
        if (arg.rfind("--scan=", 0) == 0) {
            out.push_back(kScanPrefix + arg.substr(7));
            continue;
        }
        if (arg == "--scan") {
            std::string device;
            if (i + 1 < argc) {
                const std::string next = argv[i + 1];
                std::error_code error;
                // The error_code form of exists never throws, and on an error it answers false.
                // With photo.bmp present, "--scan photo.bmp" scans the default scanner and keeps
                // photo.bmp as an input.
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

std::string ScanEntryName(const std::string& device) {
    return "scanner " + (device.empty() ? std::string("(default)") : device);
}

std::string ScanPages(TImageIO& io, const std::string& device,
                      const std::function<void()>& add_page) {
    TVxTWainParams& tp = io.TWainParams();
    tp.VisibleDialog = false;
    if (!device.empty() && !tp.SelectSourceByName(device)) {
        return "no such scanner";
    }
    int scanned = 0;
    // The callback captures locals by reference, so it is cleared right after AcquireImage and
    // does not outlive them.
    io.OnAcquirePage = [&](TImageIO*) {
        add_page();
        ++scanned;
    };
    io.AcquireImage();
    io.OnAcquirePage = nullptr;
    if (scanned > 0) {
        return {};
    }
    // The scanner's last error text, when there is one, is added in parentheses.
    return tp.LastErrorStr.empty() ? std::string("no page from the scanner")
                                   : "no page from the scanner (" + tp.LastErrorStr + ")";
}

}  // namespace vx::cli
