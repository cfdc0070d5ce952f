/*
 * Decodes single frames of a video read from a caller's VideoInput, using the FFmpeg libraries
 * with custom I/O. Open hooks ReadPacket and SeekInput onto the input, picks the video stream,
 * opens its decoder and stores the rate, size, depth, length and timestamp-to-frame mapping in
 * State. GetFrame seeks back to a key frame, decodes forward to the wanted frame number and
 * converts it to BGR24 rows. The I/O context keeps a pointer to the input, so the input must
 * outlive the open file; Close or a new Open frees everything through State's destructor.
 */
#include "platform/video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vx::platform {
namespace {

constexpr int kIoBufferSize = 32768;
// Packets one frame request may read before giving up (a file of nothing but broken packets).
constexpr int kMaxPacketsPerFrame = 1 << 16;

// Maps the input's read result to the library's codes: a negative count becomes an I/O error and a
// count of 0 becomes end of file.
int ReadPacket(void* opaque, uint8_t* buffer, int size) {
    const int n = static_cast<VideoInput*>(opaque)->Read(buffer, size);
    if (n < 0) {
        return AVERROR(EIO);
    }
    return n == 0 ? AVERROR_EOF : n;
}

// Answers the library's seek requests as an absolute position. AVSEEK_FORCE is masked off, and
// AVSEEK_SIZE asks only for the size. For example, SEEK_END with offset -100 on a 1000-byte input
// seeks to 900. A negative position or a failed Seek gives -1.
int64_t SeekInput(void* opaque, int64_t offset, int whence) {
    auto* input = static_cast<VideoInput*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return input->Size();
        case SEEK_SET:
            break;
        case SEEK_CUR:
            offset += input->Position();
            break;
        case SEEK_END:
            offset += input->Size();
            break;
        default:
            return -1;
    }
    return offset >= 0 && input->Seek(offset) ? offset : -1;
}

// Bits per pixel of the format a decoder of this pixel format hands out as a device-independent
// bitmap.
int BitCount(AVPixelFormat format) {
    // Formats listed here map directly; any other gives 32 when it carries alpha and 24 otherwise.
    // For example, planar YUV 4:2:0 gives 24.
    switch (format) {
        case AV_PIX_FMT_MONOWHITE:
        case AV_PIX_FMT_MONOBLACK:
            return 1;
        case AV_PIX_FMT_PAL8:
        case AV_PIX_FMT_GRAY8:
            return 8;
        case AV_PIX_FMT_RGB555LE:
        case AV_PIX_FMT_RGB555BE:
        case AV_PIX_FMT_BGR555LE:
        case AV_PIX_FMT_BGR555BE:
            return 15;
        case AV_PIX_FMT_RGB565LE:
        case AV_PIX_FMT_RGB565BE:
        case AV_PIX_FMT_BGR565LE:
        case AV_PIX_FMT_BGR565BE:
            return 16;
        default:
            break;
    }
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    return desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0 ? 32 : 24;
}

}  // namespace

// Owns every library object of one open file, so each early return in Open frees a half-built
// State simply by dropping it.
struct TVideoFile::State {
    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* decoded = nullptr;
    int stream = -1;
    VideoStreamInfo info;
    int64_t start = 0;          // timestamp of frame 0 in stream units
    double frame_duration = 0;  // stream units per frame; 0 when unknown
    bool timestamps = true;     // frame numbers follow from timestamps

