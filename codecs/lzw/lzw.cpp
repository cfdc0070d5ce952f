/*
 * Implements two LZW families on shared building blocks. The TIFF decoder keeps its table, string
 * pool and bit position in a state the caller holds, and fills one row per call. Bytes that a long
 * string produced past the end of a row are carried into the next call. Both encoders share one
 * state and one call order: InitEncoder, then StartCode (which emits Clear), then CodeByte for
 * each further byte, then FinishCode. The two families differ only in bit order, when the width
 * grows, the Clear threshold and sub-block framing. The GIF decoder first gathers every sub-block
 * byte of a frame, then walks the codes with prefix/suffix tables and hands pixels to a cursor
 * that follows the interlace order.
 */
#include "codecs/lzw/lzw.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace vx {
namespace {

// These are the reserved TIFF codes. Literals 0..255 need no table entry, so assigned entries
// start at kTiffFirstFree.
constexpr int kTiffClear = 256;
constexpr int kTiffEnd = 257;
constexpr int kTiffFirstFree = 258;
// This is the spare room in the decoder's output beyond one row. Entry k is at most one byte
// longer than some earlier entry, so its length is at most k - 256, and no string passes 3839
// bytes.
constexpr size_t kLongestString = 4096;
// This is the slot count of the encoder's open-addressing hash. The first probe index comes from a
// prefix below 4096 and a byte shifted by 4, so it is always below 4096.
constexpr int kHashSize = 5003;

// ---- TIFF decoder -------------------------------------------------------------------------------

struct ByteTable {
    uint8_t bytes[256];
    constexpr ByteTable() : bytes() {
        for (int i = 0; i < 256; ++i) {
            bytes[i] = static_cast<uint8_t>(i);
        }
    }
};
// This identity table gives each literal code its one-byte string, so TiffString can return a
// pointer for literals as it does for entries.
constexpr ByteTable kSingleBytes;

// Reads the next code; false at the end of the strip's data (no whole code left).
bool ReadTiffCode(TiffLzwDecoderState& s, int& code) {
    // A code that would run past the data is refused, so a partial final code is dropped rather
    // than padded.
    const int64_t size_bits = static_cast<int64_t>(s.input.size()) * 8;
    if (s.bit_position + s.width > size_bits) {
        return false;
    }
    // Four bytes are loaded MSB first, with zeros past the end. A code needs at most 7 offset bits
    // plus 12, so 32 bits are enough. Example: bit_position 9 and width 9 start at byte 1, shift
    // out 1 bit and keep the top 9.
    const int64_t byte = s.bit_position >> 3;
    uint32_t window = 0;
    for (int k = 0; k < 4; ++k) {
        const int64_t at = byte + k;
        window = (window << 8) | (at < static_cast<int64_t>(s.input.size()) ? s.input[at] : 0u);
    }
    window <<= (s.bit_position & 7);
    code = static_cast<int>(window >> (32 - s.width));
    s.bit_position += s.width;
    return true;
}

// The string of a code below the next free code; nullptr (and the error flag) otherwise.
const uint8_t* TiffString(TiffLzwDecoderState& s, int code, size_t& length) {
    if (code < 256) {
        length = 1;
        return &kSingleBytes.bytes[code];
    }
    // Clear, End and unassigned codes have no string; the error flag set here makes DecodeTiffRow
    // return nullptr.
    if (code < kTiffFirstFree || code >= s.next_free) {
        s.error = true;
        return nullptr;
    }
    length = s.lengths[static_cast<size_t>(code)];
    return s.strings.data() + s.offsets[static_cast<size_t>(code)];
}

void Append(TiffLzwDecoderState& s, const uint8_t* bytes, size_t length) {
    // DecodeTiffRow guarantees room: it appends only while count is below row_length, and output
    // holds row_length + kLongestString bytes.
    std::memcpy(s.output.data() + s.count, bytes, length);
    s.count += length;
}

// Adds string(previous) + last byte; false with the error flag when that is impossible.
bool AddEntry(TiffLzwDecoderState& s, int previous, uint8_t last) {
    if (s.next_free >= 4096) {
        s.error = true;  // the table would exceed 4096 entries
        return false;
    }
    size_t length = 0;
    const uint8_t* prefix = TiffString(s, previous, length);
    if (prefix == nullptr) {
        return false;
    }
    // The prefix may live in `strings` itself: note its offset before growing.
    const size_t from = static_cast<size_t>(prefix - s.strings.data());
    // A literal prefix points into kSingleBytes, not into `strings`. So only entries of 256 and up
    // are copied from the saved offset, and a literal's byte is saved in `single` before the
    // resize.
    const bool inside = previous >= 256;
    const uint8_t single = *prefix;
    const size_t at = s.strings.size();
    // The resize may reallocate `strings`, which would leave `prefix` dangling; this is why the
    // offset and the byte are taken first.
    s.strings.resize(at + length + 1);
    if (inside) {
        std::memcpy(s.strings.data() + at, s.strings.data() + from, length);
    } else {
        s.strings[at] = single;
    }
    s.strings[at + length] = last;
    const auto code = static_cast<size_t>(s.next_free);
    s.offsets[code] = static_cast<uint32_t>(at);
    s.lengths[code] = static_cast<uint16_t>(length + 1);
    ++s.next_free;
    // This is early change: the width grows as soon as the next code to assign reaches 511, 1023
    // or 2047, one code before the power of two.
    if (s.next_free == 511) {
        s.width = 10;
    } else if (s.next_free == 1023) {
        s.width = 11;
    } else if (s.next_free == 2047) {
        s.width = 12;
    }
    return true;
}

// Only the counters and the string pool are reset. Old offsets and lengths stay in place but
// cannot be reached, because TiffString rejects codes at or above next_free.
void ResetTable(TiffLzwDecoderState& s) {
    s.next_free = kTiffFirstFree;
    s.width = 9;
    s.strings.clear();
}

// Appends the string of `code` (checked) and makes it the previous code.
bool AppendCode(TiffLzwDecoderState& s, int code) {
    size_t length = 0;
    const uint8_t* bytes = TiffString(s, code, length);
    if (bytes == nullptr) {
        return false;
    }
    Append(s, bytes, length);
    s.previous = code;
    return true;
}

const uint8_t* DecodeTiffRow(TiffLzwDecoderState& s) {
    // Bytes past the previous row move to the front and start this row. Example: row_length 4 and
    // count 6 carry 2 bytes. If the carry alone fills a row, the loop is skipped and the row is
    // served from it.
    const size_t carried = s.count > s.row_length ? s.count - s.row_length : 0;
    if (carried > 0) {
        std::memmove(s.output.data(), s.output.data() + s.row_length, carried);
    }
    s.count = carried;
    while (s.count < s.row_length) {
        int code = 0;
        if (!ReadTiffCode(s, code)) {
            break;  // the end of the strip's data ends the row like End
        }
        // After Clear the next code must be a literal, since anything else fails in AppendCode. It
        // is written without adding an entry.
        if (code == kTiffClear) {
            ResetTable(s);
            if (!ReadTiffCode(s, code) || code == kTiffEnd) {
                break;
            }
            if (!AppendCode(s, code)) {
                return nullptr;
            }
            continue;
        }
        if (code == kTiffEnd) {
            break;
        }
        if (s.previous < 0) {
            // A strip that does not open with Clear starts as if it did.
            if (!AppendCode(s, code)) {
                return nullptr;
            }
            continue;
        }
        // A known code writes its string, then adds previous + its first byte. Both the copy and
        // `first` are taken before AddEntry can reallocate `strings`.
        if (code < s.next_free) {
            size_t length = 0;
            const uint8_t* bytes = TiffString(s, code, length);
            if (bytes == nullptr) {
                return nullptr;
            }
            const uint8_t first = *bytes;
            Append(s, bytes, length);
            if (!AddEntry(s, s.previous, first)) {
                return nullptr;
            }
        } else {
            // For a code not yet in the table, the entry previous + first byte of previous is
            // added, and then the string of that newest entry is written. This is the meaning of a
            // code equal to next_free.
            size_t length = 0;
            const uint8_t* prefix = TiffString(s, s.previous, length);
            if (prefix == nullptr || !AddEntry(s, s.previous, *prefix)) {
                return nullptr;
            }
            const uint8_t* bytes = TiffString(s, s.next_free - 1, length);
            Append(s, bytes, length);
        }
        s.previous = code;
        // The loop stops at once when any helper has set the error flag.
        if (s.error) {
            return nullptr;
        }
    }
    // A row cut short by End or by the data's end is returned with its tail as the buffer stands,
    // which may be bytes left from an earlier row.
    return s.output.data();
}

// ---- Encoders -----------------------------------------------------------------------------------

// Sets up a state for a family: TIFF (msb first, early change, Clear at 4094) or GIF.
void InitEncoder(LzwEncoderState& s, TStream& stream, bool gif, int initial_width) {
    s.stream = &stream;
    s.msb_first = !gif;
    s.early_change = !gif;
    s.sub_blocks = gif;
    s.clear_above = gif ? 4095 : 4093;
    s.initial_width = initial_width;
    // Clear is 1 << (initial_width - 1): 256 for TIFF's width 9, and 2^m for GIF's m + 1.
    // clear_above 4093 makes TIFF emit Clear instead of assigning 4094; 4095 lets GIF assign up to
    // 4095.
    s.clear = 1 << (initial_width - 1);
    s.end = s.clear + 1;
    s.first_free = s.clear + 2;
    s.next_free = s.first_free;
    s.width = initial_width;
    s.width_limit = 0;
    s.pending_clear = false;
    s.bits = 0;
    s.bit_count = 0;
    s.chunk_size = 0;
    s.keys.fill(-1);
}

// This returns the next free code at which the width grows. Width 9 gives 511 for early change
// (TIFF) or 512 otherwise (GIF).
int WidthLimit(const LzwEncoderState& s, int width) {
    if (s.early_change) {
        return width == 12 ? 4095 : (1 << width) - 1;
    }
    return 1 << width;  // 4096 at width 12
}

void FlushChunk(LzwEncoderState& s) {
    if (s.chunk_size == 0) {
        return;
    }
    // Chunks hold at most 254 bytes, so the length byte of a GIF sub-block fits in one byte. Empty
    // chunks are skipped, so no length byte of 0 is written that would read as the terminator.
    if (s.sub_blocks) {
        const auto length = static_cast<uint8_t>(s.chunk_size);
        s.stream->WriteBuffer({&length, 1});
    }
    s.stream->WriteBuffer({s.chunk.data(), s.chunk_size});
    s.chunk_size = 0;
}

void PutByte(LzwEncoderState& s, uint8_t b) {
    s.chunk[s.chunk_size++] = b;
    if (s.chunk_size == s.chunk.size()) {
        FlushChunk(s);
    }
}

void Emit(LzwEncoderState& s, int code) {
    if (s.msb_first) {
        // MSB first: the code goes below the pending bits and whole bytes leave from the top.
        // Fewer than 8 bits remain after the loop, so high bits shifted out of the 64-bit word are
        // never read.
        s.bits = (s.bits << s.width) | static_cast<uint64_t>(code);
        s.bit_count += s.width;
        while (s.bit_count >= 8) {
            s.bit_count -= 8;
            PutByte(s, static_cast<uint8_t>(s.bits >> s.bit_count));
        }
    } else {
        // LSB first: the code goes above the pending bits and bytes leave from the bottom.
        s.bits |= static_cast<uint64_t>(code) << s.bit_count;
        s.bit_count += s.width;
        while (s.bit_count >= 8) {
            PutByte(s, static_cast<uint8_t>(s.bits));
            s.bits >>= 8;
            s.bit_count -= 8;
        }
    }
    // The width changes only after the code is written. After a Clear the codes that follow return
    // to the initial width. Otherwise, the code after the one emitted once next_free reached
    // width_limit is one bit wider, up to 12.
    if (s.pending_clear) {
        s.width = s.initial_width;
        s.width_limit = WidthLimit(s, s.width);
        s.pending_clear = false;
    } else if ((s.early_change ? s.next_free >= s.width_limit : s.next_free > s.width_limit - 1) &&
               s.width < 12) {
        ++s.width;
        s.width_limit = WidthLimit(s, s.width);
    }
}

// The first byte is held as the prefix and not yet coded, and the stream opens with Clear at the
// initial width.
void StartCode(LzwEncoderState& s, int first_byte) {
    s.width_limit = WidthLimit(s, s.width);
    s.prefix = first_byte;
    Emit(s, s.clear);
}

void CodeByte(LzwEncoderState& s, int c) {
    // The key packs the byte above a prefix below 4096, so each pair gets a distinct key. Probing
    // starts at prefix ^ (c << 4) and steps back by kHashSize - i, wrapping around.
    const int32_t key = (c << 12) + s.prefix;
    int i = s.prefix ^ (c << 4);
    if (s.keys[static_cast<size_t>(i)] == key) {
        s.prefix = s.codes[static_cast<size_t>(i)];
        return;
    }
    // Probing goes on until the key is found or it reaches a slot whose key is not above zero,
    // which ends the chain.
    if (s.keys[static_cast<size_t>(i)] >= 0) {
        const int step = i == 0 ? 1 : kHashSize - i;
        for (;;) {
            i -= step;
            if (i < 0) {
                i += kHashSize;
            }
            if (s.keys[static_cast<size_t>(i)] == key) {
                s.prefix = s.codes[static_cast<size_t>(i)];
                return;
            }
            if (s.keys[static_cast<size_t>(i)] <= 0) {
                break;
            }
        }
    }
    // The string prefix + c is new. The prefix's code goes out, c starts the next string, and the
    // new string takes the next free code in slot i, where the probe stopped.
    Emit(s, s.prefix);
    s.prefix = c;
    // Past clear_above the table is emptied instead, and Clear goes out at the current width (12
    // for TIFF). pending_clear then returns the width to the start.
    if (s.next_free > s.clear_above) {
        s.keys.fill(-1);
        s.next_free = s.first_free;
        s.pending_clear = true;
        Emit(s, s.clear);
    } else {
        s.keys[static_cast<size_t>(i)] = key;
        s.codes[static_cast<size_t>(i)] = static_cast<uint16_t>(s.next_free++);
    }
}

// Emits the held prefix and End, then pads the last byte. MSB first moves the remaining bits to
// the top of the byte (3 bits 101 become 10100000); LSB first keeps them at the bottom.
void FinishCode(LzwEncoderState& s) {
    Emit(s, s.prefix);
    Emit(s, s.end);
    if (s.bit_count > 0) {
        PutByte(s, static_cast<uint8_t>(s.msb_first ? s.bits << (8 - s.bit_count) : s.bits));
        s.bit_count = 0;
    }
    FlushChunk(s);
    if (s.sub_blocks) {
        const uint8_t terminator = 0;
        s.stream->WriteBuffer({&terminator, 1});
    }
}

// ---- GIF decoder --------------------------------------------------------------------------------

// Where the next pixel goes: 1-based column, row, interlace pass and row step.
class PixelCursor {
public:
    PixelCursor(std::span<uint8_t> pixels, int height, int width, bool interlaced)
        : pixels_(pixels), height_(height), width_(width), interlaced_(interlaced) {}

