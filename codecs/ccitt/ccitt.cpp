#include "codecs/ccitt/ccitt.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "codecs/ccitt/ccitt_tables.h"

namespace vx {
namespace {

static_assert(std::endian::native == std::endian::little, "word loads assume little-endian");

using ccitt::RunTable;

// ---- Bit rows -----------------------------------------------------------------------------------

int64_t RowBytes(int64_t columns) { return (columns + 7) >> 3; }

uint64_t LoadBigEndian64(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return __builtin_bswap64(w);
}

// Clears the bits from..to-1, clipped to the row; whole bytes are cleared at once.
void PaintBlack(uint8_t* row, int64_t columns, int64_t from, int64_t to) {
    from = std::max<int64_t>(from, 0);
    to = std::min(to, columns);
    if (from >= to) {
        return;
    }
    const int64_t first = from >> 3;
    const int64_t last = (to - 1) >> 3;
    const auto first_mask = static_cast<uint8_t>(0xFFu >> (from & 7));
    const auto last_mask = static_cast<uint8_t>(0xFFu << (7 - ((to - 1) & 7)));
    if (first == last) {
        row[first] &= static_cast<uint8_t>(~(first_mask & last_mask));
        return;
    }
    row[first] &= static_cast<uint8_t>(~first_mask);
    std::memset(row + first + 1, 0, static_cast<size_t>(last - first - 1));
    row[last] &= static_cast<uint8_t>(~last_mask);
}

uint64_t ReverseBitsInBytes(uint64_t w) {
    w = ((w >> 1) & 0x5555555555555555ull) | ((w & 0x5555555555555555ull) << 1);
    w = ((w >> 2) & 0x3333333333333333ull) | ((w & 0x3333333333333333ull) << 2);
    return ((w >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((w & 0x0F0F0F0F0F0F0F0Full) << 4);
}

uint8_t ReverseBits(uint8_t b) { return static_cast<uint8_t>(ReverseBitsInBytes(b)); }

// ---- Changing elements --------------------------------------------------------------------------
//
// A row as the positions where its colour changes, the colour before pixel 0 being white: even
// entries start black runs, odd entries start white runs. Four copies of `columns` follow the
// changes, so that looking one or two elements past any entry stays inside the list.

constexpr size_t kChangeSentinels = 4;

// Room for the changes of a row of `columns` pixels and the sentinels.
size_t ChangeCapacity(int64_t columns) {
    return static_cast<size_t>(columns) + 1 + kChangeSentinels;
}

void EndChanges(std::vector<int32_t>& changes, size_t count, int64_t columns) {
    for (size_t k = 0; k < kChangeSentinels; ++k) {
        changes[count + k] = static_cast<int32_t>(columns);
    }
}

// Fills `changes` with the changing elements of a packed row in which black pixels are the bits
// that differ from `white_bit`. Reads only the row's ceil(columns / 8) bytes; bits past `columns`
// are ignored. Whole 64-bit words are taken at once, so long runs cost one test per word.
size_t RowChanges(const uint8_t* row, int64_t columns, int white_bit,
                  std::vector<int32_t>& changes) {
    changes.resize(std::max(changes.size(), ChangeCapacity(columns)));
    int32_t* out = changes.data();
    size_t n = 0;
    const uint64_t flip = white_bit != 0 ? ~uint64_t{0} : 0;
    const int64_t bytes = RowBytes(columns);
    uint64_t previous = 0;  // the last pixel of the word before, in the top bit: white
    for (int64_t i = 0; i < bytes; i += 8) {
        uint64_t w;
        if (i + 8 <= bytes) {
            w = LoadBigEndian64(row + i);
        } else {
            w = 0;
            for (int64_t k = 0; k < 8; ++k) {
                w = (w << 8) | (i + k < bytes ? row[i + k] : 0u);
            }
        }
        w ^= flip;
        uint64_t d = w ^ ((w >> 1) | previous);
        previous = w << 63;
        const int64_t base = i * 8;
        while (d != 0) {
            const int lz = std::countl_zero(d);
            const int64_t pos = base + lz;
            if (pos >= columns) {
                break;
            }
            out[n++] = static_cast<int32_t>(pos);
            d ^= uint64_t{1} << (63 - lz);
        }
    }
    EndChanges(changes, n, columns);
    return n;
}

// Writes the row that `changes` (with `count` real entries) describes, white as 1 bits; a last
// black run without its end runs to the end of the row.
void PaintChanges(uint8_t* row, int64_t columns, const int32_t* changes, size_t count) {
    std::memset(row, 0xFF, static_cast<size_t>(RowBytes(columns)));
    for (size_t k = 0; k < count; k += 2) {
        PaintBlack(row, columns, changes[k], k + 1 < count ? changes[k + 1] : columns);
    }
}

// ---- Reading codes ------------------------------------------------------------------------------

// The input bits from bit position p on, the next code bit in the most significant bit; at
// least 57 bits are valid. Bits past the end read as 0; no byte past the end is read.
class BitReader {
public:
    BitReader(std::span<const uint8_t> input, int fill_order)
        : data_(input.data()),
          size_(static_cast<int64_t>(input.size())),
          lsb_first_(fill_order != 1) {}

    int64_t SizeBytes() const { return size_; }
    int64_t EndBit() const { return size_ * 8; }

    uint64_t Window(int64_t p) const {
        const int64_t i = p >> 3;
        uint64_t w = 0;
        if (i + 8 <= size_) {
            w = LoadBigEndian64(data_ + i);
        } else {
            for (int k = 0; k < 8; ++k) {
                w = (w << 8) | (i + k < size_ ? data_[i + k] : 0u);
            }
        }
        if (lsb_first_) {
            w = ReverseBitsInBytes(w);
        }
        return w << (p & 7);
    }

    int Bit(int64_t p) const { return static_cast<int>(Window(p) >> 63); }

private:
    const uint8_t* data_;
    int64_t size_;
    bool lsb_first_;
};

// Binary decoding tree of one colour's 128 run codes. Node 0 is the root; a child value above 0
// is an inner node, below 0 the leaf of entry -value - 1, and 0 no code at all.
class RunTree {
public:
    explicit RunTree(const RunTable& table) : table_(table) {
        nodes_.push_back({0, 0});
        for (int entry = 0; entry < 128; ++entry) {
            const ccitt::RunCode& c = table[static_cast<size_t>(entry)];
            int node = 0;
            for (int bit = c.length - 1; bit >= 0; --bit) {
                const int b = (c.code >> bit) & 1;
                if (bit == 0) {
                    nodes_[static_cast<size_t>(node)][b] = static_cast<int16_t>(-entry - 1);
                } else {
                    if (nodes_[static_cast<size_t>(node)][b] == 0) {
                        nodes_[static_cast<size_t>(node)][b] = static_cast<int16_t>(nodes_.size());
                        nodes_.push_back({0, 0});
                    }
                    node = nodes_[static_cast<size_t>(node)][b];
                }
            }
        }
    }

    // The entry whose code starts the window, or -1 when no code matches (31 zeros).
    int Decode(uint64_t window) const {
        int node = 0;
        for (int i = 0; i < 32; ++i) {
            const int next = nodes_[static_cast<size_t>(node)][(window >> (63 - i)) & 1];
            if (next <= 0) {
                return next == 0 ? -1 : -next - 1;
            }
            node = next;
        }
        return -1;
    }

    const RunTable& Table() const { return table_; }

private:
    const RunTable& table_;
    std::vector<std::array<int16_t, 2>> nodes_;
};

struct Trees {
    RunTree white{ccitt::WhiteCodes()};
    RunTree black{ccitt::BlackCodes()};
};

// Built once on first use, read-only afterwards.
const Trees& DecodingTrees() {
    static const Trees trees;
    return trees;
}

// 2D mode codes, tried in this order.
enum Mode {
    kModeZeros = 0,
    kModePass = 1,
    kModeHorizontal = 2,
    kModeV0 = 6,
    kModeUncompressed2D = 10,
    kModeUncompressed1D = 11,
    kModeEol = 12,
};
struct ModeCode {
    uint8_t length;
    uint16_t code;
};
constexpr ModeCode kModeCodes[13] = {
    {12, 0b000000000000}, {4, 0b0001},    {3, 0b001},         {7, 0b0000010},
    {6, 0b000010},        {3, 0b010},     {1, 0b1},           {3, 0b011},
    {6, 0b000011},        {7, 0b0000011}, {10, 0b0000001111}, {12, 0b000000001111},
    {12, 0b000000000001}};

// The mode entry of every 12-bit window prefix: the first entry in table order that matches, or
// entry 0 when none does.
const std::array<uint8_t, 4096>& ModeLookup() {
    static const std::array<uint8_t, 4096> lookup = [] {
        std::array<uint8_t, 4096> t{};
        for (uint32_t v = 0; v < 4096; ++v) {
            for (uint8_t m = 0; m < 13; ++m) {
                if ((v >> (12 - kModeCodes[m].length)) == kModeCodes[m].code) {
                    t[v] = m;
                    break;
                }
            }
        }
        return t;
    }();
    return lookup;
}

void CheckRow(std::span<const uint8_t> row, int columns, const char* what) {
    if (columns < 0 || static_cast<int64_t>(row.size()) < RowBytes(columns)) {
        throw std::invalid_argument(std::string(what) + ": row shorter than its columns");
    }
}

int64_t Decode1D(uint8_t* row, const BitReader& in, int64_t columns, int64_t start_bit) {
    std::memset(row, 0xFF, static_cast<size_t>(RowBytes(columns)));
    const Trees& trees = DecodingTrees();
    int64_t x = 0;
    bool black = false;
    bool make_up = false;
    int64_t p = start_bit;
    int64_t row_start = start_bit;
    while (x < columns || make_up) {
        const RunTree& tree = black ? trees.black : trees.white;
        int entry = ccitt::kOffInputEntry;  // running off the input ends the row
        if ((p >> 3) < in.SizeBytes()) {
            entry = tree.Decode(in.Window(p));
            if (entry < 0) {
                // Fill before an opening EOL: pass over it one bit at a time.
                ++p;
                ++row_start;
                continue;
            }
        }
        const ccitt::RunCode& code = tree.Table()[static_cast<size_t>(entry)];
        const int64_t code_start = p;
        p += code.length;
        if (code.run == ccitt::kRunEndOfLine) {
            if (code_start == row_start) {
                continue;  // the EOL that opens the row
            }
            if (black) {
                PaintBlack(row, columns, x, columns);
            }
            break;
        }
        if (code.run > 0) {
            if (black) {
                PaintBlack(row, columns, x, x + code.run);
            }
            x += code.run;
        }
        if (entry >= ccitt::kFirstMakeUp) {
            make_up = true;
        } else {
            make_up = false;
            black = !black;
        }
    }
    return std::min(p, in.EndBit());
}

// Sum of one horizontal-mode run (make-up codes, markers counted with their values, up to the
// terminating code). False when the input ends first or no code matches.
bool ReadHorizontalRun(const BitReader& in, const RunTree& tree, int64_t& p, int64_t& sum) {
    sum = 0;
    for (;;) {
        if ((p >> 3) >= in.SizeBytes()) {
            return false;
        }
        const int entry = tree.Decode(in.Window(p));
        if (entry < 0) {
            return false;
        }
        const ccitt::RunCode& code = tree.Table()[static_cast<size_t>(entry)];
        p += code.length;
        sum += code.run;
        if (entry < ccitt::kFirstMakeUp) {
            return true;
        }
    }
}

}  // namespace

int64_t DecodeMHRow(std::span<uint8_t> row, std::span<const uint8_t> input, int columns,
                    int fill_order) {
    CheckRow(row, columns, "DecodeMHRow");
    const BitReader in(input, fill_order);
    const int64_t bits = Decode1D(row.data(), in, columns, 0);
    return (bits + 7) >> 3;
}

int64_t DecodeG3Row1D(std::span<uint8_t> row, std::span<const uint8_t> input, int columns,
                      int64_t start_bit, int fill_order) {
    CheckRow(row, columns, "DecodeG3Row1D");
    const BitReader in(input, fill_order);
    return Decode1D(row.data(), in, columns, std::max<int64_t>(start_bit, 0));
}

namespace {

// One 2D row decoded against the changing elements `ref` (with sentinels) into `cur`, whose real
// entries are counted in `count`; `out` receives the pixels. Returns the bit position after the
// row. The row is built as a list of changing elements and painted at the end: a zero-length run
// (horizontal mode with a run of 0) leaves no trace in the pixels, yet it is a pair of changing
// elements that the next row's codes count.
int64_t Decode2DRow(uint8_t* out, const BitReader& in, int64_t cols, const int32_t* ref,
                    std::vector<int32_t>& cur, size_t& count, int64_t start_bit, bool eol_fill) {
    const Trees& trees = DecodingTrees();
    const std::array<uint8_t, 4096>& modes = ModeLookup();
    cur.resize(std::max(cur.size(), ChangeCapacity(cols)));
    size_t n = 0;
    const auto add = [&](int64_t pos) {
        if (n + kChangeSentinels >= cur.size()) {
            cur.resize(cur.size() * 2);
        }
        cur[n++] = static_cast<int32_t>(pos);
    };
    const auto finish = [&](int64_t p) {
        EndChanges(cur, n, cols);
        count = n;
        PaintChanges(out, cols, cur.data(), n);
        return p;
    };

    const int64_t end = in.EndBit();
    int64_t a0 = -1;  // the imaginary white pixel before the row
    size_t k = 0;     // first element of `ref` right of a0
    int64_t p = std::max<int64_t>(start_bit, 0);
    const int64_t row_start = p;
    // The first changing element of the reference row right of a0 whose colour is opposite to
    // the current one (black runs start at even elements), as an index into `ref`.
    const auto b1_index = [&] {
        while (ref[k] <= a0) {
            ++k;  // the sentinels (cols) end this while a0 < cols
        }
        return k + (((k ^ n) & 1) != 0 ? 1 : 0);
    };

    while (a0 < cols && p < end) {
        const int64_t code_start = p;
        int mode = modes[static_cast<size_t>(in.Window(p) >> 52)];
        p += kModeCodes[mode].length;
        if (mode == kModeZeros) {
            if (!eol_fill) {
                continue;
            }
            while (p < end && in.Bit(p) == 0) {
                ++p;
            }
            if (p < end) {
                ++p;  // the one that ends the EOL
            }
            mode = kModeEol;
        }
        const bool black = (n & 1) != 0;
        switch (mode) {
            case kModePass:
                a0 = ref[b1_index() + 1];  // b2; the colour stays
                break;
            case kModeHorizontal: {
                const RunTree& first_tree = black ? trees.black : trees.white;
                const RunTree& second_tree = black ? trees.white : trees.black;
                int64_t run1 = 0;
                int64_t run2 = 0;
                if (!ReadHorizontalRun(in, first_tree, p, run1) ||
                    !ReadHorizontalRun(in, second_tree, p, run2) || run1 < 0 || run2 < 0) {
                    break;  // the mode is dropped
                }
                a0 = std::max<int64_t>(a0, 0);
                a0 += std::min(run1, cols - a0);
                add(a0);
                a0 += std::min(run2, cols - a0);
                add(a0);
                break;
            }
            case kModeUncompressed2D:
            case kModeUncompressed1D: {
                a0 = std::max<int64_t>(a0, 0);
                if (black) {
                    add(a0);  // pixels from a0 on are given one by one
                }
                bool exited = false;
                const auto black_pixel = [&](int64_t x) {
                    if (x >= cols) {
                        return;
                    }
                    if (n > 0 && (n & 1) == 0 && cur[n - 1] == x) {
                        --n;  // joins the black pixel before
                    } else {
                        add(x);
                    }
                    add(x + 1);
                };
                while (p < end && a0 < cols) {
                    const uint64_t w = in.Window(p);
                    if ((w >> 53) == 0) {
                        break;  // no word among the next 11 bits
                    }
                    const int bits = std::countl_zero(w) + 1;
                    p += bits;
                    if (bits <= 5) {
                        a0 += bits - 1;
                        black_pixel(a0);
                        a0 += 1;
                    } else if (bits == 6) {
                        a0 += 5;
                    } else {
                        a0 += bits - 7;
                        exited = true;
                        if (in.Bit(p) != 0) {
                            add(std::min(a0, cols));  // the next run is black
                        }
                        ++p;
                        break;
                    }
                }
                if (!exited && black) {
                    add(std::min(a0, cols));
                }
                break;
            }
            case kModeEol: {
                if (code_start == row_start) {
                    const int tag = in.Bit(p);
                    ++p;
                    if (tag == 1) {
                        p = Decode1D(out, in, cols, p);
                        count = RowChanges(out, cols, 1, cur);
                        return std::min(p, end);
                    }
                    break;
                }
                if (black) {
                    add(cols);
                }
                return finish(code_start);  // the next row begins with this EOL
            }
            default: {  // vertical modes
                const int64_t a1 = static_cast<int64_t>(ref[b1_index()]) + (mode - kModeV0);
                a0 = std::clamp<int64_t>(a1, std::max<int64_t>(a0, 0), cols);
                add(a0);
                break;
            }
        }
    }
    if ((n & 1) != 0) {
        // A black run still open: it reaches the end of the row, or, where the input ran out
        // first, it ends at a0 and the rest stays white.
        add(std::clamp<int64_t>(a0, 0, cols));
    }
    return finish(std::min(p, end));
}

}  // namespace

int64_t DecodeFaxRow2D(std::span<uint8_t> row, std::span<const uint8_t> input, int columns,
                       std::span<uint8_t> ref_row, int64_t start_bit, int fill_order, bool eol_fill,
                       FaxDecoderState& state) {
    CheckRow(row, columns, "DecodeFaxRow2D");
    CheckRow(ref_row, columns, "DecodeFaxRow2D");
    const BitReader in(input, fill_order);
    const int64_t cols = columns;
    const size_t row_bytes = static_cast<size_t>(RowBytes(cols));
    if (!state.Valid) {
        RowChanges(ref_row.data(), cols, 1, state.Changes);
    }
    size_t count = 0;
    const int64_t p = Decode2DRow(row.data(), in, cols, state.Changes.data(), state.Next, count,
                                  std::max<int64_t>(start_bit, 0), eol_fill);
    std::swap(state.Changes, state.Next);
    state.Valid = true;
    std::memcpy(ref_row.data(), row.data(), row_bytes);
    return p;
}

int64_t DecodeFaxRow2D(std::span<uint8_t> row, std::span<const uint8_t> input, int columns,
                       std::span<uint8_t> ref_row, int64_t start_bit, int fill_order,
                       bool eol_fill) {
    FaxDecoderState state;
    return DecodeFaxRow2D(row, input, columns, ref_row, start_bit, fill_order, eol_fill, state);
}

// ---- Encoders -----------------------------------------------------------------------------------

namespace {

// Appends codes most significant bit first into a buffer sized for the worst case of a row.
class BitWriter {
public:
    BitWriter(uint8_t* out, uint64_t pending, int pending_bits)
        : out_(out), acc_(pending), bits_(pending_bits) {}

    void Put(uint32_t code, int length) {
        acc_ = (acc_ << length) | code;
        bits_ += length;
        while (bits_ >= 8) {
            bits_ -= 8;
            out_[size_++] = static_cast<uint8_t>(acc_ >> bits_);
        }
    }
    void Put(const ccitt::RunCode& c) { Put(c.code, c.length); }
    void PadToByte() {
        if (bits_ > 0) {
            Put(0, 8 - bits_);
        }
    }

    size_t Size() const { return size_; }
    int PendingBits() const { return bits_; }
    // The pending bits at the top of a byte.
    uint8_t PendingByte() const {
        return bits_ == 0 ? 0 : static_cast<uint8_t>(acc_ << (8 - bits_));
    }

private:
    uint8_t* out_;
    size_t size_ = 0;
    uint64_t acc_;
    int bits_;
};

constexpr ccitt::RunCode kEol{12, 1, ccitt::kRunEndOfLine};
constexpr ccitt::RunCode kPassCode{4, 0b0001, 0};
constexpr ccitt::RunCode kHorizontalCode{3, 0b001, 0};
// V(a1 - b1) for -3..3.
constexpr ccitt::RunCode kVerticalCodes[7] = {{7, 0b0000010, 0}, {6, 0b000010, 0}, {3, 0b010, 0},
                                              {1, 0b1, 0},       {3, 0b011, 0},    {6, 0b000011, 0},
                                              {7, 0b0000011, 0}};

void PutRun(BitWriter& w, const RunTable& table, int64_t run) {
    while (run > 2560) {
        w.Put(table[103]);
        run -= 2560;
    }
    if (run >= 64) {
        w.Put(table[static_cast<size_t>(63 + run / 64)]);
        run %= 64;
    }
    w.Put(table[static_cast<size_t>(run)]);
}

// Runs between successive changing elements, starting with white.
void Code1D(BitWriter& w, const int32_t* changes, size_t count, int64_t columns) {
    const RunTable& white = ccitt::WhiteCodes();
    const RunTable& black = ccitt::BlackCodes();
    int64_t pos = 0;
    for (size_t k = 0; pos < columns; ++k) {
        const int64_t next = k < count ? changes[k] : columns;
        PutRun(w, (k & 1) != 0 ? black : white, next - pos);
        pos = next;
    }
}

// The T.6 coding of a row (`cur`) against its reference row (`ref`), both as changing elements
// with sentinels: a1 is the next element of the coding row, b1 the first element of the
// reference row right of a0 that starts a run of the opposite colour, b2 the one after it.
void Code2D(BitWriter& w, const int32_t* cur, const int32_t* ref, int64_t columns) {
    const RunTable& white = ccitt::WhiteCodes();
    const RunTable& black = ccitt::BlackCodes();
    int64_t a0 = -1;  // the imaginary white pixel before the row
    size_t i = 0;     // a1 = cur[i]; the colour of a0 is black when i is odd
    size_t k = 0;     // first element of `ref` right of a0
    for (;;) {
        while (ref[k] <= a0) {
            ++k;
        }
        const size_t j = k + (((k ^ i) & 1) != 0 ? 1 : 0);
        const int64_t a1 = cur[i];
        const int64_t b1 = ref[j];
        const int64_t b2 = ref[j + 1];
        if (b2 < a1) {
            w.Put(kPassCode);
            a0 = b2;
        } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
            w.Put(kVerticalCodes[a1 - b1 + 3]);
            a0 = a1;
            ++i;
        } else {
            const int64_t a2 = cur[i + 1];
            const int64_t from = std::max<int64_t>(a0, 0);
            w.Put(kHorizontalCode);
            if ((i & 1) == 0) {
                PutRun(w, white, a1 - from);
                PutRun(w, black, a2 - a1);
            } else {
                PutRun(w, black, a1 - from);
                PutRun(w, white, a2 - a1);
            }
            a0 = a2;
            i += 2;
        }
        if (a0 >= columns) {
            return;
        }
    }
}

enum class Stream2D { kGroup3, kGroup4 };

void EncodeRow(Stream2D kind, std::span<const uint8_t> row, int columns, TStream& stream,
               int fill_order, uint8_t& abort_flag, CcittEncoderState& state) {
    const bool closing = row.empty();
    if (closing) {
        columns = 0;
    }
    CheckRow(row, columns, kind == Stream2D::kGroup3 ? "EncodeG3Row2D" : "EncodeG4Row");
    const bool lsb_first = fill_order == 2;
    const int64_t cols = columns;

    // Worst case of one row is far below 16 bits per pixel; 64 bytes cover EOLs and pending bits.
    const size_t bound = static_cast<size_t>(cols) * 2 + 64;
    if (state.Work.size() < bound) {
        state.Work.resize(bound);
    }
    const int pending_bits = std::clamp(state.PendingBitCount, 0, 7);
    const uint8_t pending = lsb_first ? ReverseBits(state.PendingByte) : state.PendingByte;
    BitWriter w(state.Work.data(), pending >> (8 - pending_bits), pending_bits);

    const bool first = state.RefChanges.empty();
    size_t count = 0;
    if (!closing) {
        count = RowChanges(row.data(), cols, state.WhiteBit != 0 ? 1 : 0, state.Changes);
    }
    if (kind == Stream2D::kGroup4 && first) {
        state.RefChanges.resize(ChangeCapacity(cols));  // an all-white row
        EndChanges(state.RefChanges, 0, cols);
    }
    if (kind == Stream2D::kGroup3) {
        if (first) {
            w.Put(kEol.code << 1 | 1, 13);
            Code1D(w, state.Changes.data(), count, cols);
        } else if (!closing) {
            w.Put(kEol.code << 1, 13);
            Code2D(w, state.Changes.data(), state.RefChanges.data(), cols);
        }
        if (closing) {
            w.Put(kEol);
        }
    } else if (!closing) {
        Code2D(w, state.Changes.data(), state.RefChanges.data(), cols);
    } else {
        w.Put(kEol);
        w.Put(kEol);
        w.PadToByte();
    }
    if (closing) {
        state.RefChanges.clear();
        state.RefChanges.shrink_to_fit();
        state.Changes.clear();
        state.Changes.shrink_to_fit();
    } else {
        std::swap(state.RefChanges, state.Changes);
    }

    const size_t bytes = w.Size();
    if (lsb_first) {
        for (size_t b = 0; b < bytes; ++b) {
            state.Work[b] = ReverseBits(state.Work[b]);
        }
    }
    state.PendingBitCount = w.PendingBits();
    state.PendingByte = lsb_first ? ReverseBits(w.PendingByte()) : w.PendingByte();
    if (bytes > 0 && stream.Write({state.Work.data(), bytes}) != bytes) {
        abort_flag = 1;
    }
    if (closing) {
        state.Work.clear();
        state.Work.shrink_to_fit();
    }
}

}  // namespace

void EncodeG3Row2D(std::span<const uint8_t> row, int columns, TStream& stream, int fill_order,
                   uint8_t& abort_flag, CcittEncoderState& state) {
    EncodeRow(Stream2D::kGroup3, row, columns, stream, fill_order, abort_flag, state);
}

void EncodeG4Row(std::span<const uint8_t> row, int columns, TStream& stream, int fill_order,
                 uint8_t& abort_flag, CcittEncoderState& state) {
    EncodeRow(Stream2D::kGroup4, row, columns, stream, fill_order, abort_flag, state);
}

}  // namespace vx

// ---- Strict stream check ------------------------------------------------------------------------

namespace vx {
namespace {

class StrictFaxDecoder {
public:
    StrictFaxDecoder(std::span<const uint8_t> input, int fill_order, int64_t columns,
                     FaxStreamReport& report)
        : in_(input, fill_order), cols_(columns), report_(report) {
        ref_.assign(kChangeSentinels, static_cast<int32_t>(columns));
    }

