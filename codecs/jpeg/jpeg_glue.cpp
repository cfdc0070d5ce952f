#include "codecs/jpeg/jpeg_glue.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>

#include "codecs/jpeg/jpeg_codec.h"
#include "io/byte_order.h"

namespace vx {
namespace jpeg {
namespace {

// The codes of the release 6b message table; later library versions append their own.
constexpr int kLastTableCode = 123;

// ---- error manager handlers ----

ErrorManager& ErrorsOf(j_common_ptr cinfo) { return *reinterpret_cast<ErrorManager*>(cinfo->err); }

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
    ErrorManager& err = ErrorsOf(cinfo);
    if (err.abort != nullptr) {
        *err.abort = true;
    }
    err.failed_code = err.pub.msg_code;
    // The guard that armed the jump holds no objects with destructors, nor does any frame
    // between it and here (library frames and our stream callbacks).
    std::longjmp(err.jump, 1);
}

void EmitMessage(j_common_ptr cinfo, int msg_level) {
    if (msg_level == -1) {
        ErrorManager& err = ErrorsOf(cinfo);
        ++err.pub.num_warnings;
        err.last_warning = err.pub.msg_code;
        if (err.pub.msg_code == kHitMarker) {
            err.hit_marker = true;
        }
    }
}

void OutputMessage(j_common_ptr) {}

void FormatMessage(j_common_ptr, char*) {}

void ResetErrorManager(j_common_ptr cinfo) {
    cinfo->err->num_warnings = 0;
    cinfo->err->msg_code = 0;
}

// ---- source manager callbacks ----

SourceManager& SourceOf(j_decompress_ptr cinfo) {
    return *reinterpret_cast<SourceManager*>(cinfo->src);
}

void InitSource(j_decompress_ptr cinfo) { SourceOf(cinfo).start_of_file = true; }

boolean FillInputBuffer(j_decompress_ptr cinfo) {
    SourceManager& src = SourceOf(cinfo);
    size_t count = 0;
    try {
        count = src.stream->Read(src.buffer);
    } catch (...) {  // no exception may pass through the library's frames
        count = 0;
        if (src.abort != nullptr) {
            *src.abort = true;
        }
    }
    if (count == 0) {
        if (src.start_of_file && src.abort != nullptr) {
            *src.abort = true;
        }
        src.ran_dry = true;
        src.buffer[0] = 0xFF;
        src.buffer[1] = JPEG_EOI;
        count = 2;
    }
    src.pub.next_input_byte = src.buffer.data();
    src.pub.bytes_in_buffer = count;
    src.start_of_file = false;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long num_bytes) {
    if (num_bytes < 1) {
        return;
    }
    SourceManager& src = SourceOf(cinfo);
    auto remaining = static_cast<size_t>(num_bytes);
    while (remaining > src.pub.bytes_in_buffer) {
        remaining -= src.pub.bytes_in_buffer;
        FillInputBuffer(cinfo);  // never suspends; at the end it yields two bytes each time
    }
    src.pub.next_input_byte += remaining;
    src.pub.bytes_in_buffer -= remaining;
}

void TermSource(j_decompress_ptr) {}

// ---- destination manager callbacks ----

DestinationManager& DestinationOf(j_compress_ptr cinfo) {
    return *reinterpret_cast<DestinationManager*>(cinfo->dest);
}

// Writes the first `count` bytes of the buffer; a short or failed write sets the abort flag and
// keeps the reason for the writer to raise.
void WriteOut(DestinationManager& dest, size_t count) {
    size_t written = 0;
    std::string failure;
    errno = 0;
    try {
        written = dest.stream->Write(std::span<const uint8_t>(dest.buffer.data(), count));
        if (written < count) {
            failure = StreamWriteErrorText(errno != 0 ? errno : EIO);
        }
    } catch (const std::exception& e) {  // no exception may pass through the library's frames
        written = 0;
        failure = e.what();
    }
    if (written < count) {
        if (dest.write_failure.empty()) {
            dest.write_failure = failure;
        }
        if (dest.abort != nullptr) {
            *dest.abort = true;
        }
    }
}

void InitDestination(j_compress_ptr cinfo) {
    DestinationManager& dest = DestinationOf(cinfo);
    dest.pub.next_output_byte = dest.buffer.data();
    dest.pub.free_in_buffer = dest.buffer.size();
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    DestinationManager& dest = DestinationOf(cinfo);
    WriteOut(dest, dest.buffer.size());
    dest.pub.next_output_byte = dest.buffer.data();
    dest.pub.free_in_buffer = dest.buffer.size();
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    DestinationManager& dest = DestinationOf(cinfo);
    const size_t used = dest.buffer.size() - dest.pub.free_in_buffer;
    if (used > 0) {
        WriteOut(dest, used);
    }
}

// A printf format with each conversion replaced by "?".
std::string QuestionMarks(const char* text) {
    std::string out;
    for (size_t i = 0; text[i] != 0; ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Flags, width, precision and length modifiers, then the conversion letter.
        ++i;
        while (text[i] != 0 && std::strchr("-+ #0123456789.hlLqjzt", text[i]) != nullptr) {
            ++i;
        }
        if (text[i] == 0) {
            break;
        }
        out += text[i] == '%' ? "%" : "?";
    }
    return out;
}

}  // namespace

jpeg_error_mgr* InitErrorManager(ErrorManager& err, bool* abort) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = EmitMessage;
    err.pub.output_message = OutputMessage;
    err.pub.format_message = FormatMessage;
    err.pub.reset_error_mgr = ResetErrorManager;
    err.abort = abort;
    err.failed_code = -1;
    err.last_warning = 0;
    err.hit_marker = false;
    return &err.pub;
}