    // A value is written only while row_ is inside the frame, and surplus values are dropped.
    // Interlaced example, height 3: pass 0 writes row 0. Row 8 and pass 1's row 4 are outside, so
    // pass 2 writes row 2. Its step leads to pass 3 at row 1, and after that nothing more is
    // stored.
    void Put(uint8_t value) {
        if (row_ < height_) {
            pixels_[static_cast<size_t>(row_) * static_cast<size_t>(width_) +
                    static_cast<size_t>(column_ - 1)] = value;
            ++written_;
        }
        if (++column_ <= width_) {
            return;
        }
        column_ = 1;
        if (!interlaced_) {
            ++row_;
            return;
        }
        row_ += step_;
        // A pass with no row inside the frame (frames under 5 rows) takes no data: move on
        // until a pass has a row or all four are done (surplus data is then dropped).
        while (row_ >= height_ && pass_ < 3) {
            ++pass_;
            row_ = kPassStart[pass_];
            step_ = kPassStep[pass_];
        }
    }
    // Pixels stored so far, in decoding order.
    int64_t Written() const { return written_; }

private:
    std::span<uint8_t> pixels_;
    int height_;
    int width_;
    bool interlaced_;
    int row_ = 0;
    int column_ = 1;
    int pass_ = 0;
    int step_ = 8;
    int64_t written_ = 0;
    // These are the GIF interlace passes: rows 0, 8, 16..., then 4, 12..., then 2, 6..., then
    // every odd row. GifLzwEncode walks the same order.
    static constexpr int kPassStart[4] = {0, 4, 2, 1};
    static constexpr int kPassStep[4] = {8, 8, 4, 2};
};

// Least-significant-bit-first code reader over the collected frame data.
class GifBits {
public:
    explicit GifBits(const std::vector<uint8_t>& data) : data_(data) {}