    // With AVFMT_FLAG_CUSTOM_IO set, closing the input does not free the I/O context, so the
    // context and its current buffer are freed here.
    ~State() {
        av_frame_free(&decoded);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        if (format != nullptr) {
            avformat_close_input(&format);
        }
        if (io != nullptr) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    // Sends what remains to the decoder at the end of the stream.
    bool Drain() { return avcodec_send_packet(codec, nullptr) >= 0; }
};

TVideoFile::TVideoFile() = default;
TVideoFile::~TVideoFile() = default;

bool TVideoFile::IsOpen() const { return state_ != nullptr; }

const VideoStreamInfo& TVideoFile::Info() const {
    static const VideoStreamInfo kNone;
    return state_ ? state_->info : kNone;
}

void TVideoFile::Close() { state_.reset(); }

// Close comes first, so a failed Open leaves the file closed. The log level set here is global to
// the process.
bool TVideoFile::Open(VideoInput& input) {
    Close();
    av_log_set_level(AV_LOG_QUIET);
    auto s = std::make_unique<State>();
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    if (buffer == nullptr) {
        return false;
    }
    s->io = avio_alloc_context(buffer, kIoBufferSize, 0, &input, ReadPacket, nullptr, SeekInput);
    if (s->io == nullptr) {
        av_free(buffer);
        return false;
    }
    s->format = avformat_alloc_context();
    if (s->format == nullptr) {
        return false;
    }
    // The custom-I/O flag makes the format layer read through io and leave freeing it to State.
    s->format->pb = s->io;
    s->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&s->format, nullptr, nullptr, nullptr) < 0) {
        s->format = nullptr;  // freed by the failed open
        return false;
    }
    if (avformat_find_stream_info(s->format, nullptr) < 0) {
        return false;
    }
    // Takes the first video stream that is not an attached picture such as cover art.
    for (unsigned i = 0; i < s->format->nb_streams; ++i) {
        const AVStream* st = s->format->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            (st->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
            s->stream = static_cast<int>(i);
            break;
        }
    }
    if (s->stream < 0) {
        return false;
    }
    AVStream* st = s->format->streams[s->stream];
    const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
    if (decoder == nullptr) {
        return false;
    }
    s->codec = avcodec_alloc_context3(decoder);
    if (s->codec == nullptr || avcodec_parameters_to_context(s->codec, st->codecpar) < 0) {
        return false;
    }
    s->codec->thread_count = 1;
    if (avcodec_open2(s->codec, decoder, nullptr) < 0) {
        return false;
    }
    s->packet = av_packet_alloc();
    s->decoded = av_frame_alloc();
    if (s->packet == nullptr || s->decoded == nullptr) {
        return false;
    }

    // Prefers the average frame rate, then the real base rate; 0/1 means unknown. For example,
    // 30000/1001 gives rate 30000 and scale 1001.
    AVRational fps = st->avg_frame_rate;
    if (fps.num <= 0 || fps.den <= 0) {
        fps = st->r_frame_rate;
    }
    if (fps.num <= 0 || fps.den <= 0) {
        fps = AVRational{0, 1};
    }
    s->info.rate = fps.num;
    s->info.scale = fps.den;
    s->info.width = std::max(st->codecpar->width, 0);
    s->info.height = std::max(st->codecpar->height, 0);
    if (st->codecpar->format >= 0) {
        s->info.bit_count = BitCount(static_cast<AVPixelFormat>(st->codecpar->format));
    }
    // The container's frame count comes first, then the stream duration converted to frames, then
    // the file duration in AV_TIME_BASE units. For example, a duration of 90000 in time base
    // 1/90000 at 25 fps gives 25 frames. If none is known, length keeps its default.
    if (st->nb_frames > 0) {
        s->info.length = st->nb_frames;
    } else if (st->duration > 0 && fps.num > 0) {
        s->info.length = av_rescale_q(st->duration, st->time_base, av_inv_q(fps));
    } else if (s->format->duration > 0 && fps.num > 0) {
        s->info.length = av_rescale_q(s->format->duration, AV_TIME_BASE_Q, av_inv_q(fps));
    }
    s->start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    if (fps.num > 0 && st->time_base.num > 0) {
        // Stream units per frame. For example, 25 fps with time base 1/90000 gives 0.04 * 90000 =
        // 3600.
        s->frame_duration = av_q2d(av_inv_q(fps)) / av_q2d(st->time_base);
    }
    s->timestamps = s->frame_duration > 0;
    state_ = std::move(s);
    return true;
}