SourceManager::SourceManager() : pub{}, buffer(kStreamBufferSize) {
    pub.init_source = InitSource;
    pub.fill_input_buffer = FillInputBuffer;
    pub.skip_input_data = SkipInputData;
    pub.resync_to_restart = jpeg_resync_to_restart;
    pub.term_source = TermSource;
}

void SourceManager::Attach(j_decompress_ptr cinfo, TStream& source) {
    cinfo->src = &pub;
    stream = &source;
    start_of_file = true;
    ran_dry = false;
    pub.next_input_byte = nullptr;
    pub.bytes_in_buffer = 0;
}

DestinationManager::DestinationManager(TStream& target, bool* abort_flag)
    : pub{}, stream(&target), abort(abort_flag), buffer(kStreamBufferSize) {
    pub.init_destination = InitDestination;
    pub.empty_output_buffer = EmptyOutputBuffer;
    pub.term_destination = TermDestination;
}

}  // namespace jpeg

std::string JpegMessageText(int code) {
    // The release 6b texts come from the library's own table, whose first 124 codes are those
    // of release 6b; later versions append theirs.
    jpeg_error_mgr err{};
    jpeg_std_error(&err);
    if (code < 0 || code > jpeg::kLastTableCode || code > err.last_jpeg_message ||
        err.jpeg_message_table[code] == nullptr) {
        return "Corrupted";
    }
    return jpeg::QuestionMarks(err.jpeg_message_table[code]);
}

int64_t FindJpegStart(TStream& stream) {
    constexpr size_t kPositions = 100;
    const ScopedStreamPosition keep(stream);
    const auto head = ReadUpTo(stream, kPositions + 2);
    for (size_t i = 0; i < kPositions && i + 2 < head.size(); ++i) {
        if (head[i] == 0xFF && head[i + 1] == 0xD8 && head[i + 2] == 0xFF) {
            return keep.Start() + static_cast<int64_t>(i);
        }
    }
    return -1;
}

