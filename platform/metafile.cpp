/*
 * Implements TMetafile by passing each file to the helper program through RunContained and
 * checking its binary answers. LoadFromFile reads at most 256 MiB and hands the bytes to
 * LoadFromBytes. The one-argument load runs "probe" and keeps only kind and natural size. The
 * two-argument load runs "load", which also plays the picture when the asked size keeps its caps,
 * and stores those pixels for the next Play. Play either hands over that stored playback once,
 * when its size still matches, or starts the helper in "render" mode. Each load begins with Clear,
 * and Fail stores the message behind LastError.
 */
#include "platform/metafile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

// Reads a little-endian value; callers check the answer's length first so at + 3 is in range.
uint32_t GetU32(std::span<const uint8_t> d, size_t at) {
    return uint32_t{d[at]} | uint32_t{d[at + 1]} << 8 | uint32_t{d[at + 2]} << 16 |
           uint32_t{d[at + 3]} << 24;
}

// An exit with status 0 that still reaches here means the bytes were malformed; any other status
// means the library refused the file.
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

// Text that strtol cannot read gives 0, and 0 or anything above 3,600,000 ms (an hour) falls back
// to 20000: "abc" and "5000000" both give 20000.
int DefaultTimeLimit() {
    const char* text = std::getenv("VELLUMEX_METAFILE_TIME_LIMIT_MS");
    const long value = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return value > 0 && value <= 3'600'000 ? static_cast<int>(value) : 20000;
}

}  // namespace

TMetafile::TMetafile() : TimeLimitMs(DefaultTimeLimit()) {}

// Returns false so callers can end with return Fail(...).
bool TMetafile::Fail(const std::string& why) {
    error_ = why;
    return false;
}

bool TMetafile::LoadFromFile(const std::string& file_name) {
    // O_CLOEXEC keeps this descriptor out of any program started while the file is open.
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
        // The size is checked after each block, so at most the cap plus one 64 KiB block is held
        // before a large file is refused.
        if (bytes.size() > kMaxMetafileBytes) {
            close(fd);
            data_.clear();
            return Fail("the metafile is too large");
        }
    }
    return LoadFromBytes(bytes);
}

bool TMetafile::TakeProbeAnswer(std::span<const uint8_t> answer) {
    // The answer is "VXMP" and three 32-bit values; the reserved value at offset 16 is not
    // checked. Nothing is stored unless every check passes, and sides above 1 << 20 are refused.
    if (answer.size() < 20 || std::memcmp(answer.data(), "VXMP", 4) != 0) {
        return false;
    }
    const uint32_t enhanced = GetU32(answer, 4);
    const uint32_t width = GetU32(answer, 8);
    const uint32_t height = GetU32(answer, 12);
    if (enhanced > 1 || width > (1u << 20) || height > (1u << 20)) {
        return false;
    }
    enhanced_ = enhanced == 1;
    width_ = static_cast<int>(width);
    height_ = static_cast<int>(height);
    return true;
}

// Resets every loaded and played field and the error; TimeLimitMs is kept.
void TMetafile::Clear() {
    data_.clear();
    played_.clear();
    played_error_.clear();
    played_width_ = played_height_ = 0;
    width_ = height_ = 0;
    enhanced_ = false;
    error_.clear();
}

bool TMetafile::LoadFromBytes(std::span<const uint8_t> data) {
    Clear();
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
    // The CPU limit is the whole seconds plus one: 20000 ms gives 21 and 500 ms gives 1. The
    // helper gets the same memory and CPU values as arguments and sets them itself.
    limits.cpu_seconds = TimeLimitMs / 1000 + 1;
    const std::vector<std::string> args = {"probe", std::to_string(kHelperBaseMemory),
                                           std::to_string(TimeLimitMs / 1000 + 1)};
    const ContainedResult run = RunContained(helper, args, data, limits);
    // A probe answer must be exactly 20 bytes; max_output of 64 only lets a longer one be seen and
    // refused.
    if (!run.Succeeded() || run.output.size() != 20) {
        return Fail(Describe(run));
    }
    if (!TakeProbeAnswer(run.output)) {
        width_ = height_ = 0;
        enhanced_ = false;
        return Fail("the metafile helper answered wrongly");
    }
    // data_ is filled only after a valid answer, so Empty() is true after any failed load.
    data_.assign(data.begin(), data.end());
    return true;
}

