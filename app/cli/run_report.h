#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/batch/batch_run.h"
#include "app/cli/commands.h"

// The machine-readable account of one conversion run (`--report`, and each line of `batch`).
namespace vx::cli {

// A warning or error, as shown to people, with the reader's own words where a reader spoke.
struct ReportProblem {
    std::string severity;   // "error", "warning" or "note"
    std::string message;    // the text on standard error, without the program's prefix
    std::string diagnosis;  // what the reader said; empty when no reader was involved
    int exit_status = 0;    // what it makes the run's exit status at least (0, 1, 2 or 3)
};

struct ReportPage {
    batch::PageFacts facts;
    std::string compression;  // a copy: facts.compression points at a static name
};

struct ReportInput {
    std::string name;  // as given (standard input and scanners by their shown names)
    std::vector<ReportPage> pages;
    std::vector<ReportProblem> problems;
};

struct ReportOutput {
    std::string path;  // as given; "-" for standard output
    int64_t bytes = 0;
    int pages = 0;
    std::string sha256;  // lower-case hexadecimal
};

struct RunReport {
    ConvertOptions options;  // the options in force (the format resolved)
    std::vector<ReportInput> inputs;
    std::vector<ReportProblem> problems;  // about the run as a whole
    std::optional<ReportOutput> output;   // none when no document was written
    int exit_status = 0;
};

// The report as one JSON document: compact on one line with `one_line`, else indented. `job`
// (from 1) is added for the lines of a batch run.
std::string ReportJson(const RunReport& report, bool one_line, int job = 0);

// Writes `json` and a line feed to `path` ("-": standard output), through a temporary file
// renamed into place; false with `error` set when that fails.
bool WriteReport(const std::string& path, const std::string& json, std::string& error);

// The SHA-256 and size of a file; false when it cannot be read.
bool FileDigest(const std::string& path, std::string& sha256, int64_t& bytes);

}  // namespace vx::cli