namespace {

// Bytes of a stream through an 8192-byte buffer.
class BufferedReader {
public:
    explicit BufferedReader(TStream& stream) : stream_(stream), buffer_(8192) {}

    // The next byte, or -1 at the end of the stream.
    int Next() {
        if (pos_ == end_) {
            end_ = stream_.Read(buffer_);
            pos_ = 0;
            if (end_ == 0) {
                return -1;
            }
        }
        return buffer_[pos_++];
    }
    // Reads `count` bytes into `out`; false when the stream ends first.
    bool Take(size_t count, std::vector<uint8_t>& out) {
        out.clear();
        out.reserve(count);
        while (out.size() < count) {
            const int byte = Next();
            if (byte < 0) {
                return false;
            }
            out.push_back(static_cast<uint8_t>(byte));
        }
        return true;
    }
    bool Skip(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            if (Next() < 0) {
                return false;
            }
        }
        return true;
    }

private:
    TStream& stream_;
    std::vector<uint8_t> buffer_;
    size_t pos_ = 0;
    size_t end_ = 0;
};

// The big-endian segment length, which counts its own two bytes; -1 when the stream ends.
int SegmentLength(BufferedReader& in) {
    const int high = in.Next();
    const int low = in.Next();
    return high < 0 || low < 0 ? -1 : high * 256 + low;
}

bool SkipsSegment(int code) {
    return code == 0xC4 || code == 0xC8 || code == 0xCC || (code >= 0xDA && code <= 0xE1) ||
           (code >= 0xE3 && code <= 0xFE);
}

}  // namespace

void ReadJpegIccProfile(TStream& stream, TIOParams& params) {
    static constexpr char kIccSignature[] = "ICC_PROFILE";  // with its zero byte: 12 bytes
    constexpr size_t kChunkHeader = 14;                     // signature, sequence, count
    const ScopedStreamPosition keep(stream);
    BufferedReader in(stream);
    std::map<int, std::vector<uint8_t>> chunks;
    int expected = 0;
    std::vector<uint8_t> segment;
    for (;;) {
        int byte = in.Next();
        if (byte < 0) {
            break;
        }
        if (byte != 0xFF) {
            continue;
        }
        int code = in.Next();
        while (code == 0xFF) {  // fill bytes before a marker code
            code = in.Next();
        }
        if (code < 0) {
            break;
        }
        if (code <= 0xBF || (code >= 0xD0 && code <= 0xD8)) {
            continue;  // no segment follows
        }
        if (code != 0xE2 && !SkipsSegment(code)) {
            break;  // a frame header or the end of the image: the profile comes before them
        }
        const int length = SegmentLength(in);
        if (length < 2) {
            break;
        }
        const auto data_length = static_cast<size_t>(length - 2);
        if (code != 0xE2) {
            if (!in.Skip(data_length)) {
                break;
            }
            continue;
        }
        if (!in.Take(data_length, segment)) {
            break;
        }
        if (segment.size() < kChunkHeader ||
            std::memcmp(segment.data(), kIccSignature, sizeof kIccSignature) != 0) {
            continue;
        }
        const int sequence = segment[12];
        const int count = segment[13];
        if (expected == 0) {
            expected = count;
        }
        if (sequence < 1 || sequence > expected || count != expected) {
            continue;
        }
        chunks.emplace(sequence,
                       std::vector<uint8_t>(segment.begin() + kChunkHeader, segment.end()));
        if (static_cast<int>(chunks.size()) == expected) {
            break;
        }
    }
    if (chunks.empty() || static_cast<int>(chunks.size()) != expected) {
        return;  // none, or a gap in the sequence: an incomplete profile is no profile
    }
    std::vector<uint8_t> profile;
    for (const auto& [sequence, bytes] : chunks) {
        profile.insert(profile.end(), bytes.begin(), bytes.end());
    }
    if (!profile.empty()) {
        params.IccProfile().LoadFromBuffer(std::move(profile));
    }
}

}  // namespace vx
