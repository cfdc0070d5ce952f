#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// This header is also read by the helper program, which is built without the library: it may
// include nothing but the standard library.
namespace vx::platform {

// The larger side a played metafile may have; a larger picture is scaled down to it.
inline constexpr int kMaxMetafileSide = 16000;

// The size a metafile of natural size natural_width x natural_height is played at when
// width x height is asked for: both 0 or more are taken as they are; a negative width follows
// the height and a negative height the width in the natural proportion; both negative keep the
// natural size. A side above kMaxMetafileSide scales the picture so that its larger side is
// kMaxMetafileSide (the other side at least 1). False when the natural size or the result is
// empty, which is what a picture of no size gives.
inline bool MetafilePlaySize(int natural_width, int natural_height, int width, int height,
                             int& play_width, int& play_height) {
    play_width = play_height = 0;
    if (natural_width <= 0 || natural_height <= 0) {
        return false;
    }
    int64_t w = natural_width;
    int64_t h = natural_height;
    if (width >= 0 && height >= 0) {
        w = width;
        h = height;
    } else if (width < 0 && height >= 0) {
        h = height;
        w = int64_t{height} * natural_width / natural_height;
    } else if (height < 0 && width >= 0) {
        w = width;
        h = int64_t{width} * natural_height / natural_width;
    }
    if (w <= 0 || h <= 0) {
        return false;
    }
    if (w > kMaxMetafileSide || h > kMaxMetafileSide) {
        if (w >= h) {
            h = std::max<int64_t>(1, h * kMaxMetafileSide / w);
            w = kMaxMetafileSide;
        } else {
            w = std::max<int64_t>(1, w * kMaxMetafileSide / h);
            h = kMaxMetafileSide;
        }
    }
    play_width = static_cast<int>(w);
    play_height = static_cast<int>(h);
    return true;
}

// What a load may play at once, so that loading and playing take one start of the helper: the
// size asked for (as MetafilePlaySize takes it) and the caps the played size must keep.
struct MetafilePlayRequest {
    int width = -1;
    int height = -1;
    int64_t max_dimension = 0;
    int64_t max_pixels = 0;
};

// The platform's metafile player: Windows metafiles (placeable or not) and enhanced metafiles.
// The metafile libraries have crashed and hung on hostile files, so they never run in this
// process: every probe and every playback runs in the helper program vellumex-metafile-render,
// with a wall-clock limit (TimeLimitMs) and memory and CPU limits, and anything other than a
// well-formed answer of the expected size is a failure of that one file.
class TMetafile {
public:
    // Wall-clock time one probe or playback may take: $VELLUMEX_METAFILE_TIME_LIMIT_MS when it
    // holds a positive number of milliseconds, else 20 seconds.
    TMetafile();
    int TimeLimitMs;

    // Takes a copy of the file and asks the helper for its kind and natural size in pixels.
    // False (the metafile stays empty) when the helper cannot be found or the file does not
    // play; LastError says why.
    bool LoadFromBytes(std::span<const uint8_t> data);
    // Loads and, in the same start of the helper, plays the picture at the size `request` gives
    // when that size keeps its caps; a later Play at that size hands over those pixels. A
    // playback that failed there fails that Play, as a second start would have.
    bool LoadFromBytes(std::span<const uint8_t> data, const MetafilePlayRequest& request);
    bool LoadFromFile(const std::string& file_name);

    // The size it is played at: the natural size after a load until set otherwise. Enhanced
    // metafiles give the bounds recorded in the file (pixels of the recording device); Windows
    // metafiles their box at 96 dpi (placeable files give units per inch, others are scanned).
    int Width() const { return width_; }
    int Height() const { return height_; }
    void SetWidth(int width) { width_ = width; }
    void SetHeight(int height) { height_ = height; }
    bool Enhanced() const { return enhanced_; }
    bool Empty() const { return data_.empty(); }

    // Plays the picture stretched to Width x Height onto a transparent surface: `bgra` receives
    // Width x Height pixels of blue, green, red, alpha (colour premultiplied by alpha), top row
    // first; where nothing was drawn all four are 0. False, with LastError set, when the size is
    // not positive or the playback failed, crashed, hung or answered wrongly.
    bool Play(std::vector<uint8_t>& bgra);

    const std::string& LastError() const { return error_; }

private:
    bool Fail(const std::string& why);
    void Clear();
    // Takes kind and natural size from the helper's probe answer; false when it is malformed.
    bool TakeProbeAnswer(std::span<const uint8_t> answer);

    std::vector<uint8_t> data_;
    // The playback that came with the load: its size, its pixels (blue, green, red, alpha) or,
    // when it failed, why.
    int played_width_ = 0;
    int played_height_ = 0;
    std::vector<uint8_t> played_;
    std::string played_error_;
    int width_ = 0;
    int height_ = 0;
    bool enhanced_ = false;
    std::string error_;
};

}  // namespace vx::platform
