// The run report (`convert --report`) and `batch`, as scripts use them: every report checked
// against the published JSON schema by an independent validator (python3-jsonschema), and what
// it says checked against the files on disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "io/sha256.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/judge.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using vx::test::Bgra;
using vx::test::MakeBilevelBmp;
using vx::test::MakeBmp;
using vx::test::ReadFile;
using vx::test::RunCapture;
using vx::test::TempDir;
using vx::test::WriteFile;

std::string Q(const std::string& path) { return "'" + path + "'"; }

struct Result {
    int status;
    std::string out;  // standard output only
};

Result Cli(const std::string& arguments) {
    Result r;
    r.status = RunCapture(std::string(VX_CLI_PATH) + " " + arguments + " 2>/dev/null", r.out);
    return r;
}

// The schema validator's complaints about each JSON document in `file` (one a line, or one
// document for the whole file); empty when all are valid.
std::string SchemaProblems(const std::string& file, bool lines) {
    const std::string script =
        "import json, sys, jsonschema\n"
        "schema = json.load(open(sys.argv[1]))\n"
        "jsonschema.Draft7Validator.check_schema(schema)\n"
        "v = jsonschema.Draft7Validator(schema)\n"
        "text = open(sys.argv[2], encoding='utf-8').read()\n"
        "docs = [json.loads(l) for l in text.splitlines() if l.strip()] if sys.argv[3] == '1' "
        "else [json.loads(text)]\n"
        "for d in docs:\n"
        "    for e in v.iter_errors(d):\n"
        "        print(list(e.absolute_path), e.message)\n";
    const std::string script_file = file + ".py";
    WriteFile(script_file, std::vector<uint8_t>(script.begin(), script.end()));
    std::string said;
    const int status = RunCapture("python3 " + Q(script_file) + " " + Q(VX_REPORT_SCHEMA) + " " +
                                      Q(file) + (lines ? " 1" : " 0") + " 2>&1",
                                  said);
    fs::remove(script_file);
    return status == 0 ? said : "validator failed: " + said;
}

bool HaveValidator() {
    if (vx::test::Run("python3 -c 'import jsonschema'") == 0) {
        return true;
    }
    if (std::getenv("CI") != nullptr) {
        ADD_FAILURE() << "python3-jsonschema is not installed";
    }
    return false;
}

std::string Sha256Of(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    vx::Sha256 sha;
    sha.Update(bytes);
    const auto digest = sha.Digest();
    return vx::HexText(digest);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0, end = 0; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(at, end - at));
    }
    return lines;
}

class RunReport : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(page_, MakeBilevelBmp(40, 30, [](int x, int) { return x % 3 == 0; }));
        WriteFile(photo_, MakeBmp(20, 10, [](int x, int y) {
                      return Bgra{static_cast<uint8_t>(x * 10), static_cast<uint8_t>(y * 20), 90};
                  }));
        WriteFile(junk_, {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    }
    TempDir dir_;
    std::string page_ = dir_.Path("page.bmp");
    std::string photo_ = dir_.Path("photo.bmp");
    std::string junk_ = dir_.Path("junk.bmp");
};

// The report says what the run did: the output's bytes, pages and digest as they are on disk,
// each input's pages with their coding, the unreadable input's problem in the reader's words,
// and the exit status the process gave.
TEST_F(RunReport, SaysWhatTheRunDid) {
    if (!HaveValidator()) {
        GTEST_SKIP() << "python3-jsonschema is not installed";
    }
    const std::string pdf = dir_.Path("out.pdf");
    const std::string report = dir_.Path("report.json");
    const Result r = Cli("convert -q --pdfa --compression lzw " + Q(page_) + " " + Q(junk_) + " " +
                         Q(photo_) + " -o " + Q(pdf) + " --report " + Q(report));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(SchemaProblems(report, false), "");
    const std::vector<uint8_t> text = ReadFile(report);
    const Json doc = Json::parse(text.begin(), text.end());
    EXPECT_EQ(doc["exit_status"], 3);
    EXPECT_EQ(doc["options"]["pdfa"], true);
    EXPECT_EQ(doc["options"]["format"], "pdf");
    EXPECT_EQ(doc["output"]["bytes"], fs::file_size(pdf));
    EXPECT_EQ(doc["output"]["sha256"], Sha256Of(pdf));
    EXPECT_EQ(doc["output"]["pages"], 2);
    ASSERT_EQ(doc["inputs"].size(), 3u);
    const Json& page = doc["inputs"][0]["pages"][0];
    EXPECT_EQ(page["width"], 40);
    EXPECT_EQ(page["pixel_format"], "pf1g");
    EXPECT_EQ(page["compression"], "flate");  // PDF/A has no LZW
    EXPECT_EQ(page["passthrough"], false);
    EXPECT_EQ(doc["inputs"][2]["pages"][0]["pixel_format"], "pf24RGB");
    EXPECT_TRUE(doc["inputs"][1]["pages"].empty());
    const Json& problem = doc["inputs"][1]["problems"][0];
    EXPECT_EQ(problem["exit_status"], 3);
    EXPECT_EQ(problem["severity"], "error");
    EXPECT_NE(problem["diagnosis"], "");
    EXPECT_NE(problem["message"].get<std::string>().find(problem["diagnosis"].get<std::string>()),
              std::string::npos);
}

