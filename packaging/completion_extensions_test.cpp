// The shell completions offer every file extension that has a reader.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

#include "frontend/format_registry.h"
#include "frontend/reader_table.h"

namespace {

// The words of the completion script's image extension list, as one blank-separated string.
std::string CompletionExtensions(const std::string& script) {
    // VX_SOURCE_DIR names the source tree; a script that cannot be opened reads as empty text and
    // ends in the empty result below.
    std::ifstream in(std::string(VX_SOURCE_DIR) + "/packaging/completion/" + script);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    const size_t start = all.find("_vellumex_cli_image_extensions=(");
    // When start is npos this find also returns npos, so the one test below covers both.
    const size_t end = all.find(')', start);
    if (start == std::string::npos || end == std::string::npos) {
        return {};
    }
    std::string list = all.substr(start, end - start);
    for (char& c : list) {
        if (c == '\n') {
            c = ' ';
        }
    }
    // Blanks at both ends let a search for " jpg " match whole words only, never part of " jpeg ".
    return " " + list.substr(list.find('(') + 1) + " ";
}

TEST(CompletionExtensions, EveryReadableExtensionIsOffered) {
    for (const char* script : {"vellumex-cli.bash", "_vellumex-cli"}) {
        const std::string offered = CompletionExtensions(script);
        ASSERT_FALSE(offered.empty()) << script << " has no extension list";
        int readable = 0;
        for (const vx::FormatInfo& format : vx::FormatRegistry::Instance().Entries()) {
            if (vx::FindReader(format.Id) == nullptr) {
                continue;
            }
            std::stringstream extensions(format.Extensions);
            std::string extension;
            // Extensions are separated by ';' and lowered before the lookup, so the script must
            // list them in lower case.
            while (std::getline(extensions, extension, ';')) {
                ++readable;
                for (char& c : extension) {
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                }
                EXPECT_NE(offered.find(" " + extension + " "), std::string::npos)
                    << script << " does not offer ." << extension << " (" << format.Description
                    << ")";
            }
        }
        // More than 20 checked extensions guards against a registry or reader table that yields
        // too few for the test to mean anything.
        EXPECT_GT(readable, 20);
    }
}

}  // namespace
