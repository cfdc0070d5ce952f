#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frontend/image_io.h"

namespace vx::cli {

// Prepares the arguments for parsing (in the reversed order the parser takes them, without the
// program name): each `--scan [DEVICE]` becomes an entry of the image list at its place, and
// `--list-scanners` prints the scanners and answers the exit status (nothing else runs then).
// The argument after --scan is the device unless it starts with "-" or names an existing file;
// `--scan=DEVICE` always names one.
std::optional<int> PrepareScanArguments(int argc, char** argv, std::vector<std::string>& args);

// True when `input` is a scanner entry of the image list; `device` is empty for the default.
bool IsScanEntry(const std::string& input, std::string* device = nullptr);

// The name a scanner entry shows in messages.
std::string ScanEntryName(const std::string& device);

// Scans from `device` (the default scanner when empty) without showing its dialog, calling
// `add_page` with each page (every sheet of a feeder) in the front end's image. Answers what to
// report when no page came, else an empty text.
std::string ScanPages(TImageIO& io, const std::string& device,
                      const std::function<void()>& add_page);

}  // namespace vx::cli