    int64_t Position() const { return p_; }
    void AlignToByte() { p_ = (p_ + 7) & ~int64_t{7}; }

    // Passes over fill zeros and an EOL if one stands at the position; true when it did.
    bool SkipEol() {
        int64_t q = p_;
        while (q < in_.EndBit() && in_.Bit(q) == 0) {
            ++q;
        }
        if (q - p_ < 11 || q >= in_.EndBit()) {
            return false;
        }
        p_ = q + 1;
        ++report_.eol_rows;
        if ((p_ & 7) != 0) {
            ++report_.unaligned_eols;
        }
        return true;
    }
    bool TagBit(int& tag) {
        if (p_ >= in_.EndBit()) {
            return Fail("the data ends before a tag bit");
        }
        tag = in_.Bit(p_++);
        return true;
    }

    bool Row1D() {
        cur_.clear();
        const Trees& trees = DecodingTrees();
        int64_t x = 0;
        bool black = false;
        for (;;) {
            int64_t run = 0;
            if (!Run(black ? trees.black : trees.white, run)) {
                return false;
            }
            x += run;
            if (x > cols_) {
                return Fail("a row codes more pixels than the width");
            }
            if (x == cols_) {
                break;
            }
            if (!Change(x)) {
                return false;
            }
            black = !black;
        }
        return EndRow();
    }

