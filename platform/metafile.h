#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vx::platform {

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

    std::vector<uint8_t> data_;
    int width_ = 0;
    int height_ = 0;
    bool enhanced_ = false;
    std::string error_;
};

}  // namespace vx::platform
