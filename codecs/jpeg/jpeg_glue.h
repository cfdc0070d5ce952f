#pragma once

// Private to codecs/jpeg: the error, source and destination managers that join the JPEG library
// to our streams, and the guard that runs one library call under the error jump.

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>  // after <cstdio>: it uses size_t and FILE
// clang-format on

#include "io/stream.h"

namespace vx::jpeg {

inline constexpr size_t kStreamBufferSize = 65536;
// Message codes with a meaning of their own.
inline constexpr int kTooFewScanlines = 67;  // "Application transferred too few scanlines"
inline constexpr int kHitMarker = 117;       // "Corrupt JPEG data: premature end of data segment"

// The library's error manager with what our handlers keep. The library reaches it through the
// `err` pointer of its object, so `pub` must stay the first member.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool* abort = nullptr;    // set on an error; may be null
    int failed_code = -1;     // message code of the error that ended the call
    int last_warning = 0;     // message code of the last warning
    bool hit_marker = false;  // the entropy data ended early at least once
};

// Fills `err` with the library defaults and our handlers; returns the pointer the library object
// keeps.
jpeg_error_mgr* InitErrorManager(ErrorManager& err, bool* abort);

// Runs `call` (a lambda that only calls into the library and holds no objects with destructors)
// with the error jump armed. False when the library raised an error: err.failed_code says which,
// and the library object must then be destroyed (or aborted) before anything else is done with
// it.
template <typename Call>
[[nodiscard]] bool Guarded(ErrorManager& err, Call call) {
    if (setjmp(err.jump) != 0) {
        return false;
    }
    call();
    return true;
}

// The record's JpegDctMethod (0 accurate integer, 1 fast integer, 2 floating point) on a
// compression or decompression object; other values keep the library's default.
template <typename Info>
void SetDctMethod(Info& cinfo, int method) {
    switch (method) {
        case 0:
            cinfo.dct_method = JDCT_ISLOW;
            break;
        case 1:
            cinfo.dct_method = JDCT_IFAST;
            break;
        case 2:
            cinfo.dct_method = JDCT_FLOAT;
            break;
        default:
            break;
    }
}

// Reads the library's input from a stream through a 65536-byte buffer. Never suspends: when the
// stream has nothing more, the library is given an end-of-image marker.
struct SourceManager {
    jpeg_source_mgr pub;
    TStream* stream = nullptr;
    bool start_of_file = true;
    bool* abort = nullptr;
    bool ran_dry = false;  // the stream ended before the library was done with it
    std::vector<uint8_t> buffer;

    SourceManager();
    // Attaches to `cinfo` (once) and reads from `source` from its position on.
    void Attach(j_decompress_ptr cinfo, TStream& source);
};

// Writes the library's output to a stream through a 65536-byte buffer; a short write sets the
// abort flag.
struct DestinationManager {
    jpeg_destination_mgr pub;
    TStream* stream = nullptr;
    bool* abort = nullptr;
    std::vector<uint8_t> buffer;
    // Empty until a write fails; then the text of the stream error the writer raises once the
    // library is done ("Stream write error: No space left on device").
    std::string write_failure;

    DestinationManager(TStream& target, bool* abort_flag);
};

}  // namespace vx::jpeg
