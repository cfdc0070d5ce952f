// PDF/A-1b judged by PDFBox's Preflight: one `--pdfa` document per corpus folder (every valid
// file, the default compression), a handful of files through each compression, and a document
// with non-ASCII texts written in a zone east of UTC. Preflight validates them all in one Java
// start; qpdf, poppler, MuPDF and Ghostscript must accept every document as well. About 20
// seconds, nearly all of it converting every valid corpus file once; Java starts only once.
//
// Preflight or a judge that is not installed skips the test, except under CI, where it fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/judge.h"

namespace vx::e2e {
namespace {

namespace fs = std::filesystem;

fs::path CorpusDir() {
    const char* env = std::getenv("VX_CORPUS_DIR");
    return env != nullptr ? env : VX_CORPUS_DIR;
}

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Debian's PDFBox 2 with Preflight, and the XML libraries Preflight loads that Java 17 no longer
// brings along.
const char* const kPreflightJars[] = {
    "preflight.jar",       "pdfbox2.jar",          "fontbox2.jar", "xmpbox.jar",
    "commons-logging.jar", "javax.activation.jar", "jaxb-api.jar"};

// The class path, or empty with `missing` naming what is not installed.
std::string PreflightClassPath(std::string& missing) {
    if (!test::HaveTool("java")) {
        missing = "java";
        return {};
    }
    std::string path;
    for (const char* jar : kPreflightJars) {
        const fs::path file = fs::path("/usr/share/java") / jar;
        if (!fs::exists(file)) {
            missing = file.string();
            return {};
        }
        path += (path.empty() ? "" : ":") + file.string();
    }
    return path;
}

// What Preflight says of each document (by file name): "" when it is valid PDF/A-1b, else its
// error codes and details. Documents missing from its answer get "not validated".
std::map<std::string, std::string> Preflight(const test::TempDir& dir, const std::string& classes,
                                             const std::vector<std::string>& documents) {
    const std::string list = dir.Path("preflight-list");
    std::string names;
    for (const std::string& document : documents) {
        names += document + "\n";
    }
    test::WriteFile(list, test::Bytes(names.begin(), names.end()));
    std::string log;
    test::RunCapture("cd " + Quote(dir.Path("")) + " && java -cp " + Quote(classes) +
                         " org.apache.pdfbox.preflight.Validator_A1b xml group " + Quote(list) +
                         " 2>&1",
                     log);
    const test::Bytes bytes = test::ReadFile(list + ".preflight.xml");
    const std::string xml(bytes.begin(), bytes.end());
    std::map<std::string, std::string> verdicts;
    for (const std::string& document : documents) {
        verdicts[fs::path(document).filename().string()] = "not validated: " + log.substr(0, 400);
    }
    const std::string open = "<preflight name=\"";
    for (size_t at = xml.find(open); at != std::string::npos;) {
        const size_t name_end = xml.find('"', at + open.size());
        const std::string name = xml.substr(at + open.size(), name_end - at - open.size());
        const size_t next = xml.find(open, name_end);
        const std::string body = xml.substr(name_end, next - name_end);
        std::string verdict;
        if (body.find(">true</isValid>") == std::string::npos) {
            verdict = "invalid:";
            for (const char* tag : {"code", "details"}) {
                const std::string start = std::string("<") + tag + ">";
                for (size_t t = body.find(start); t != std::string::npos;
                     t = body.find(start, t + 1)) {
                    const size_t from = t + start.size();
                    verdict += " " + body.substr(from, body.find('<', from) - from);
                }
            }
        }
        verdicts[name] = verdict;
        at = next;
    }
    return verdicts;
}

// Problems the independent readers have with `pdf`: qpdf's check, and every page drawn (at a
// low resolution) by poppler, MuPDF and Ghostscript without a complaint.
std::string ReaderProblems(const test::TempDir& dir, const std::string& pdf) {
    const std::string q = Quote(pdf);
    const std::string out = Quote(dir.Path("drawn"));
    const std::pair<const char*, std::string> judges[] = {
        {"qpdf", "qpdf --check " + q + " 2>&1 >/dev/null"},
        {"pdftoppm", "pdftoppm -r 9 -gray " + q + " " + out + " 2>&1 >/dev/null"},
        {"mutool", "mutool draw -q -r 9 -o " + out + "%d.pgm " + q + " 2>&1 >/dev/null"},
        {"gs", "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage -r9 " + q + " 2>&1 >/dev/null"},
    };
    std::string problems;
    for (const auto& [tool, command] : judges) {
        std::string said;
        const int status = test::RunCapture(command, said);
        // Debian builds MuPDF without a colour management module: it names every ICC profile
        // it meets (here the output intent's) and draws as if it were absent.
        const std::string no_icc = "warning: ICC support is not available\n";
        if (const size_t at = said.find(no_icc);
            tool == std::string("mutool") && at != std::string::npos) {
            said.erase(at, no_icc.size());
        }
        if (status != 0 || !said.empty()) {
            problems += std::string(tool) + " (exit " + std::to_string(status) +
                        "): " + said.substr(0, 300) + "\n";
        }
    }
    for (const auto& entry : fs::directory_iterator(dir.Path(""))) {
        if (entry.path().filename().string().rfind("drawn", 0) == 0) {
            fs::remove(entry.path());
        }
    }
    return problems;
}

// Runs `vellumex-cli convert --pdfa` over `files` (relative to the corpus); "" when the
// document was written, else the exit status and the messages.
std::string Convert(const test::TempDir& dir, const std::vector<std::string>& files,
                    const std::string& output, const std::string& options,
                    const std::string& environment = "") {
    const std::string list = output + ".inputs";
    std::string names;
    for (const std::string& file : files) {
        names += (CorpusDir() / file).string() + '\n';
    }
    test::WriteFile(list, test::Bytes(names.begin(), names.end()));
    std::string messages;
    const int status =
        test::RunCapture(environment + " " + Quote(VX_CLI) + " convert -q --pdfa " + options +
                             " --from-file " + Quote(list) + " -o " + Quote(output) + " 2>&1",
                         messages);
    (void)dir;
    return fs::exists(output)
               ? ""
               : "exit status " + std::to_string(status) + ": " + messages.substr(0, 600);
}

// A bilevel fax TIFF, a colour photograph, a grey PNG, a palette BMP and a PNG with alpha.
const char* const kCompressionFiles[] = {
    "tiff/libtiffpic/fax2d.tif", "jpeg/libjpegturbo/testorig.jpg", "png/pngsuite/basn0g08.png",
    "bmp/bmpsuite-g/pal8.bmp",   "png/pngsuite/basn6a08.png",
};
const char* const kCompressions[] = {"auto", "rle", "g3", "g4", "jpeg", "flate", "lzw", "none"};

TEST(PdfA, CorpusDocumentsPassPreflight) {
    if (!fs::is_directory(CorpusDir())) {
        GTEST_SKIP() << "corpus not present";
    }
    std::string missing;
    const std::string classes = PreflightClassPath(missing);
    for (const char* tool : {"qpdf", "pdftoppm", "mutool", "gs"}) {
        if (missing.empty() && !test::HaveTool(tool)) {
            missing = tool;
        }
    }
    if (!missing.empty()) {
        if (std::getenv("CI") != nullptr) {
            FAIL() << missing << " is not installed";
        }
        GTEST_SKIP() << missing << " is not installed";
    }

    test::TempDir dir;
    std::vector<std::string> documents;
    std::map<std::string, int> files_in;  // document -> input files
    const auto add = [&](const std::string& name, const std::vector<std::string>& files,
                         const std::string& options, const std::string& environment = "") {
        const std::string output = dir.Path(name + ".pdf");
        const std::string error = Convert(dir, files, output, options, environment);
        EXPECT_EQ(error, "") << name << ": vellumex-cli convert wrote nothing";
        if (error.empty()) {
            documents.push_back(output);
            files_in[fs::path(output).filename().string()] = static_cast<int>(files.size());
        }
    };

    // One document per folder, every valid file in it.
    std::vector<std::string> folders;
    for (const auto& entry : fs::directory_iterator(CorpusDir())) {
        if (entry.is_directory() && entry.path().filename() != "ref") {
            folders.push_back(entry.path().filename().string());
        }
    }
    std::sort(folders.begin(), folders.end());
    for (const std::string& folder : folders) {
        std::vector<std::string> files;
        for (const test::CorpusEntry& entry : test::CorpusEntries(CorpusDir(), folder)) {
            if (entry.expected == "ok" || entry.expected == "unlabelled") {
                files.push_back(entry.file);
            }
        }
        if (!files.empty()) {
            add("folder-" + folder, files, "");
        }
    }
    // The table of files through each compression, and through passthrough.
    const std::vector<std::string> table(std::begin(kCompressionFiles),
                                         std::end(kCompressionFiles));
    for (const char* compression : kCompressions) {
        add(std::string("compression-") + compression, table,
            std::string("--compression ") + compression);
    }
    add("passthrough-g4", table, "--compression g4 --passthrough");
    // Texts outside ASCII and XML's own characters, and a local time east of UTC.
    add("texts-and-zone", {kCompressionFiles[1]},
        "--title 'Caf\xC3\xA9 <&> (1)' --author '\xE6\x96\x87' --subject S --keywords 'a, b' "
        "--creator C --producer P",
        "TZ=Asia/Kolkata");

    int files = 0;
    const std::map<std::string, std::string> verdicts = Preflight(dir, classes, documents);
    for (const std::string& document : documents) {
        const std::string name = fs::path(document).filename().string();
        files += files_in[name];
        EXPECT_EQ(verdicts.at(name), "") << name << ": Preflight";
        EXPECT_EQ(ReaderProblems(dir, document), "") << name;
    }
    std::printf("[ PREFLIGHT] %zu documents from %d input files validated\n", documents.size(),
                files);
}

}  // namespace
}  // namespace vx::e2e
