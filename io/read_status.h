#pragma once

#include <cstdint>

namespace vx {

// Why a step of a reader could not go on. Readers keep these inside; the top level of a reader
// turns any failure into the abort flag (readers never raise for data).
enum class ReadError : uint8_t {
    kNone,
    kBadData,      // a field holds a value the format does not allow
    kTruncated,    // the data ends before what the headers promise
    kUnsupported,  // valid, but a variant this reader does not decode
    kTooLarge,     // over one of the caps of ImageLimits
    kPreviewOnly,  // the picture is the file's preview; its main data is not decoded
    kInternal,     // a bug of ours: a state the reader should never reach
};

// The result of one reader step: a kind and a short static text naming what was being read.
struct [[nodiscard]] ReadStatus {
    ReadError kind = ReadError::kNone;
    const char* what = "";

    static constexpr ReadStatus Ok() { return {}; }
    static constexpr ReadStatus Fail(ReadError error, const char* text) { return {error, text}; }
    constexpr bool ok() const { return kind == ReadError::kNone; }
    constexpr explicit operator bool() const { return ok(); }
};

// The name of a kind, for messages and test output ("truncated", "bad data", ...).
constexpr const char* ReadErrorName(ReadError error) {
    switch (error) {
        case ReadError::kNone:
            return "ok";
        case ReadError::kBadData:
            return "bad data";
        case ReadError::kTruncated:
            return "truncated";
        case ReadError::kUnsupported:
            return "unsupported";
        case ReadError::kTooLarge:
            return "too large";
        case ReadError::kPreviewOnly:
            return "preview only";
        case ReadError::kInternal:
            return "internal error";
    }
    return "?";
}

}  // namespace vx
