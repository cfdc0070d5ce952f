#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vx {
class TImageIO;
}

namespace vx::cli {

struct RunReport;

// `info FILE...`: one JSON object per line describing what each file loaded as. Returns 0 when
// every file loaded without Aborted, 1 otherwise.
int RunInfo(const std::vector<std::string>& files);

// `decode FILE OUT.pam [--index N]`: loads page or frame N as `convert` reads it (by the name,
// else by the content) and writes it as an 8-bit binary PAM, RGB or RGB_ALPHA. `read_alpha` keeps
// the fourth byte of 32-bit BMP pixels as alpha. Returns 0 on success, 3 when the PAM holds a
// damaged picture (with a warning on stderr), 1 when nothing could be loaded or written.
int RunDecode(const std::string& file, const std::string& output, int index, bool read_alpha);

// What `convert` was asked to do.
struct ConvertOptions {
    std::vector<std::string> inputs;
    std::string output;
    std::string format;            // "pdf", "ps", or empty: from the output's extension
    std::string page_size = "A4";  // a name, NAME-landscape, WIDTHxHEIGHT with a unit, or image
    std::string compression = "auto";
    bool passthrough = false;   // JPEG and fax data unchanged also with a named compression
    std::string pages = "all";  // all, first, or a list such as 1,3-5
    std::string from_file;      // a file of input names ("-": standard input)
    bool null_separated = false;
    bool auto_orient = true;
    int rotate = 0;  // 90, 180 or 270, clockwise
    std::string fit = "into";
    bool center = false;
    std::string creation_date;
    int jpeg_quality = 80;
    std::string title, author, subject, keywords, creator, producer;
    bool pdfa = false;       // a PDF/A-1b document
    bool bmp_alpha = false;  // read the fourth byte of 32-bit BMP pixels as transparency
    bool quiet = false;
    int64_t max_pixels = 0;  // the pixel cap of one image; 0: the library's default
    // The most bytes taken from standard input or from one download.
    int64_t max_input = int64_t{256} << 20;
};

// `convert IMAGE... -o OUTPUT`: the chosen pages of every image in one PDF or PostScript file.
// The document is written beside the output and renamed into place when complete ("-": written
// to a temporary file, then to standard output). An input "-" is standard input. Returns 0 when
// every image was read cleanly, 3 when the file was written but some image was not (warnings on
// stderr), 1 when nothing was written (an input could not be opened, the output could not be
// created), 2 for options that cannot be used together.
// With `report`, what happened is recorded there as well (see RunReport).
int RunConvert(const ConvertOptions& options, RunReport* report = nullptr);

// `batch JOBS`: one document per line of JOBS (JSON lines, "-" for standard input; see
// batch_command.cpp for a job's fields), each converted as `convert` would, one report line per
// job on standard output. Returns 0 when every job converted cleanly, 3 when every job wrote its
// document but some with warnings, 1 when some job wrote nothing or JOBS cannot be read.
int RunBatch(const std::string& jobs);

// All of the file `name` ("-": standard input) into `text`; false with `error` ("NAME: reason")
// when it cannot be opened or read.
bool ReadWholeFile(const std::string& name, std::string& text, std::string& error);

// The name of a container pixel format ("pf24RGB", ...).
const char* PixelFormatName(int format);

}  // namespace vx::cli