    bool Row2D() {
        cur_.clear();
        const Trees& trees = DecodingTrees();
        const std::array<uint8_t, 4096>& modes = ModeLookup();
        int64_t a0 = -1;
        size_t k = 0;
        const auto b1_index = [&] {
            while (ref_[k] <= a0) {
                ++k;
            }
            return k + (((k ^ cur_.size()) & 1) != 0 ? 1 : 0);
        };
        while (a0 < cols_) {
            if (p_ >= in_.EndBit()) {
                return Fail("the data ends inside a row");
            }
            const int mode = modes[static_cast<size_t>(in_.Window(p_) >> 52)];
            p_ += kModeCodes[mode].length;
            if (p_ > in_.EndBit()) {
                return Fail("the data ends inside a row");
            }
            const bool black = (cur_.size() & 1) != 0;
            if (mode == kModePass) {
                const int64_t b2 = ref_[b1_index() + 1];
                a0 = b2;
            } else if (mode == kModeHorizontal) {
                int64_t run1 = 0;
                int64_t run2 = 0;
                if (!Run(black ? trees.black : trees.white, run1) ||
                    !Run(black ? trees.white : trees.black, run2)) {
                    return false;
                }
                a0 = std::max<int64_t>(a0, 0);
                if (a0 + run1 + run2 > cols_) {
                    return Fail("a row codes more pixels than the width");
                }
                if (!Change(a0 + run1) || !Change(a0 + run1 + run2)) {
                    return false;
                }
                a0 += run1 + run2;
            } else if (mode >= 3 && mode <= 9) {
                const int64_t a1 = static_cast<int64_t>(ref_[b1_index()]) + (mode - kModeV0);
                if (a1 < std::max<int64_t>(a0, 0)) {
                    return Fail("a vertical code goes left of the current position");
                }
                if (a1 > cols_) {
                    return Fail("a row codes more pixels than the width");
                }
                if (!Change(a1)) {
                    return false;
                }
                a0 = a1;
            } else if (mode == kModeEol) {
                return Fail("an EOL ends a row early");
            } else if (mode == kModeUncompressed1D || mode == kModeUncompressed2D) {
                return Fail("uncompressed mode");
            } else {
                return Fail("a code that is no mode code");
            }
        }
        return EndRow();
    }