// A run that writes nothing still reports, and says why; `--report -` gives the report alone
// on standard output; with the document on standard output there is no room for it.
TEST_F(RunReport, FailuresAndStandardOutput) {
    if (!HaveValidator()) {
        GTEST_SKIP() << "python3-jsonschema is not installed";
    }
    const std::string report = dir_.Path("failed.json");
    Result r = Cli("convert -q " + Q(junk_) + " -o " + Q(dir_.Path("none.pdf")) + " --report " +
                   Q(report));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(dir_.Path("none.pdf")));
    EXPECT_EQ(SchemaProblems(report, false), "");
    const std::vector<uint8_t> text = ReadFile(report);
    const Json failed = Json::parse(text.begin(), text.end());
    EXPECT_TRUE(failed["output"].is_null());
    EXPECT_EQ(failed["exit_status"], 1);
    ASSERT_EQ(failed["problems"].size(), 1u);
    EXPECT_EQ(failed["problems"][0]["exit_status"], 1);

    r = Cli("convert " + Q(photo_) + " -o " + Q(dir_.Path("a.ps")) + " --report -");
    EXPECT_EQ(r.status, 0);
    const Json shown = Json::parse(r.out);  // nothing but the report
    EXPECT_EQ(shown["output"]["sha256"], Sha256Of(dir_.Path("a.ps")));
    EXPECT_EQ(shown["inputs"][0]["pages"][0]["compression"], "lzw");

    r = Cli("convert " + Q(photo_) + " -o - --report -");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
}

// Fifty jobs, three of them broken (not JSON, an input that does not exist, an input that gives
// no page): 47 documents, each with its own pages only, and three failure lines; nothing else
// on disk. The same jobs again give the same bytes.
TEST_F(RunReport, BatchKeepsEachJobToItself) {
    if (!HaveValidator()) {
        GTEST_SKIP() << "python3-jsonschema is not installed";
    }
    const fs::path out_dir = dir_.Path("out");
    fs::create_directory(out_dir);
    std::string jobs;
    const std::set<int> broken = {7, 23, 41};
    for (int job = 1; job <= 50; ++job) {
        const std::string output = (out_dir / ("doc" + std::to_string(job) + ".pdf")).string();
        Json line = {{"inputs", {page_}}, {"output", output}};
        if (job % 2 == 0) {
            line["inputs"].push_back(photo_);
            line["options"] = {{"pdfa", true}, {"compression", "jpeg"}};
        }
        if (job == 7) {
            jobs += "{\"inputs\": [\n";
            continue;
        }
        if (job == 23) {
            line["inputs"] = {dir_.Path("missing.bmp")};
        }
        if (job == 41) {
            line["inputs"] = {junk_};
        }
        jobs += line.dump() + "\n";
    }
    const std::string jobs_file = dir_.Path("jobs.jsonl");
    WriteFile(jobs_file, std::vector<uint8_t>(jobs.begin(), jobs.end()));

    std::string ignored;
    EXPECT_EQ(RunCapture("SOURCE_DATE_EPOCH=1 " + std::string(VX_CLI_PATH) + " batch " +
                             Q(jobs_file) + " > " + Q(dir_.Path("first.jsonl")) + " 2>/dev/null",
                         ignored),
              1)
        << "some jobs failed: the exit status says so";
    EXPECT_EQ(SchemaProblems(dir_.Path("first.jsonl"), true), "");

    const std::vector<uint8_t> text = ReadFile(dir_.Path("first.jsonl"));
    std::vector<std::string> first_digests;
    int lines = 0;
    std::set<int> failed;
    for (const std::string& line : Lines(std::string(text.begin(), text.end()))) {
        const Json doc = Json::parse(line);
        ++lines;
        const int job = doc["job"];
        if (doc["output"].is_null()) {
            failed.insert(job);
            EXPECT_NE(doc["exit_status"], 0);
            continue;
        }
        const std::string output = doc["output"]["path"];
        EXPECT_EQ(doc["output"]["pages"], job % 2 == 0 ? 2 : 1) << "job " << job;
        EXPECT_EQ(doc["output"]["sha256"], Sha256Of(output));
        first_digests.push_back(doc["output"]["sha256"]);
    }
    EXPECT_EQ(lines, 50);
    EXPECT_EQ(failed, broken);
    std::set<std::string> on_disk;
    for (const auto& entry : fs::directory_iterator(out_dir)) {
        on_disk.insert(entry.path().filename().string());
    }
    EXPECT_EQ(on_disk.size(), 47u);
    for (const int job : broken) {
        EXPECT_EQ(on_disk.count("doc" + std::to_string(job) + ".pdf"), 0u);
    }

    std::string again;
    RunCapture("SOURCE_DATE_EPOCH=1 " + std::string(VX_CLI_PATH) + " batch " + Q(jobs_file) +
                   " 2>/dev/null",
               again);
    std::vector<std::string> second_digests;
    for (const std::string& line : Lines(again)) {
        const Json doc = Json::parse(line);
        if (!doc["output"].is_null()) {
            second_digests.push_back(doc["output"]["sha256"]);
        }
    }
    EXPECT_EQ(first_digests, second_digests);
}

}  // namespace
