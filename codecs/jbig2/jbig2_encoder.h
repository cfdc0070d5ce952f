#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codecs/jbig2/mq_encoder.h"

// A lossless JBIG2 (ITU-T T.88) encoder for bilevel pages: one immediate generic region coded
// with the MQ coder, template 0 with its default adaptive pixels and typical prediction. The
// output is the embedded form a PDF JBIG2Decode stream holds: page information and the region,
// with no file header and no end-of-page or end-of-file segment (PDF leaves those out, and some
// readers complain of them).

namespace vx {

// Template 0's 16-bit context: the row two above gives bits 11..15 (x+2 .. x-2, the adaptive
// pixels A3 and A4 at their default places being its ends), the row above bits 4..10 (x+3 ..
// x-3, A1 and A2 at the ends) and the current row bits 0..3 (x-1 .. x-4).
inline constexpr size_t kGenericContexts = size_t{1} << 16;

// Codes one row of a generic region with template 0 and the default adaptive pixels into
// `coder`, with `contexts` (kGenericContexts of them). Each row holds (width + 7) / 8 bytes with
// the bits past the width clear, and one more zero byte; rows above the region are zeros.
void CodeTemplate0Row(MqEncoder& coder, MqContext* contexts, const uint8_t* above2,
                      const uint8_t* above1, const uint8_t* current, uint32_t width);

// Codes a generic region row by row (template 0, default adaptive pixels, TPGDON). Rows are
// packed most significant bit first with 1 = black; bits past the width are ignored.
class Jbig2GenericCoder {
public:
    explicit Jbig2GenericCoder(uint32_t width);

    // Codes the next row; `row` holds at least (width + 7) / 8 bytes. std::invalid_argument
    // when it is shorter.
    void AddRow(std::span<const uint8_t> row);

    // Ends the arithmetic code and returns it (the region's data after its flags).
    std::vector<uint8_t> Finish();

private:
    uint32_t width_;
    size_t row_bytes_;
    // The two rows above the current one and the current one, with bits past the width clear
    // and one spare zero byte (rows above the first are white).
    std::vector<uint8_t> above2_;
    std::vector<uint8_t> above1_;
    std::vector<uint8_t> current_;
    bool ltp_ = false;
    std::vector<MqContext> contexts_;
    MqEncoder coder_;
};

// The segment types this encoder writes.
inline constexpr uint8_t kJbig2SymbolDictionary = 0;
inline constexpr uint8_t kJbig2ImmediateTextRegion = 6;
inline constexpr uint8_t kJbig2ImmediateGenericRegion = 38;
inline constexpr uint8_t kJbig2PageInformation = 48;
inline constexpr uint8_t kJbig2EndOfPage = 49;
inline constexpr uint8_t kJbig2EndOfFile = 51;

// Resolution of the page in pixels per metre (0 when unknown), for the page information.
struct Jbig2Resolution {
    uint32_t x_ppm = 0;
    uint32_t y_ppm = 0;
};

// Collects the rows of one page and writes its embedded JBIG2 stream. Width and height must be
// 1 or more (std::invalid_argument otherwise). With `symbols`, the page is kept in memory and
// also coded with symbols: connected components that occur at least twice, pixel for pixel, go
// into a symbol dictionary and a text region places them, the other pixels in a generic region;
// whichever stream is smaller is written. Both are lossless.
class Jbig2PageEncoder {
public:
    Jbig2PageEncoder(uint32_t width, uint32_t height, Jbig2Resolution resolution = {},
                     bool symbols = true);

    // Rows as Jbig2GenericCoder::AddRow takes them, from the top; std::logic_error past the
    // height.
    void AddRow(std::span<const uint8_t> row);

    // The embedded stream: segment 0 (page information), then either 1 (immediate generic
    // region) or 1 (symbol dictionary), 2 (immediate text region) and 3 (immediate generic
    // region of the pixels left), all on page 1. std::logic_error when fewer rows than the height
    // came; std::length_error when the coded region passes the 4 GiB a segment can describe.
    std::vector<uint8_t> Finish();

private:
    uint32_t width_;
    uint32_t height_;
    uint32_t rows_ = 0;
    Jbig2Resolution resolution_;
    bool symbols_;
    Jbig2GenericCoder coder_;
    std::vector<uint8_t> page_;  // the rows so far, for symbol coding
};

// A file header for a stream of one page's segments (sequential organisation, one page), so
// that a standalone decoder reads the embedded stream when the two are concatenated.
std::vector<uint8_t> Jbig2FileHeader();

// The end-of-page and end-of-file segments (numbered `number` and the next) that close the page
// of a file header's stream.
std::vector<uint8_t> Jbig2FileTrailer(uint32_t number);

}  // namespace vx