    bool Fail(const char* why) {
        report_.problem = why;
        return false;
    }

private:
    // One run: make-up codes, then a terminating code.
    bool Run(const RunTree& tree, int64_t& run) {
        run = 0;
        for (;;) {
            if (p_ >= in_.EndBit()) {
                return Fail("the data ends inside a row");
            }
            const int entry = tree.Decode(in_.Window(p_));
            if (entry < 0 || tree.Table()[static_cast<size_t>(entry)].run < 0) {
                return Fail(entry >= 0 && tree.Table()[static_cast<size_t>(entry)].run ==
                                              ccitt::kRunEndOfLine
                                ? "an EOL ends a row early"
                                : "a code that is no run code");
            }
            p_ += tree.Table()[static_cast<size_t>(entry)].length;
            if (p_ > in_.EndBit()) {
                return Fail("the data ends inside a row");
            }
            run += tree.Table()[static_cast<size_t>(entry)].run;
            if (entry < ccitt::kFirstMakeUp) {
                return true;
            }
        }
    }

    // A changing element; one equal to the element before, short of the row end, is a run of
    // length zero, which only the first (white) run of a row may have.
    bool Change(int64_t x) {
        if (!cur_.empty() && cur_.back() == x && x < cols_) {
            return Fail("a run of length zero inside a row");
        }
        cur_.push_back(static_cast<int32_t>(x));
        return true;
    }

