#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "io/stream.h"

// LZW codecs of two families.
//
// TIFF family (also the PDF LZWDecode filter with its default early change): Clear 256, End 257,
// codes of 9 to 12 bits packed most significant bit first, the width growing one code early
// (when the next code to assign reaches 511, 1023, 2047), a plain code stream per strip or page.
//
// GIF family: Clear 2^m and End 2^m + 1 for the minimum code size m, codes of m + 1 to 12 bits
// packed least significant bit first, the width growing at the power of two, framed as a minimum
// code size byte and data sub-blocks of at most 255 bytes.

namespace vx {

// Decoder state of one TIFF LZW strip, owned by the caller through a unique_ptr. Its members
// belong to TiffLzwDecode; callers only hold and pass it.
struct TiffLzwDecoderState {
    std::span<const uint8_t> input;
    int64_t bit_position = 0;
    size_t row_length = 0;
    std::vector<uint8_t> output;  // a row plus the longest string
    size_t count = 0;             // bytes in output
    // Table entries from 258 on: each string whole, in `strings` at its offset.
    std::vector<uint32_t> offsets = std::vector<uint32_t>(4096);
    std::vector<uint16_t> lengths = std::vector<uint16_t>(4096);
    std::vector<uint8_t> strings;
    int next_free = 258;
    int width = 9;
    int previous = -1;  // none
    bool error = false;
};

// Encoder state shared by both families (the TIFF encoder's caller-held state), owned by the
// caller through a unique_ptr. Its members belong to the encoders.
struct LzwEncoderState {
    TStream* stream = nullptr;
    bool msb_first = true;     // TIFF: most significant bit first; GIF: least
    bool early_change = true;  // TIFF: the width grows one code early
    bool sub_blocks = false;   // GIF: chunks are written as sub-blocks
    int clear_above = 4093;    // Clear when the next free code is above this
    int initial_width = 9;
    int clear = 256;
    int end = 257;
    int first_free = 258;
    int next_free = 258;
    int width = 9;
    int width_limit = 511;
    bool pending_clear = false;
    int prefix = 0;
    uint64_t bits = 0;
    int bit_count = 0;
    std::array<int32_t, 5003> keys;  // -1 = empty
    std::array<uint16_t, 5003> codes;
    std::array<uint8_t, 254> chunk;
    size_t chunk_size = 0;
};
using TiffLzwEncoderState = LzwEncoderState;

// Decodes the rows of one TIFF LZW strip, one row per call.
// - First call (`state` empty, `input` not empty): creates the state on `input`, the whole strip's
//   compressed data, which must stay alive until the closing call, and decodes the first row of
//   `row_length` bytes.
// - Later calls (any non-empty `input`; `input` and `row_length` are not looked at): the next row,
//   reading on where the previous call stopped. Bytes a code produced beyond the previous row
//   start the next one.
// - A call with an empty `input` releases the state and returns nullptr.
// Returns row_length bytes that stay valid until the next call, or nullptr when a code refers to
// an entry that does not exist or the table would exceed 4096 entries. An End code, or the end
// of the strip's data (treated like End), ends the filling of a row: the row is returned as the
// buffer stands. A strip whose first code is not Clear starts as if it were preceded by Clear.
const uint8_t* TiffLzwDecode(std::span<const uint8_t> input, size_t row_length,
                             std::unique_ptr<TiffLzwDecoderState>& state);

// Codes bytes into one TIFF/PDF LZW stream (early change, 5003-entry hash, output in chunks of
// 254 bytes). The first call (`state` empty) creates the state on `stream`, emits Clear and codes
// `input`; later calls code their `input` as a continuation and write to the stream given to the
// first call; the closing call with an empty `input` emits the pending prefix and End, pads the
// last byte with 0 bits, writes what is pending and releases the state. Clear is emitted (as a
// 12-bit code) whenever code 4094 would be assigned. A write the stream cannot complete raises
// EVxStreamError (the state is left for the caller to drop). A closing call without a state
// writes nothing.
void TiffLzwEncode(std::span<const uint8_t> input, TStream& stream,
                   std::unique_ptr<TiffLzwEncoderState>& state);

// Decodes one GIF frame's LZW data: `stream` stands at the minimum code size byte; `pixels`
// (at least width * height bytes, std::invalid_argument otherwise) receives colour indices row
// after row, rows filled in GIF interlace order when `interlaced`. Returns true on success, with
// the stream after the sub-block terminator; false on failure (minimum code size outside 1..11, a
// code above the next free code, End directly after Clear with data left), with the stream
// position restored. A full table takes further codes without new entries until Clear or End
// comes (a deferred Clear). Data that runs out (no complete code left) ends decoding
// successfully; pixels not reached are left unchanged.
bool GifLzwDecode(TStream& stream, int height, int width, bool interlaced,
                  std::span<uint8_t> pixels);

// GifLzwDecode that also tells how many pixels the data reached: `decoded` receives the number
// of pixels stored, counted in decoding order (rows in interlace order when `interlaced`); it
// equals width * height when every pixel was reached, and is 0 on failure.
bool GifLzwDecodeCounted(TStream& stream, int height, int width, bool interlaced,
                         std::span<uint8_t> pixels, int64_t& decoded);

// Writes one GIF frame's LZW data: the minimum code size byte (code_size raised to at least 2;
// above 11 is std::invalid_argument), the codes of width * height pixels in sub-blocks of 254
// bytes, and the terminating empty sub-block. Rows are taken in GIF interlace order when
// `interlaced`. `pixels` must hold width * height bytes (std::invalid_argument otherwise). A
// write the stream cannot complete raises EVxStreamError.
void GifLzwEncode(TStream& stream, int height, int width, int code_size,
                  std::span<const uint8_t> pixels, bool interlaced);

}  // namespace vx
