#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace vx::platform {

// Bytes of a video file, read through the caller's stream.
class VideoInput {
public:
    virtual ~VideoInput() = default;
    // Reads up to `size` bytes; the count read, 0 at the end, negative on error.
    virtual int Read(uint8_t* buffer, int size) = 0;
    // Moves to `offset` from the start; false when that is not possible.
    virtual bool Seek(int64_t offset) = 0;
    virtual int64_t Position() = 0;
    virtual int64_t Size() = 0;
};

// The stream information of an open video stream: frames per second = rate / scale.
struct VideoStreamInfo {
    int64_t scale = 0;
    int64_t rate = 0;
    int64_t length = 0;  // frames
    int width = 0;       // frame size the stream declares, 0 when it declares none
    int height = 0;
    int bit_count = 24;  // bits per pixel of the declared decoded format, as VideoFrame's
};

// One decoded frame, converted to 24 bits at its own size: rows top first, each Width x 3 bytes
// of blue, green, red.
struct VideoFrame {
    int width = 0;
    int height = 0;
    int bit_count = 24;  // bits per pixel of the stream's decoded format (1, 4, 8, 15, 16, 24, 32)
    std::vector<uint8_t> bgr;
};

// The video-file library: opens a file, its first video stream and a frame getter together, and
// hands out frames by number. Frame n is found by seeking to the key frame at or before it and
// decoding forward. Frames are counted in the order the decoder gives them.
class TVideoFile {
public:
    TVideoFile();
    ~TVideoFile();
    TVideoFile(const TVideoFile&) = delete;
    TVideoFile& operator=(const TVideoFile&) = delete;

    // False, with nothing kept open, when the input is not a video the library can decode. The
    // input must outlive the open file.
    bool Open(VideoInput& input);
    void Close();
    bool IsOpen() const;
    const VideoStreamInfo& Info() const;
    // Decodes frame `index` (0 = first); false when there is no such frame or it cannot be
    // decoded. Frames larger than max_pixels are refused before they are converted.
    bool GetFrame(int64_t index, VideoFrame& frame, int64_t max_pixels);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vx::platform
