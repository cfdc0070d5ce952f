/*
 * Builds the JSON account of one run, writes it out and digests files. ReportJson turns a
 * RunReport into an ordered JSON document: options, output or null, each input with its pages and
 * problems, then the run's problems and exit status. Because ordered_json is used, keys appear in
 * insertion order. WriteReport sends that text either to standard output or to a
 * batch::PendingOutput temporary, which is committed only after the write and the close both
 * succeed. FileDigest reads any file in 64 KiB blocks to give its SHA-256 and byte count.
 */
#include "app/cli/run_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>

#include "app/batch/pending_output.h"
#include "io/sha256.h"

namespace vx::cli {
namespace {

using Json = nlohmann::ordered_json;

// Every problem gets all four keys. An empty diagnosis stays an empty string and is not dropped.
Json ProblemJson(const ReportProblem& problem) {
    return Json{{"severity", problem.severity},
                {"message", problem.message},
                {"diagnosis", problem.diagnosis},
                {"exit_status", problem.exit_status}};
}

Json ProblemsJson(const std::vector<ReportProblem>& problems) {
    // Starting from Json::array() makes an input with no problems dump as [] instead of null.
    Json list = Json::array();
    for (const ReportProblem& problem : problems) {
        list.push_back(ProblemJson(problem));
    }
    return list;
}

Json OptionsJson(const ConvertOptions& o) {
    return Json{{"format", o.format},
                {"page_size", o.page_size},
                {"compression", o.compression},
                {"passthrough", o.passthrough},
                {"pages", o.pages},
                {"auto_orient", o.auto_orient},
                {"rotate", o.rotate},
                {"fit", o.fit},
                {"center", o.center},
                {"creation_date", o.creation_date},
                {"jpeg_quality", o.jpeg_quality},
                {"pdfa", o.pdfa},
                {"title", o.title},
                {"author", o.author},
                {"subject", o.subject},
                {"keywords", o.keywords},
                {"creator", o.creator},
                {"producer", o.producer},
                {"bmp_alpha", o.bmp_alpha},
                {"max_pixels", o.max_pixels},
                {"max_input", o.max_input}};
}

}  // namespace

std::string ReportJson(const RunReport& report, bool one_line, int job) {
    Json doc;
    // Only batch lines pass job > 0, so a single run's report has no "job" key. When present, it
    // is the first key because it is inserted first.
    if (job > 0) {
        doc["job"] = job;
    }
    doc["program"] = "vellumex-cli";
    doc["version"] = VX_VERSION;
    doc["options"] = OptionsJson(report.options);
    // A run that wrote no document still carries the key, with null.
    if (report.output) {
        doc["output"] = Json{{"path", report.output->path},
                             {"bytes", report.output->bytes},
                             {"pages", report.output->pages},
                             {"sha256", report.output->sha256}};
    } else {
        doc["output"] = nullptr;
    }
    Json inputs = Json::array();
    for (const ReportInput& input : report.inputs) {
        Json pages = Json::array();
        for (const ReportPage& page : input.pages) {
            const batch::PageFacts& f = page.facts;
            pages.push_back(Json{{"index", f.page},
                                 {"width", f.width},
                                 {"height", f.height},
                                 {"dpi_x", f.dpi_x},
                                 {"dpi_y", f.dpi_y},
                                 {"pixel_format", PixelFormatName(f.pixel_format)},
                                 {"compression", page.compression},
                                 {"passthrough", f.passthrough},
                                 {"page_width", f.page_width},
                                 {"page_height", f.page_height}});
        }
        inputs.push_back(Json{
            {"name", input.name}, {"pages", pages}, {"problems", ProblemsJson(input.problems)}});
    }
    doc["inputs"] = inputs;
    doc["problems"] = ProblemsJson(report.problems);
    doc["exit_status"] = report.exit_status;
    // Names and messages are bytes from the file system and from files: invalid UTF-8 is
    // replaced, never a reason to lose the report.
    return doc.dump(one_line ? -1 : 2, ' ', false, Json::error_handler_t::replace);
}

// The line feed is added once here, so both destinations get the same bytes.
bool WriteReport(const std::string& path, const std::string& json, std::string& error) {
    const std::string text = json + "\n";
    if (path == "-") {
        // The flush is checked as well, so a write failure still held in stdio's buffer is
        // reported now and not at exit.
        const bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                        std::fflush(stdout) == 0;
        if (!ok) {
            error = "-: cannot write to standard output";
        }
        return ok;
    }
    try {
        // The constructor may throw; that and any other std::exception in this block becomes the
        // error text below.
        batch::PendingOutput pending(path);
        // The "e" flag asks glibc for close-on-exec.
        FILE* file = std::fopen(pending.TemporaryName().c_str(), "wbe");
        if (file == nullptr) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        // fclose is checked because buffered bytes are written out there, and a full disk can fail
        // it.
        const bool closed = std::fclose(file) == 0;
        if (!written || !closed) {
            error = path + ": cannot write the report";
            return false;
        }
        // Commit is reached only after a full write and a good close.
        pending.Commit();
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    return true;
}

// The result is false only when the open fails or a read error occurs. After a read error, sha256
// and bytes describe just the part that was read.
bool FileDigest(const std::string& path, std::string& sha256, int64_t& bytes) {
    FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr) {
        return false;
    }
    Sha256 digest;
    uint8_t buffer[1 << 16];
    bytes = 0;
    size_t got = 0;
    // The loop stops at end of file or on an error; ferror below tells the two apart.
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        digest.Update({buffer, got});
        bytes += static_cast<int64_t>(got);
    }
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    const auto sum = digest.Digest();
    sha256 = HexText(sum);
    return ok;
}

}  // namespace vx::cli
