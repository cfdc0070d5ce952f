// `vellumex-cli batch JOBS`: many documents in one run, one job a line.
//
// A job is one JSON object on one line:
//   {"inputs": ["a.tif", "b.jpg"], "output": "out.pdf", "options": {"compression": "g4"}}
// "inputs" (names of image files, at least one) and "output" (the document; not "-") are
// required; "options" may hold any of convert's options by their report names (page_size,
// compression, pdfa, ...), with the values convert's command line takes. Empty lines are
// skipped. Each job runs as `convert` does, on its own: a document written under a temporary
// name and renamed when complete, nothing left behind when it fails, nothing carried over from
// the job before. A job that cannot be read or run gets a report line with exit status 2 and
// does not stop the others.
#include <fmt/core.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/cli/commands.h"
#include "app/cli/run_report.h"

namespace vx::cli {
namespace {

using Json = nlohmann::json;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitWarnings = 3;

// Why the job's options cannot be used; empty when they can.
std::string ApplyOption(const std::string& key, const Json& value, ConvertOptions& o) {
    struct Text {
        const char* key;
        std::string ConvertOptions::*field;
        std::vector<const char*> allowed;  // empty: any text
    };
    const Text texts[] = {
        {"format", &ConvertOptions::format, {"pdf", "ps"}},
        {"page_size", &ConvertOptions::page_size, {}},
        {"compression", &ConvertOptions::compression, {}},
        {"pages", &ConvertOptions::pages, {}},
        {"fit", &ConvertOptions::fit, {"into", "shrink", "fill"}},
        {"creation_date", &ConvertOptions::creation_date, {}},
        {"title", &ConvertOptions::title, {}},
        {"author", &ConvertOptions::author, {}},
        {"subject", &ConvertOptions::subject, {}},
        {"keywords", &ConvertOptions::keywords, {}},
        {"creator", &ConvertOptions::creator, {}},
        {"producer", &ConvertOptions::producer, {}},
    };
    for (const Text& t : texts) {
        if (key != t.key) {
            continue;
        }
        if (!value.is_string()) {
            return key + " must be a text";
        }
        const std::string text = value.get<std::string>();
        bool allowed = t.allowed.empty();
        for (const char* a : t.allowed) {
            allowed = allowed || text == a;
        }
        if (!allowed) {
            return key + ": '" + text + "' is not allowed";
        }
        o.*t.field = text;
        return {};
    }
    struct Flag {
        const char* key;
        bool ConvertOptions::*field;
    };
    const Flag flags[] = {{"passthrough", &ConvertOptions::passthrough},
                          {"auto_orient", &ConvertOptions::auto_orient},
                          {"center", &ConvertOptions::center},
                          {"pdfa", &ConvertOptions::pdfa},
                          {"bmp_alpha", &ConvertOptions::bmp_alpha}};
    for (const Flag& f : flags) {
        if (key == f.key) {
            if (!value.is_boolean()) {
                return key + " must be true or false";
            }
            o.*f.field = value.get<bool>();
            return {};
        }
    }
    if (key == "rotate" || key == "jpeg_quality" || key == "max_pixels" || key == "max_input") {
        if (!value.is_number_integer()) {
            return key + " must be a whole number";
        }
        const int64_t n = value.get<int64_t>();
        if (key == "rotate") {
            if (n != 0 && n != 90 && n != 180 && n != 270) {
                return "rotate must be 0, 90, 180 or 270";
            }
            o.rotate = static_cast<int>(n);
        } else if (key == "jpeg_quality") {
            if (n < 1 || n > 100) {
                return "jpeg_quality must be 1 to 100";
            }
            o.jpeg_quality = static_cast<int>(n);
        } else if (n < 1) {
            return key + " must be positive";
        } else if (key == "max_pixels") {
            o.max_pixels = n;
        } else {
            o.max_input = n;
        }
        return {};
    }
    return "unknown option '" + key + "'";
}

// The options of one job line; empty `error` when the line is a usable job.
ConvertOptions ParseJob(const std::string& line, std::string& error) {
    ConvertOptions o;
    o.quiet = true;
    const Json job = Json::parse(line, nullptr, false);
    if (job.is_discarded() || !job.is_object()) {
        error = "the line is not a JSON object";
        return o;
    }
    for (const auto& [key, value] : job.items()) {
        if (key != "inputs" && key != "output" && key != "options") {
            error = "unknown field '" + key + "' (inputs, output, options)";
            return o;
        }
    }
    const auto inputs = job.find("inputs");
    if (inputs == job.end() || !inputs->is_array() || inputs->empty()) {
        error = "inputs must be a list of at least one file name";
        return o;
    }
    for (const Json& input : *inputs) {
        if (!input.is_string() || input.get<std::string>().empty() || input == "-") {
            error = "each input must be a file name (standard input is not available to jobs)";
            return o;
        }
        o.inputs.push_back(input.get<std::string>());
    }
    const auto output = job.find("output");
    if (output == job.end() || !output->is_string() || output->get<std::string>().empty() ||
        *output == "-") {
        error = "output must be a file name (standard output carries the report lines)";
        return o;
    }
    o.output = output->get<std::string>();
    if (const auto options = job.find("options"); options != job.end()) {
        if (!options->is_object()) {
            error = "options must be an object";
            return o;
        }
        for (const auto& [key, value] : options->items()) {
            if (error = ApplyOption(key, value, o); !error.empty()) {
                return o;
            }
        }
    }
    return o;
}

}  // namespace

int RunBatch(const std::string& jobs) {
    std::string text;
    if (std::string error; !ReadWholeFile(jobs, text, error)) {
        fmt::print(stderr, "vellumex-cli: {}\n", error);
        return kExitFailed;
    }

    int status = 0;
    int job = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++job;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.find_first_not_of(" \t") == std::string::npos) {
            continue;
        }
        std::string error;
        const ConvertOptions options = ParseJob(line, error);
        RunReport report;
        int job_status = 0;
        if (!error.empty()) {
            fmt::print(stderr, "vellumex-cli: job {}: {}\n", job, error);
            report.options = options;
            for (const std::string& input : options.inputs) {
                report.inputs.push_back({input, {}, {}});
            }
            report.problems.push_back({"error", error, "", kExitUsage});
            report.exit_status = job_status = kExitUsage;
        } else {
            job_status = RunConvert(options, &report);
        }
        fmt::print("{}\n", ReportJson(report, true, job));
        std::fflush(stdout);
        if (job_status == kExitWarnings && status == 0) {
            status = kExitWarnings;
        } else if (job_status != 0 && job_status != kExitWarnings) {
            status = kExitFailed;
        }
    }
    return status;
}

}  // namespace vx::cli
