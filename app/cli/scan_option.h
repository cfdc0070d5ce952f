#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/batch/batch_run.h"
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

// The batch run of the image list, where a scanner entry adds the page (every page of a feeder
// batch) the scanner gives at that point. A scanner that gives nothing is reported through the
// progress's FileProblem. Answers the number of pages added.
int RunBatchWithScans(TImageIO& io, int format, batch::PageCompression compression,
                      const std::vector<std::string>& inputs, batch::BatchProgress* progress);

}  // namespace vx::cli