bool TVideoFile::GetFrame(int64_t index, VideoFrame& frame, int64_t max_pixels) {
    if (!state_ || index < 0) {
        return false;
    }
    State& s = *state_;

    // Start at the key frame at or before the one wanted (or at the beginning, counting frames,
    // when timestamps cannot tell frame numbers).
    int64_t counted = 0;
    bool by_timestamp = s.timestamps;
    // With start 0 and frame_duration 3600, index 10 targets timestamp 36000.
    const int64_t target =
        by_timestamp ? s.start + static_cast<int64_t>(std::llround(index * s.frame_duration))
                     : s.start;
    if (av_seek_frame(s.format, s.stream, target, AVSEEK_FLAG_BACKWARD) < 0) {
        // Falls back to a timestamp seek to the start, then a byte seek to 0. From there, frames
        // are counted rather than read from timestamps.
        if (av_seek_frame(s.format, s.stream, s.start, AVSEEK_FLAG_BACKWARD) < 0 &&
            avformat_seek_file(s.format, s.stream, INT64_MIN, 0, 0, AVSEEK_FLAG_BYTE) < 0) {
            return false;
        }
        by_timestamp = false;
    }
    // Drops frames buffered from before the seek, so the first frame received comes from the new
    // position.
    avcodec_flush_buffers(s.codec);

    bool draining = false;
    bool found = false;
    // Each pass reads at most one packet; once the input ends, passes only collect what the
    // drained decoder still holds.
    for (int packets = 0; !found && packets < kMaxPacketsPerFrame; ++packets) {
        if (!draining) {
            const int read = av_read_frame(s.format, s.packet);
            if (read < 0) {
                draining = true;
                // End of input or a read error: an empty packet asks the decoder to give out its
                // buffered frames.
                if (!s.Drain()) {
                    return false;
                }
            } else if (s.packet->stream_index != s.stream) {
                av_packet_unref(s.packet);
                continue;
            } else {
                const int sent = avcodec_send_packet(s.codec, s.packet);
                av_packet_unref(s.packet);
                if (sent < 0 && sent != AVERROR(EAGAIN)) {
                    continue;  // a broken packet: the frames after it may still decode
                }
            }
        }
        // Takes every frame the decoder has ready. EAGAIN means it needs more input; another error
        // while draining means no frame is left, so the index lies past the end.
        for (;;) {
            const int got = avcodec_receive_frame(s.codec, s.decoded);
            if (got == AVERROR(EAGAIN)) {
                break;
            }
            if (got < 0) {
                if (draining) {
                    return false;
                }
                break;
            }
            // After a fallback seek the count starts at the first frame, so counted is the frame
            // number. Otherwise the timestamp decides: pts 39600 with start 0 and duration 3600 is
            // frame 11.
            int64_t number = counted++;
            const int64_t pts = s.decoded->best_effort_timestamp;
            if (by_timestamp) {
                if (pts == AV_NOPTS_VALUE) {
                    // Timestamps stopped telling frame numbers: count from the start instead.
                    av_frame_unref(s.decoded);
                    s.timestamps = false;
                    // s.timestamps stays false for later calls too, so this retry counts frames
                    // and recurses no further.
                    return GetFrame(index, frame, max_pixels);
                }
                number = std::llround(static_cast<double>(pts - s.start) / s.frame_duration);
            }
            // The first frame at or past index is taken, so a gap in the numbering returns the
            // next frame.
            if (number >= index) {
                found = true;
                break;
            }
            av_frame_unref(s.decoded);
        }
    }
    if (!found) {
        return false;
    }

    const int width = s.decoded->width;
    const int height = s.decoded->height;
    const auto format = static_cast<AVPixelFormat>(s.decoded->format);
    // The product is taken in 64 bits: 50000 * 50000 would overflow int.
    bool ok = width > 0 && height > 0 && int64_t{width} * height <= max_pixels;
    SwsContext* scaler = nullptr;
    if (ok) {
        // Source and destination have the same size, so only the pixel format is converted.
        scaler = sws_getContext(width, height, format, width, height, AV_PIX_FMT_BGR24, SWS_BICUBIC,
                                nullptr, nullptr, nullptr);
        ok = scaler != nullptr;
    }
    if (ok) {
        frame.width = width;
        frame.height = height;
        // bit_count reports the source format's depth, not the 24 bits of bgr.
        frame.bit_count = BitCount(format);
        // The converter works in blocks: rows padded and aligned as the library's own frames
        // are, so that the last pixels of a row are converted like the others.
        const size_t row = static_cast<size_t>(width) * 3;
        // Each row gets 64 spare bytes and is rounded up to a multiple of 64. Width 100 gives row
        // 300 and stride 384. The buffer's extra 64 bytes leave room to align base.
        const size_t stride = (row + 64 + 63) / 64 * 64;
        std::vector<uint8_t> padded(stride * static_cast<size_t>(height) + 64);
        uint8_t* base = padded.data();
        // Advances base to the next 64-byte boundary; an address 40 bytes past one moves on by 24.
        base += (64 - reinterpret_cast<uintptr_t>(base) % 64) % 64;
        uint8_t* planes[4] = {base, nullptr, nullptr, nullptr};
        int strides[4] = {static_cast<int>(stride), 0, 0, 0};
        // sws_scale returns the number of output rows written, so success means every row.
        ok = sws_scale(scaler, s.decoded->data, s.decoded->linesize, 0, height, planes, strides) ==
             height;
        sws_freeContext(scaler);
        frame.bgr.resize(row * static_cast<size_t>(height));
        for (int y = 0; ok && y < height; ++y) {
            // Copies the rows top-down and tightly packed, dropping the padding.
            std::memcpy(&frame.bgr[row * static_cast<size_t>(y)], base + stride * y, row);
        }
    }
    // The decoded frame is released on every path after a match, so the next call starts with an
    // empty frame.
    av_frame_unref(s.decoded);
    return ok;
}

}  // namespace vx::platform
