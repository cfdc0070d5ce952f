#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "io/stream.h"

// Bilevel fax codec: ITU-T T.4 Modified Huffman / Modified READ (with uncompressed mode) and
// T.6 Modified Modified READ, one row per call.
//
// Rows are packed 8 pixels to a byte, the first pixel in the most significant bit. Encoders code
// 1 bits as black and 0 bits as white unless their state says otherwise; decoders write white as
// 1 and black as 0. The fill order
// is TIFF's: 1 = the first code bit of each byte is its most significant bit, 2 = its least
// significant bit. Decoders treat every value other than 1 as 2, encoders every value other than
// 2 as 1.

namespace vx {

// ---- Decoders ---------------------------------------------------------------------------------
//
// Common contract: `row` must hold at least ceil(columns / 8) bytes (std::invalid_argument
// otherwise); bits of the input past its end read as 0 and no byte past it is read; runs are
// clipped to the row; every loop consumes input or ends, so any input gives a row. A returned bit
// position never exceeds input.size() * 8. Decoding never fails: running off the input ends the
// row.

// Decodes one Modified Huffman row (TIFF compression 2) that starts at bit 0 of `input`. Returns
// the bytes consumed (bits used rounded up), at most input.size().
int64_t DecodeMHRow(std::span<uint8_t> row, std::span<const uint8_t> input, int columns,
                    int fill_order);

// Decodes one 1D-coded row (T.4 Modified Huffman, optionally opened by an EOL with up to 20 fill
// zeros, which is skipped) beginning at bit `start_bit`. A premature EOL ends the row with the
// rest of it in the colour that was current; the EOL stays consumed. Returns the bit position
// after the row.
int64_t DecodeG3Row1D(std::span<uint8_t> row, std::span<const uint8_t> input, int columns,
                      int64_t start_bit, int fill_order);

// What a Group 3 two-dimensional or Group 4 decode carries from one row of a strip to the next:
// the last row's changing elements, including the zero-length runs that its pixels cannot show
// (a later pass code may end on one). Held by the caller, one per strip.
struct FaxDecoderState {
    std::vector<int32_t> Changes;  // the reference row's changing elements
    std::vector<int32_t> Next;     // scratch for the row being decoded
    bool Valid = false;            // false: the next row takes its reference from `ref_row`
};

// Decodes one row of a Group 3 two-dimensional stream (rows opened by EOL + tag bit; tag 1 rows
// are 1D coded) or of a Group 4 stream, relative to `ref_row`, and copies the decoded row into
// `ref_row` (which must hold ceil(columns / 8) bytes). Before the first row of a strip set
// `ref_row` to all 1 bits and the bit position to 0. `eol_fill`: fill zeros may stand before an
// EOL. An EOL that does not open the row ends it early and is left unconsumed (the next call
// starts at it). Returns the bit position after the row.
//
// Without `state` the reference is taken from the pixels of `ref_row`; strips whose coder wrote
// zero-length runs decode exactly only when the rows of a strip share one `state`.
int64_t DecodeFaxRow2D(std::span<uint8_t> row, std::span<const uint8_t> input, int columns,
                       std::span<uint8_t> ref_row, int64_t start_bit, int fill_order,
                       bool eol_fill);
int64_t DecodeFaxRow2D(std::span<uint8_t> row, std::span<const uint8_t> input, int columns,
                       std::span<uint8_t> ref_row, int64_t start_bit, int fill_order, bool eol_fill,
                       FaxDecoderState& state);

// ---- Encoders ---------------------------------------------------------------------------------

// Encoder state for one image, held by the caller and passed to every call. The first row call
// creates the reference; the closing call (empty row) releases it and writes the end of the
// stream. Rows are kept as their changing elements (the positions where the colour changes), so
// that each row is scanned once and the 2D coding never searches bits again.
struct CcittEncoderState {
    // The bit value that white pixels have in the rows handed in. 0: 1 bits are black (TIFF's
    // WhiteIsZero, the usual fax coding of such rows). 1: 0 bits are black, as the image
    // container's bilevel rows hold them; the stream then codes the same picture with the usual
    // polarity (decoders give back white as 1 bits).
    int WhiteBit = 0;
    std::vector<int32_t> RefChanges;  // the reference row's changing elements; empty = absent
    std::vector<int32_t> Changes;     // scratch for the row being coded
    int PendingBitCount = 0;          // 0..7 bits not yet written ...
    uint8_t PendingByte = 0;          // ... held in this byte, in output bit order
    std::vector<uint8_t> Work;  // scratch buffer for one coded row (kept to avoid reallocation)
};

// Group 3 two-dimensional stream, one call per row from the top, then one closing call with an
// empty `row` and columns 0. The first row is EOL, tag 1, 1D coded; every later row EOL, tag 0,
// 2D coded against its predecessor; the closing call writes one EOL. EOLs carry no fill. After
// each call all whole bytes are written to `stream` with one write; up to 7 bits stay pending
// (also after the closing call: callers framing the stream drop them). A short write sets
// `abort_flag` to 1 and the call carries on. `row` must hold ceil(columns / 8) bytes
// (std::invalid_argument otherwise); bits past `columns` are never coded.
void EncodeG3Row2D(std::span<const uint8_t> row, int columns, TStream& stream, int fill_order,
                   uint8_t& abort_flag, CcittEncoderState& state);

// Group 4 stream: as EncodeG3Row2D, with every row 2D coded against the previous one (an all-white
// row before the first), no EOLs, and a closing call that writes the end-of-facsimile-block (two
// EOLs) padded with 0 bits to the byte boundary, so nothing stays pending.
void EncodeG4Row(std::span<const uint8_t> row, int columns, TStream& stream, int fill_order,
                 uint8_t& abort_flag, CcittEncoderState& state);

}  // namespace vx

namespace vx {

// ---- Strict stream check ----------------------------------------------------------------------

// How the rows of a fax stream are framed.
enum class FaxLayout : uint8_t {
    kModifiedHuffman,  // TIFF compression 2: 1D rows without EOLs, each beginning on a byte
    kGroup3_1D,        // 1D rows, each normally opened by an EOL (with optional fill zeros)
    kGroup3_2D,        // rows opened by an EOL and a tag bit: 1 = 1D coded, 0 = 2D coded
    kGroup4,           // 2D rows without EOLs, the first against an all-white row
};

// What CheckFaxStream found.
struct FaxStreamReport {
    bool exact = false;          // `rows` rows, each coding exactly `columns` pixels
    int64_t rows = 0;            // rows decoded exactly before the first problem
    std::string problem;         // why the check stopped (empty when exact)
    int64_t eol_rows = 0;        // rows opened by an EOL
    int64_t unaligned_eols = 0;  // of those, EOLs that do not end on a byte boundary
    int64_t zero_runs = 0;       // changing elements equal to the one before inside a row
    int64_t end_bit = 0;         // bit position after the last row
};

// Decodes `rows` rows of `columns` pixels strictly: every code must be a valid code of its
// place, every row's runs must add up to exactly `columns` (none longer, none cut short by an
// EOL, by a code that is not one, or by the end of the data), no run but a row's first may have
// length zero, no vertical code may go left of the current position, and there must be no
// uncompressed mode. (Decoders differ on where a row's changing elements are when two of them
// coincide: a reference row with a zero-length run makes the rows below it decode differently.)
// Nothing after the last row is looked at. `fill_order` as for the decoders.
FaxStreamReport CheckFaxStream(std::span<const uint8_t> input, FaxLayout layout, int columns,
                               int64_t rows, int fill_order = 1);

}  // namespace vx
