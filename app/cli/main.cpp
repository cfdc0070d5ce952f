// vellumex-cli: the conversion and the library's inner views, for scripts.
#include <fmt/core.h>

#include <CLI/CLI.hpp>

int main(int argc, char** argv) {
    CLI::App app{"Vellumex: turn images into one PDF or PostScript document", "vellumex-cli"};
    app.set_version_flag("--version", fmt::format("vellumex-cli {}", VX_VERSION));
    app.require_subcommand(0, 1);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    if (app.get_subcommands().empty()) {
        fmt::print("{}", app.help());
    }
    return 0;
}