    // False when no complete code of `width` bits is left.
    bool Read(int width, int& code) {
        // The check uses consumed bits rather than the byte index, because up to a byte of bits
        // may already sit in bits_.
        if (consumed_ + width > static_cast<int64_t>(data_.size()) * 8) {
            return false;
        }
        // Fewer than width bits are pending before a byte is added, so bits_ never holds more than
        // 19 bits.
        while (bit_count_ < width) {
            bits_ |= static_cast<uint32_t>(data_[next_byte_++]) << bit_count_;
            bit_count_ += 8;
        }
        code = static_cast<int>(bits_ & ((1u << width) - 1));
        bits_ >>= width;
        bit_count_ -= width;
        consumed_ += width;
        return true;
    }
    bool Exhausted(int width) const {
        return consumed_ + width > static_cast<int64_t>(data_.size()) * 8;
    }
    // Whole bytes of the data not yet taken in.
    bool BytesLeft() const { return next_byte_ < data_.size(); }

private:
    // This is a reference to the caller's vector, which must outlive the reader.
    const std::vector<uint8_t>& data_;
    size_t next_byte_ = 0;
    uint32_t bits_ = 0;
    int bit_count_ = 0;
    int64_t consumed_ = 0;
};

enum class GifResult { kDone, kFailed };

GifResult DecodeGifCodes(const std::vector<uint8_t>& data, int m, PixelCursor& out) {
    // With m = 2, Clear is 4, End is 5, the first free code is 6 and the first codes are 3 bits
    // wide.
    const int clear = 1 << m;
    const int end = clear + 1;
    // The tables are indexed by code, and 4097 slots leave room for next_free reaching 4096.
    std::vector<uint16_t> prefix(4097, 0);
    std::vector<uint8_t> suffix(4097, 0);
    std::vector<uint8_t> stack(4097);
    int width = m + 1;
    int next_free = end + 1;
    int limit = 1 << width;
    int previous = -1;
    GifBits in(data);

    // The first byte of a code's string and the string itself, first byte first.
    auto first_byte = [&](int code) {
        // Prefixes are followed to the root, and the guard bounds the walk on a looping chain. A
        // root of Clear or End yields 0.
        for (int guard = 0; code > end && guard < 4096; ++guard) {
            code = prefix[static_cast<size_t>(code)];
        }
        return static_cast<uint8_t>(code < clear ? code : 0);
    };
    auto output = [&](int code) {
        size_t depth = 0;
        // Suffixes are gathered last byte first on `stack`, then written in reverse after the root
        // byte.
        while (code > end && depth < 4096) {
            stack[depth++] = suffix[static_cast<size_t>(code)];
            code = prefix[static_cast<size_t>(code)];
        }
        out.Put(static_cast<uint8_t>(code < clear ? code : 0));
        while (depth > 0) {
            out.Put(stack[--depth]);
        }
    };
    auto add_entry = [&](int entry_prefix, uint8_t entry_suffix) {
        prefix[static_cast<size_t>(next_free)] = static_cast<uint16_t>(entry_prefix);
        suffix[static_cast<size_t>(next_free)] = entry_suffix;
        ++next_free;
        // There is no early change here. With m = 8, the entry that makes next_free 512 makes
        // later codes 10 bits wide.
        if (next_free >= limit) {
            if (width < 12) {
                ++width;
                limit <<= 1;
            }
        }
    };

    int code = 0;
    if (!in.Read(width, code)) {
        return GifResult::kDone;
    }
    while (code != end) {
        if (code == clear) {
            width = m + 1;
            next_free = end + 1;
            limit = 1 << width;
            // Repeated Clears count as one.
            do {
                if (!in.Read(width, code)) {
                    return GifResult::kDone;
                }
            } while (code == clear);
            if (code == end) {
                // End right after Clear succeeds only when no whole byte of data is left unread.
                return in.BytesLeft() ? GifResult::kFailed : GifResult::kDone;
            }
            // A first code after Clear that is not assigned is decoded as 0 rather than failing.
            if (code >= next_free) {
                code = 0;
            }
            out.Put(static_cast<uint8_t>(code < clear ? code : 0));
            previous = code;
        } else if (previous < 0) {
            // Data that does not open with Clear starts as if it did.
            if (code >= next_free) {
                return GifResult::kFailed;
            }
            output(code);
            previous = code;
        } else if (code < next_free) {
            output(code);
            // Once next_free is 4096 no entry is added, and codes keep decoding against the full
            // table.
            if (next_free <= limit && next_free < 4096) {
                add_entry(previous, first_byte(code));
            }
            previous = code;
        } else if (code == next_free && next_free < 4096) {
            // The code being defined names previous's string plus its first byte, so the entry
            // must exist before output walks it.
            add_entry(previous, first_byte(previous));
            output(code);
            previous = code;
        } else {
            return GifResult::kFailed;
        }
        // The check uses the width after any growth above, so the Read below always finds a whole
        // code and its result need not be checked.
        if (in.Exhausted(width)) {
            return GifResult::kDone;
        }
        // Once the table is full, codes go on at 12 bits without new entries until a Clear
        // (a deferred Clear, which GIF89a allows), or End.
        in.Read(width, code);
    }
    return GifResult::kDone;
}

}  // namespace

