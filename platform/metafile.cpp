#include "platform/metafile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/contained_process.h"

namespace vx::platform {
namespace {

constexpr const char* kHelper = "vellumex-metafile-render";
constexpr size_t kMaxMetafileBytes = size_t{256} << 20;
// Address space of the helper beyond the pixels it renders: the libraries, fonts and the SVG text.
constexpr int64_t kHelperBaseMemory = int64_t{1} << 30;

uint32_t GetU32(const std::vector<uint8_t>& d, size_t at) {
    return uint32_t{d[at]} | uint32_t{d[at + 1]} << 8 | uint32_t{d[at + 2]} << 16 |
           uint32_t{d[at + 3]} << 24;
}

std::string Describe(const ContainedResult& run) {
    switch (run.end) {
        case ContainedEnd::kNotStarted:
            return "the metafile helper could not be started";
        case ContainedEnd::kTimedOut:
            return "the metafile library took too long";
        case ContainedEnd::kOutputTooLarge:
            return "the metafile helper answered too much";
        case ContainedEnd::kCrashed:
            return "the metafile library crashed (signal " + std::to_string(run.signal) + ")";
        case ContainedEnd::kExited:
            break;
    }
    return run.exit_code == 0 ? "the metafile helper answered wrongly"
                              : "the metafile library could not play the file";
}

int DefaultTimeLimit() {
    const char* text = std::getenv("VELLUMEX_METAFILE_TIME_LIMIT_MS");
    const long value = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return value > 0 && value <= 3'600'000 ? static_cast<int>(value) : 20000;
}

}  // namespace

TMetafile::TMetafile() : TimeLimitMs(DefaultTimeLimit()) {}

bool TMetafile::Fail(const std::string& why) {
    error_ = why;
    return false;
}

bool TMetafile::LoadFromFile(const std::string& file_name) {
    const int fd = open(file_name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        data_.clear();
        return Fail("cannot open " + file_name);
    }
    std::vector<uint8_t> bytes;
    uint8_t block[65536];
    for (;;) {
        const ssize_t got = read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            close(fd);
            if (got < 0) {
                data_.clear();
                return Fail("cannot read " + file_name);
            }
            break;
        }
        bytes.insert(bytes.end(), block, block + got);
        if (bytes.size() > kMaxMetafileBytes) {
            close(fd);
            data_.clear();
            return Fail("the metafile is too large");
        }
    }
    return LoadFromBytes(bytes);
}

bool TMetafile::LoadFromBytes(std::span<const uint8_t> data) {
    data_.clear();
    width_ = height_ = 0;
    enhanced_ = false;
    error_.clear();
    if (data.empty() || data.size() > kMaxMetafileBytes) {
        return Fail("the metafile is empty or too large");
    }
    const std::string helper = FindHelperProgram(kHelper);
    if (helper.empty()) {
        return Fail("the metafile helper is not installed");
    }
    ContainedLimits limits;
    limits.timeout_ms = TimeLimitMs;
    limits.max_output = 64;
    limits.max_memory = kHelperBaseMemory;
    limits.cpu_seconds = TimeLimitMs / 1000 + 1;
    const std::vector<std::string> args = {"probe", std::to_string(kHelperBaseMemory),
                                           std::to_string(TimeLimitMs / 1000 + 1)};
    const ContainedResult run = RunContained(helper, args, data, limits);
    if (!run.Succeeded() || run.output.size() != 20 ||
        std::memcmp(run.output.data(), "VXMP", 4) != 0) {
        return Fail(Describe(run));
    }
    const uint32_t enhanced = GetU32(run.output, 4);
    const uint32_t width = GetU32(run.output, 8);
    const uint32_t height = GetU32(run.output, 12);
    if (enhanced > 1 || width > (1u << 20) || height > (1u << 20)) {
        return Fail("the metafile helper answered wrongly");
    }
    data_.assign(data.begin(), data.end());
    enhanced_ = enhanced == 1;
    width_ = static_cast<int>(width);
    height_ = static_cast<int>(height);
    return true;
}

bool TMetafile::Play(std::vector<uint8_t>& bgra) {
    bgra.clear();
    if (data_.empty()) {
        return Fail("no metafile is loaded");
    }
    if (width_ <= 0 || height_ <= 0 || width_ > (1 << 20) || height_ > (1 << 20)) {
        return Fail("the metafile's size is empty");
    }
    const int64_t pixel_bytes = int64_t{width_} * height_ * 4;
    const std::string helper = FindHelperProgram(kHelper);
    if (helper.empty()) {
        return Fail("the metafile helper is not installed");
    }
    ContainedLimits limits;
    limits.timeout_ms = TimeLimitMs;
    limits.max_output = static_cast<size_t>(pixel_bytes) + 12;
    limits.max_memory = kHelperBaseMemory + 3 * pixel_bytes;
    limits.cpu_seconds = TimeLimitMs / 1000 + 1;
    const std::vector<std::string> args = {
        "render", std::to_string(kHelperBaseMemory + 3 * pixel_bytes),
        std::to_string(TimeLimitMs / 1000 + 1), std::to_string(width_), std::to_string(height_)};
    ContainedResult run = RunContained(helper, args, data_, limits);
    if (!run.Succeeded() || run.output.size() != limits.max_output ||
        std::memcmp(run.output.data(), "VXMR", 4) != 0 ||
        GetU32(run.output, 4) != static_cast<uint32_t>(width_) ||
        GetU32(run.output, 8) != static_cast<uint32_t>(height_)) {
        return Fail(Describe(run));
    }
    run.output.erase(run.output.begin(), run.output.begin() + 12);
    bgra = std::move(run.output);
    return true;
}

}  // namespace vx::platform