bool TMetafile::LoadFromBytes(std::span<const uint8_t> data, const MetafilePlayRequest& request) {
    Clear();
    if (data.empty() || data.size() > kMaxMetafileBytes) {
        return Fail("the metafile is empty or too large");
    }
    const std::string helper = FindHelperProgram(kHelper);
    if (helper.empty()) {
        return Fail("the metafile helper is not installed");
    }
    // No played picture has more pixels than this; the helper lowers its memory limit to what
    // the picture it plays needs once it knows the size.
    const int64_t max_pixels =
        std::clamp<int64_t>(request.max_pixels, 0, int64_t{kMaxMetafileSide} * kMaxMetafileSide);
    ContainedLimits limits;
    limits.timeout_ms = TimeLimitMs;
    limits.max_output = static_cast<size_t>(20 + 12 + 4 * max_pixels);
    limits.max_memory = kHelperBaseMemory + 3 * 4 * max_pixels;
    limits.cpu_seconds = TimeLimitMs / 1000 + 1;
    const std::vector<std::string> args = {"load",
                                           std::to_string(kHelperBaseMemory),
                                           std::to_string(TimeLimitMs / 1000 + 1),
                                           std::to_string(request.width),
                                           std::to_string(request.height),
                                           std::to_string(request.max_dimension),
                                           std::to_string(max_pixels)};
    ContainedResult run = RunContained(helper, args, data, limits);
    // The probe's answer comes first, and a playback that fails after it still leaves it.
    if (run.output.size() < 20 ||
        (run.end != ContainedEnd::kExited && run.end != ContainedEnd::kCrashed)) {
        return Fail(Describe(run));
    }
    if (!TakeProbeAnswer(run.output)) {
        width_ = height_ = 0;
        enhanced_ = false;
        return Fail("the metafile helper answered wrongly");
    }
    data_.assign(data.begin(), data.end());
    int play_width = 0;
    int play_height = 0;
    // This is the same rule and the same caps the helper applies, so both sides agree whether
    // pixels follow. For a natural size of 800x600, a width of -1 and a height of 300 give 400x300
    // = 120000 pixels; with max_pixels at 100000 nothing is played.
    if (!MetafilePlaySize(width_, height_, request.width, request.height, play_width,
                          play_height) ||
        play_width > request.max_dimension || play_height > request.max_dimension ||
        int64_t{play_width} * play_height > max_pixels) {
        return true;  // nothing was played: a Play at another size starts the helper
    }
    // The played size is recorded even when the playback failed, so a Play at that size reports
    // played_error_ instead of starting the helper again.
    played_width_ = play_width;
    played_height_ = play_height;
    const size_t pixel_bytes = size_t{4} * static_cast<size_t>(play_width) * play_height;
    // The expected layout is 20 probe bytes, "VXMR", width and height (32 bytes in all), then 4
    // bytes per pixel: 400x300 gives 32 + 480000.
    if (!run.Succeeded() || run.output.size() != 20 + 12 + pixel_bytes ||
        std::memcmp(run.output.data() + 20, "VXMR", 4) != 0 ||
        GetU32(run.output, 24) != static_cast<uint32_t>(play_width) ||
        GetU32(run.output, 28) != static_cast<uint32_t>(play_height)) {
        played_error_ = run.Succeeded() ? "the metafile helper answered wrongly" : Describe(run);
        return true;
    }
    // Removing the 32 header bytes leaves only the pixel bytes in played_.
    run.output.erase(run.output.begin(), run.output.begin() + 32);
    played_ = std::move(run.output);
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
    // The stored playback is used only at exactly its size, and only once: played_width_ is reset,
    // so the next Play starts the helper.
    if (played_width_ > 0 && width_ == played_width_ && height_ == played_height_) {
        played_width_ = played_height_ = 0;
        if (!played_error_.empty()) {
            return Fail(played_error_);
        }
        bgra = std::move(played_);
        played_.clear();
        return true;
    }
    // Computed in 64 bits: the largest allowed sides give 2^20 * 2^20 * 4 = 2^42 bytes.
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
    // Unlike probe and load, render receives the full memory limit with the pixel share already
    // added, because the helper adds nothing in this mode.
    const std::vector<std::string> args = {
        "render", std::to_string(kHelperBaseMemory + 3 * pixel_bytes),
        std::to_string(TimeLimitMs / 1000 + 1), std::to_string(width_), std::to_string(height_)};
    ContainedResult run = RunContained(helper, args, data_, limits);
    // The size check comes first, so the header reads at offsets 4 and 8 only happen on an answer
    // of at least 12 bytes.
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