const uint8_t* TiffLzwDecode(std::span<const uint8_t> input, size_t row_length,
                             std::unique_ptr<TiffLzwDecoderState>& state) {
    // An empty input is the closing call. The first call keeps a view of `input`, not a copy, and
    // sizes output for one row plus the longest string. The pool reservation only cuts down
    // reallocations.
    if (input.empty()) {
        state.reset();
        return nullptr;
    }
    if (!state) {
        state = std::make_unique<TiffLzwDecoderState>();
        state->input = input;
        state->row_length = row_length;
        state->output.resize(row_length + kLongestString);
        state->strings.reserve(64 * 1024);
    }
    return DecodeTiffRow(*state);
}

void TiffLzwEncode(std::span<const uint8_t> input, TStream& stream,
                   std::unique_ptr<TiffLzwEncoderState>& state) {
    if (input.empty()) {
        if (state) {
            FinishCode(*state);
            state.reset();
        }
        return;
    }
    // The first call opens with Clear and holds input[0] as the prefix, so coding starts at index
    // 1. Later calls continue the current string across their boundary.
    size_t i = 0;
    if (!state) {
        state = std::make_unique<TiffLzwEncoderState>();
        InitEncoder(*state, stream, false, 9);
        StartCode(*state, input[0]);
        i = 1;
    }
    for (; i < input.size(); ++i) {
        CodeByte(*state, input[i]);
    }
}

