// vellumex-cli: the conversion and the library's inner views, for scripts.
#include <fmt/core.h>
#include <malloc.h>

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "app/cli/commands.h"
#include "app/cli/run_report.h"
#include "app/cli/scan_option.h"

namespace {

// Exit status for a command line that cannot be understood.
constexpr int kUsageError = 2;

}  // namespace

// Parses the command line into one subcommand and runs it, returning that command's exit status; a
// parse failure gives 2, and no subcommand prints the help and returns 0.
int main(int argc, char** argv) {
    // Page-sized buffers come from the heap and are reused page after page instead of being
    // mapped afresh (and faulted in again) for every page.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    // Freed memory at the top of the heap is kept until it exceeds 256 << 20 bytes (256 MiB)
    // rather than returned to the system, so the next page's buffers come from it.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    CLI::App app{"Vellumex: turn images into one PDF or PostScript document", "vellumex-cli"};
    // --version prints the name with VX_VERSION and ends through the parse exception path, which
    // gives status 0.
    app.set_version_flag("--version", fmt::format("vellumex-cli {}", VX_VERSION));
    // Zero or one subcommand: none falls through every parsed() check to the help at the end; two
    // are a parse error.
    app.require_subcommand(0, 1);

    std::vector<std::string> info_files;
    CLI::App* info = app.add_subcommand("info", "Load each file and print what was read, as JSON");
    // required() makes an info with no file a usage error.
    info->add_option("FILE", info_files, "Image files")->required();

    std::string decode_file;
    std::string decode_output;
    // Defaults to the first page or frame when --index is absent.
    int decode_index = 0;
    bool decode_read_alpha = false;
    CLI::App* decode =
        app.add_subcommand("decode", "Load a file and write its pixels as an 8-bit PAM");
    decode->add_option("FILE", decode_file, "Image file")->required();
    decode->add_option("OUT", decode_output, "Output PAM file")->required();
    // Negative indexes are refused at parse time.
    decode->add_option("--index", decode_index, "Page or frame to read (from 0)")
        ->check(CLI::NonNegativeNumber);
    decode->add_flag("--read-alpha", decode_read_alpha,
                     "Keep the fourth byte of 32-bit BMP pixels as alpha");

    // Filled directly by the convert options below; their initial values are the defaults shown
    // with capture_default_str.
    vx::cli::ConvertOptions convert_options;
    CLI::App* convert = app.add_subcommand(
        "convert", "Convert images into one multi-page PDF or PostScript document");
    convert->add_option("IMAGE", convert_options.inputs,
                        "Image files, in order; every page of multi-page files (see --pages); "
                        "- reads one image from standard input");
    convert
        ->add_option("-o,--output", convert_options.output,
                     "Output PDF or PostScript file; - writes the document to standard output")
        ->required();
    convert
        ->add_option("--format", convert_options.format,
                     "pdf or ps (default: from the output's extension, .ps/.eps give ps; pdf "
                     "for standard output)")
        ->transform(CLI::IsMember({"pdf", "ps"}, CLI::ignore_case));
    convert
        ->add_option("--page-size", convert_options.page_size,
                     "A0..A6, B5, letter, legal, ledger or 11x17, each also as NAME-landscape; "
                     "WIDTHxHEIGHT with mm, cm, in or pt (210x297mm, 8.5x11in); or image (each "
                     "page the image's own size at its resolution)")
        ->capture_default_str();
    convert
        ->add_option("--compression", convert_options.compression,
                     "auto: JPEG files passed through, bilevel pages G4, others Flate (PDF) or "
                     "LZW (PostScript); rle, g3, g4, jbig2 (bilevel pages only; JBIG2 lossless; "
                     "PostScript codes G4 instead), jpeg, lzw, or (PDF only) flate, none")
        ->transform(CLI::IsMember(
            {"auto", "rle", "g3", "g4", "jbig2", "jpeg", "flate", "lzw", "none"}, CLI::ignore_case))
        ->capture_default_str();
    convert->add_flag("--passthrough", convert_options.passthrough,
                      "Also with a named --compression, put JPEG files and single-strip G3/G4 "
                      "TIFF pages into the document with their data unchanged (auto always does)");
    convert
        ->add_option("--pages", convert_options.pages,
                     "Pages of multi-page files (TIFF, GIF, DCX, icons, AVI): all, first, or a "
                     "list such as 1,3-5 or 2- (from 1)")
        ->capture_default_str();
    convert->add_option("--from-file", convert_options.from_file,
                        "Read more input names from this file, one a line (- for standard "
                        "input), after those given as IMAGE");
    convert->add_flag("--null", convert_options.null_separated,
                      "The --from-file names are separated by NUL characters, not line ends");
    // The !--no-auto-orient name sets the same variable to false.
    convert->add_flag("--auto-orient,!--no-auto-orient", convert_options.auto_orient,
                      "Turn pictures as their EXIF or TIFF orientation says (default: on)");
    convert
        ->add_option("--rotate", convert_options.rotate,
                     "Turn every page clockwise: 90, 180 or 270")
        ->check(CLI::IsMember({0, 90, 180, 270}));
    convert
        ->add_option("--fit", convert_options.fit,
                     "into: scale to fit the page; shrink: only pictures larger than the page "
                     "at their resolution; fill: cover the page, cropping the rest")
        ->transform(CLI::IsMember({"into", "shrink", "fill"}, CLI::ignore_case))
        ->capture_default_str();
    convert->add_flag("--center", convert_options.center,
                      "Centre the picture on the page (default: top-left corner)");
    convert->add_option("--creation-date", convert_options.creation_date,
                        "Document date, UTC: YYYY-MM-DD, YYYY-MM-DDTHH:MM:SS or @SECONDS "
                        "(default: SOURCE_DATE_EPOCH when set, else the local time now)");
    // A quality outside 1..100 is a usage error, not clamped.
    convert->add_option("--jpeg-quality", convert_options.jpeg_quality, "JPEG quality, 1..100")
        ->check(CLI::Range(1, 100))
        ->capture_default_str();
    convert->add_option("--title", convert_options.title, "Document title (PDF and PostScript)");
    convert->add_option("--author", convert_options.author, "PDF author");
    convert->add_option("--subject", convert_options.subject, "PDF subject");
    convert->add_option("--keywords", convert_options.keywords, "PDF keywords");
    convert->add_option("--creator", convert_options.creator, "PDF creator");
    convert->add_option("--producer", convert_options.producer, "PDF producer");
    convert->add_flag("--pdfa", convert_options.pdfa,
                      "Write PDF/A-1b for archiving: an sRGB output intent, no LZW (Flate "
                      "instead), CMYK JPEG files decoded to RGB");
    convert->add_flag("--bmp-alpha", convert_options.bmp_alpha,
                      "Read the fourth byte of 32-bit BMP pixels as transparency (transparent "
                      "areas print white)");
    convert
        ->add_option("--max-pixels", convert_options.max_pixels,
                     "Largest image to read, in pixels (default 600000000: A0 at 600 dpi)")
        ->check(CLI::PositiveNumber);
    convert
        ->add_option("--max-input", convert_options.max_input,
                     "Largest standard input or download to take, in bytes; k, M and G "
                     "suffixes count in 1024s (default 256M)")
        ->transform(CLI::AsSizeValue(false))
        ->check(CLI::PositiveNumber);
    convert->add_flag("-q,--quiet", convert_options.quiet, "No progress bar or summary");
    std::string report_file;
    convert->add_option("--report", report_file,
                        "Write what happened as one JSON document to this file (- for standard "
                        "output when the document goes to a file); see RUN REPORT");

    std::string batch_jobs;
    CLI::App* batch = app.add_subcommand(
        "batch", "Convert many documents, one job a line of JOBS, one report line each");
    batch
        ->add_option("JOBS", batch_jobs,
                     "File of jobs, one JSON object a line (- for standard input); see BATCH")
        ->required();
    // --scan and --list-scanners are not declared as options; this footer is their only mention in
    // the convert help.
    convert->footer(
        std::string("--scan [DEVICE]: a page from the scanner at this place of the image list "
                    "(every sheet of a feeder); --list-scanners lists the devices"));

    std::vector<std::string> args;
    // PrepareScanArguments builds the argument list to parse in `args`; when it returns a value,
    // that value is the exit status and nothing is parsed.
    if (const auto listed = vx::cli::PrepareScanArguments(argc, argv, args)) {
        return *listed;
    }
    try {
        // Parse errors, including --help and --version, arrive as CLI::ParseError.
        app.parse(args);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help, version or error message and returns its code; help and
        // version keep 0, every other failure becomes kUsageError.
        const int code = app.exit(e);
        return code == 0 ? 0 : kUsageError;
    }
    // Only one subcommand can be parsed, so the first match below is the one that ran.
    if (info->parsed()) {
        return vx::cli::RunInfo(info_files);
    }
    if (decode->parsed()) {
        return vx::cli::RunDecode(decode_file, decode_output, decode_index, decode_read_alpha);
    }
    if (convert->parsed()) {
        // Without --report, convert runs with no report to fill.
        if (report_file.empty()) {
            return vx::cli::RunConvert(convert_options);
        }
        // The report and the document cannot share standard output, so this is refused as a usage
        // error before anything is converted.
        if (report_file == "-" && convert_options.output == "-") {
            fmt::print(stderr, "vellumex-cli: --report - needs the document in a file (-o is -)\n");
            return kUsageError;
        }
        vx::cli::RunReport report;
        // The report is filled during the run and written afterwards, also when the conversion
        // failed.
        const int status = vx::cli::RunConvert(convert_options, &report);
        std::string error;
        if (!vx::cli::WriteReport(report_file, vx::cli::ReportJson(report, false), error)) {
            fmt::print(stderr, "vellumex-cli: --report {}\n", error);
            // A report that cannot be written turns a status of 0 or 3 into 1 so the failure
            // shows; any other failing status, e.g. 2, is returned as it was.
            return status == 0 || status == 3 ? 1 : status;
        }
        return status;
    }
    if (batch->parsed()) {
        // Each job line is run by RunBatch, whose status becomes the process's.
        return vx::cli::RunBatch(batch_jobs);
    }
    // No subcommand was given: print the help and succeed.
    fmt::print("{}", app.help());
    return 0;
}
