// vellumex-cli: the conversion and the library's inner views, for scripts.
#include <fmt/core.h>

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "app/cli/commands.h"

namespace {

// Exit status for a command line that cannot be understood.
constexpr int kUsageError = 2;

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Vellumex: turn images into one PDF or PostScript document", "vellumex-cli"};
    app.set_version_flag("--version", fmt::format("vellumex-cli {}", VX_VERSION));
    app.require_subcommand(0, 1);

    std::vector<std::string> info_files;
    CLI::App* info = app.add_subcommand("info", "Load each file and print what was read, as JSON");
    info->add_option("FILE", info_files, "Image files")->required();

    std::string decode_file;
    std::string decode_output;
    int decode_index = 0;
    bool decode_read_alpha = false;
    CLI::App* decode =
        app.add_subcommand("decode", "Load a file and write its pixels as an 8-bit PAM");
    decode->add_option("FILE", decode_file, "Image file")->required();
    decode->add_option("OUT", decode_output, "Output PAM file")->required();
    decode->add_option("--index", decode_index, "Page or frame to read (from 0)")
        ->check(CLI::NonNegativeNumber);
    decode->add_flag("--read-alpha", decode_read_alpha,
                     "Keep the fourth byte of 32-bit BMP pixels as alpha");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : kUsageError;
    }
    if (info->parsed()) {
        return vx::cli::RunInfo(info_files);
    }
    if (decode->parsed()) {
        return vx::cli::RunDecode(decode_file, decode_output, decode_index, decode_read_alpha);
    }
    fmt::print("{}", app.help());
    return 0;
}