bool GifLzwDecode(TStream& stream, int height, int width, bool interlaced,
                  std::span<uint8_t> pixels) {
    int64_t decoded = 0;
    return GifLzwDecodeCounted(stream, height, width, interlaced, pixels, decoded);
}

bool GifLzwDecodeCounted(TStream& stream, int height, int width, bool interlaced,
                         std::span<uint8_t> pixels, int64_t& decoded) {
    decoded = 0;
    // The buffer is checked before the stream is read, so this throw leaves the position
    // unchanged.
    if (height < 0 || width < 0 ||
        pixels.size() < static_cast<size_t>(height) * static_cast<size_t>(width)) {
        throw std::invalid_argument("GifLzwDecode: pixel buffer smaller than the frame");
    }
    const int64_t start = stream.Position();
    uint8_t m = 0;
    // 1 (two-colour frames; Clear 2, End 3, the first codes 2 bits wide) up to 11, the largest our
    // encoder writes: the first codes are then already 12 bits wide.
    if (stream.Read({&m, 1}) != 1 || m < 1 || m > 11) {
        stream.SetPosition(start);
        return false;
    }
    std::vector<uint8_t> data;
    // Every sub-block's bytes are collected before decoding. A zero length byte ends the frame; a
    // short read keeps what arrived and stops.
    for (;;) {
        uint8_t length = 0;
        if (stream.Read({&length, 1}) != 1 || length == 0) {
            break;
        }
        const size_t at = data.size();
        data.resize(at + length);
        const size_t got = stream.Read({data.data() + at, length});
        data.resize(at + got);
        if (got < length) {
            break;
        }
    }
    // With no data or an empty frame, nothing is placed, decoded stays 0, and the stream stays
    // past the sub-blocks read.
    if (data.empty() || width == 0 || height == 0) {
        return true;
    }
    PixelCursor out(pixels, height, width, interlaced);
    if (DecodeGifCodes(data, m, out) == GifResult::kFailed) {
        stream.SetPosition(start);
        return false;
    }
    decoded = out.Written();
    return true;
}