    bool EndRow() {
        ref_ = cur_;
        for (size_t k = 0; k < kChangeSentinels; ++k) {
            ref_.push_back(static_cast<int32_t>(cols_));
        }
        ++report_.rows;
        return true;
    }

    BitReader in_;
    int64_t cols_;
    FaxStreamReport& report_;
    int64_t p_ = 0;
    std::vector<int32_t> ref_;
    std::vector<int32_t> cur_;
};

}  // namespace

FaxStreamReport CheckFaxStream(std::span<const uint8_t> input, FaxLayout layout, int columns,
                               int64_t rows, int fill_order) {
    FaxStreamReport report;
    if (columns < 1 || rows < 1) {
        report.problem = "no pixels";
        return report;
    }
    StrictFaxDecoder decoder(input, fill_order, columns, report);
    bool ok = true;
    for (int64_t y = 0; ok && y < rows; ++y) {
        switch (layout) {
            case FaxLayout::kModifiedHuffman:
                decoder.AlignToByte();
                ok = decoder.Row1D();
                break;
            case FaxLayout::kGroup3_1D:
                decoder.SkipEol();
                ok = decoder.Row1D();
                break;
            case FaxLayout::kGroup3_2D: {
                int tag = 0;
                if (!decoder.SkipEol()) {
                    ok = decoder.Fail("a row without its EOL");
                } else if (decoder.TagBit(tag)) {
                    ok = tag == 1 ? decoder.Row1D() : decoder.Row2D();
                } else {
                    ok = false;
                }
                break;
            }
            case FaxLayout::kGroup4:
                ok = decoder.Row2D();
                break;
        }
    }
    report.exact = ok;
    report.end_bit = decoder.Position();
    return report;
}

}  // namespace vx