void GifLzwEncode(TStream& stream, int height, int width, int code_size,
                  std::span<const uint8_t> pixels, bool interlaced) {
    // A code size of 1 is raised to 2, which makes Clear 4, End 5 and the first codes 3 bits wide.
    code_size = std::max(code_size, 2);
    if (code_size > 11 || height < 0 || width < 0 ||
        pixels.size() < static_cast<size_t>(height) * static_cast<size_t>(width)) {
        throw std::invalid_argument("GifLzwEncode: bad code size or pixel buffer");
    }
    const auto size_byte = static_cast<uint8_t>(code_size);
    stream.WriteBuffer({&size_byte, 1});
    auto state = std::make_unique<LzwEncoderState>();
    InitEncoder(*state, stream, true, code_size + 1);
    bool started = false;
    // Pixels are coded as one run of bytes across rows, and the very first pixel starts the stream
    // with Clear.
    auto code_row = [&](int y) {
        const uint8_t* row = pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = 0; x < width; ++x) {
            if (!started) {
                StartCode(*state, row[x]);
                started = true;
            } else {
                CodeByte(*state, row[x]);
            }
        }
    };
    if (interlaced) {
        constexpr int kStart[4] = {0, 4, 2, 1};
        constexpr int kStep[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
            for (int y = kStart[pass]; y < height; y += kStep[pass]) {
                code_row(y);
            }
        }
    } else {
        for (int y = 0; y < height; ++y) {
            code_row(y);
        }
    }
    // An empty frame still gets Clear, End, the padding and the terminator. The prefix 0 held by
    // StartCode is never emitted.
    if (!started) {
        StartCode(*state, 0);
        Emit(*state, state->end);
        if (state->bit_count > 0) {
            PutByte(*state, static_cast<uint8_t>(state->bits));
        }
        FlushChunk(*state);
        const uint8_t terminator = 0;
        stream.WriteBuffer({&terminator, 1});
        return;
    }
    FinishCode(*state);
}

}  // namespace vx
