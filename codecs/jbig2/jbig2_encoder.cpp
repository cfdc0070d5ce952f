#include "codecs/jbig2/jbig2_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace vx {

namespace {

// The context typical prediction codes its row flag with (T.88 6.2.5.7, template 0).
constexpr uint32_t kTpgdonContext = 0x9B25;

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// A segment header (T.88 7.2) with no referred-to segments and a one-byte page association.
void PutSegmentHeader(std::vector<uint8_t>& out, uint32_t number, uint8_t type, uint8_t page,
                      uint32_t data_length) {
    PutU32(out, number);
    out.push_back(type);  // page association size bit clear: one byte
    out.push_back(0);     // no referred-to segments, no retention bits
    out.push_back(page);
    PutU32(out, data_length);
}

// The four adaptive pixels at their default places, as region and dictionary headers give them.
void PutDefaultAdaptivePixels(std::vector<uint8_t>& out) {
    for (const int8_t at : {int8_t{3}, int8_t{-1}, int8_t{-3}, int8_t{-1}, int8_t{2}, int8_t{-2},
                            int8_t{-2}, int8_t{-2}}) {
        out.push_back(static_cast<uint8_t>(at));
    }
}

// Region segment information (T.88 7.4.1) for a region covering the page, combined by OR.
void PutPageRegionInformation(std::vector<uint8_t>& out, uint32_t width, uint32_t height) {
    PutU32(out, width);
    PutU32(out, height);
    PutU32(out, 0);  // x
    PutU32(out, 0);  // y
    out.push_back(0);
}

// Region information (17 bytes), generic region flags (1) and the adaptive pixels (8).
constexpr size_t kGenericRegionHeader = 17 + 1 + 8;

// A segment's data length, or std::length_error when it passes what the header can hold.
uint32_t SegmentLength(size_t bytes) {
    if (bytes > std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("Jbig2PageEncoder: " + std::to_string(bytes) +
                                " bytes do not fit one segment");
    }
    return static_cast<uint32_t>(bytes);
}

// An immediate generic region segment covering the page, with TPGDON, holding `coded`.
void PutGenericRegion(std::vector<uint8_t>& out, uint32_t number, uint32_t width, uint32_t height,
                      const std::vector<uint8_t>& coded) {
    PutSegmentHeader(out, number, kJbig2ImmediateGenericRegion, 1,
                     SegmentLength(kGenericRegionHeader + coded.size()));
    PutPageRegionInformation(out, width, height);
    out.push_back(0x08);  // arithmetic coding, template 0, TPGDON
    PutDefaultAdaptivePixels(out);
    out.insert(out.end(), coded.begin(), coded.end());
}

// An integer coded with the arithmetic integer procedure (T.88 A.2): one of IADH, IADW, IAEX,
// IADT, IAFS, IADS, each with 512 contexts of its own.
class IntegerCoder {
public:
    void Encode(MqEncoder& coder, int64_t value) {
        prev_ = 1;
        const uint64_t v = static_cast<uint64_t>(value < 0 ? -value : value);
        Bit(coder, value < 0 ? 1 : 0);
        // The magnitude's prefix picks a range; its offset follows in that range's bits.
        struct Range {
            uint64_t low;
            int prefix_ones;
            int bits;
        };
        constexpr Range kRanges[] = {{0, 0, 2},  {4, 1, 4},    {20, 2, 6},
                                     {84, 3, 8}, {340, 4, 12}, {4436, 5, 32}};
        const Range* range = &kRanges[5];
        for (const Range& r : kRanges) {
            if (r.prefix_ones == 5 || v < r.low + (uint64_t{1} << r.bits)) {
                range = &r;
                break;
            }
        }
        for (int i = 0; i < range->prefix_ones; ++i) {
            Bit(coder, 1);
        }
        if (range->prefix_ones < 5) {
            Bit(coder, 0);
        }
        const uint64_t offset = v - range->low;
        for (int i = range->bits - 1; i >= 0; --i) {
            Bit(coder, static_cast<int>((offset >> i) & 1));
        }
    }

    // Out of band: the negative zero, which ends a height class, a strip and such.
    void EncodeOob(MqEncoder& coder) {
        prev_ = 1;
        Bit(coder, 1);
        Bit(coder, 0);
        Bit(coder, 0);
        Bit(coder, 0);
    }

private:
    void Bit(MqEncoder& coder, int bit) {
        coder.Encode(contexts_[prev_], bit);
        const uint32_t next = (prev_ << 1) | static_cast<uint32_t>(bit);
        prev_ = prev_ < 256 ? next : (next & 511) | 256;
    }

    std::array<MqContext, 512> contexts_{};
    uint32_t prev_ = 1;
};

// Symbol IDs in a text region (IAID, T.88 A.3): `length` bits, most significant first.
class SymbolIdCoder {
public:
    explicit SymbolIdCoder(int length) : length_(length), contexts_(size_t{1} << (length + 1)) {}

    void Encode(MqEncoder& coder, uint32_t id) {
        uint32_t prev = 1;
        for (int i = length_ - 1; i >= 0; --i) {
            const int bit = static_cast<int>((id >> i) & 1);
            coder.Encode(contexts_[prev], bit);
            prev = (prev << 1) | static_cast<uint32_t>(bit);
        }
    }

private:
    int length_;
    std::vector<MqContext> contexts_;
};

// A bilevel page in memory, 1 = black, each row (width + 7) / 8 bytes with the bits past the
// width clear, and one zero byte after the last row for the template's look-ahead.
struct PageBits {
    uint32_t width = 0;
    uint32_t height = 0;
    size_t row_bytes = 0;
    std::vector<uint8_t> bits;

    uint8_t* Row(uint32_t y) { return bits.data() + row_bytes * y; }
    const uint8_t* Row(uint32_t y) const { return bits.data() + row_bytes * y; }
    bool Black(uint32_t x, uint32_t y) const {
        return ((Row(y)[x >> 3] >> (7 - (x & 7))) & 1) != 0;
    }
};

// The generic region code of a whole page, with typical prediction.
std::vector<uint8_t> CodeGenericPage(const PageBits& page) {
    Jbig2GenericCoder coder(page.width);
    for (uint32_t y = 0; y < page.height; ++y) {
        coder.AddRow({page.Row(y), page.row_bytes});
    }
    return coder.Finish();
}

// A run of black pixels [x0, x1) of row y.
struct Run {
    uint32_t y;
    uint32_t x0;
    uint32_t x1;
};

uint32_t FindRoot(std::vector<uint32_t>& parent, uint32_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

// The largest symbol side and the most runs a page may have for symbol coding: larger shapes
// rarely repeat, and a page of noise is left to the generic coder.
constexpr uint32_t kMaxSymbolSide = 256;
constexpr size_t kMaxRuns = size_t{1} << 22;
// Shapes smaller than this cost more as symbol instances than in the generic region.
constexpr uint32_t kMinSymbolArea = 24;

// One placed copy of a symbol.
struct Instance {
    uint32_t symbol;
    uint32_t x;
    uint32_t y;
};

struct Symbol {
    uint32_t width;
    uint32_t height;
    std::vector<uint8_t> rows;  // (width + 7) / 8 bytes a row
};

// Finds the 8-connected components of black pixels that occur at least twice pixel for pixel,
// as symbols and their instances; clears the instances' pixels from `rest`.
void FindRepeatedShapes(const PageBits& page, PageBits& rest, std::vector<Symbol>& symbols,
                        std::vector<Instance>& instances) {
    std::vector<Run> runs;
    std::vector<uint32_t> parent;
    size_t previous_begin = 0;
    for (uint32_t y = 0; y < page.height; ++y) {
        const size_t row_begin = runs.size();
        const uint8_t* row = page.Row(y);
        for (uint32_t x = 0; x < page.width;) {
            if ((x & 7) == 0 && row[x >> 3] == 0) {
                x += 8;  // a white byte; bits past the width are white too
                continue;
            }
            if (!page.Black(x, y)) {
                ++x;
                continue;
            }
            const uint32_t x0 = x;
            while (x < page.width && page.Black(x, y)) {
                ++x;
            }
            if (runs.size() == kMaxRuns) {
                return;
            }
            runs.push_back({y, x0, x});
            parent.push_back(static_cast<uint32_t>(runs.size() - 1));
        }
        // Join each run with the runs of the row above that touch it, corners included.
        size_t j = previous_begin;
        for (size_t i = row_begin; i < runs.size(); ++i) {
            while (j < row_begin && runs[j].x1 < runs[i].x0) {
                ++j;
            }
            for (size_t k = j; k < row_begin && runs[k].x0 <= runs[i].x1; ++k) {
                const uint32_t a = FindRoot(parent, static_cast<uint32_t>(i));
                const uint32_t b = FindRoot(parent, static_cast<uint32_t>(k));
                if (a != b) {
                    parent[std::max(a, b)] = std::min(a, b);
                }
            }
        }
        previous_begin = row_begin;
    }

    // Each component's bounding box and runs, by its root.
    struct Box {
        uint32_t x0 = std::numeric_limits<uint32_t>::max();
        uint32_t y0 = std::numeric_limits<uint32_t>::max();
        uint32_t x1 = 0;
        uint32_t y1 = 0;
        std::vector<uint32_t> runs;
    };
    std::unordered_map<uint32_t, Box> boxes;
    for (uint32_t i = 0; i < runs.size(); ++i) {
        Box& box = boxes[FindRoot(parent, i)];
        box.x0 = std::min(box.x0, runs[i].x0);
        box.x1 = std::max(box.x1, runs[i].x1);
        box.y0 = std::min(box.y0, runs[i].y);
        box.y1 = std::max(box.y1, runs[i].y + 1);
        box.runs.push_back(i);
    }

    // Group pixel-identical shapes by their bitmap.
    struct Shape {
        uint32_t width;
        uint32_t height;
        std::vector<uint8_t> rows;
        std::vector<const Box*> places;
    };
    std::unordered_map<std::string, Shape> shapes;
    for (const auto& [root, box] : boxes) {
        const uint32_t w = box.x1 - box.x0;
        const uint32_t h = box.y1 - box.y0;
        if (w > kMaxSymbolSide || h > kMaxSymbolSide || w * h < kMinSymbolArea) {
            continue;
        }
        const size_t row_bytes = (w + 7) / 8;
        std::string key(8 + row_bytes * h, '\0');
        std::memcpy(key.data(), &w, 4);
        std::memcpy(key.data() + 4, &h, 4);
        for (const uint32_t r : box.runs) {
            for (uint32_t x = runs[r].x0; x < runs[r].x1; ++x) {
                const uint32_t u = x - box.x0;
                key[8 + row_bytes * (runs[r].y - box.y0) + u / 8] |=
                    static_cast<char>(0x80 >> (u % 8));
            }
        }
        Shape& shape = shapes[key];
        if (shape.places.empty()) {
            shape.width = w;
            shape.height = h;
            shape.rows.assign(key.begin() + 8, key.end());
        }
        shape.places.push_back(&box);
    }

    for (auto& [key, shape] : shapes) {
        if (shape.places.size() < 2) {
            continue;
        }
        const auto id = static_cast<uint32_t>(symbols.size());
        symbols.push_back({shape.width, shape.height, std::move(shape.rows)});
        for (const Box* box : shape.places) {
            instances.push_back({id, box->x0, box->y0});
            for (const uint32_t r : box->runs) {
                uint8_t* row = rest.Row(runs[r].y);
                for (uint32_t x = runs[r].x0; x < runs[r].x1; ++x) {
                    row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
                }
            }
        }
    }
}

// The symbol dictionary's data (T.88 7.4.2): all symbols new and exported, coded by height class
// (6.5.5) with generic template 0, no refinement.
std::vector<uint8_t> SymbolDictionaryData(const std::vector<Symbol>& symbols,
                                          const std::vector<uint32_t>& order) {
    MqEncoder coder;
    IntegerCoder iadh;
    IntegerCoder iadw;
    IntegerCoder iaex;
    std::vector<MqContext> contexts(kGenericContexts);
    uint32_t class_height = 0;
    for (size_t i = 0; i < order.size();) {
        const uint32_t height = symbols[order[i]].height;
        iadh.Encode(coder, static_cast<int64_t>(height) - class_height);
        class_height = height;
        uint32_t width = 0;
        for (; i < order.size() && symbols[order[i]].height == height; ++i) {
            const Symbol& symbol = symbols[order[i]];
            iadw.Encode(coder, static_cast<int64_t>(symbol.width) - width);
            width = symbol.width;
            // Each symbol is a bitmap of its own: white above its first row.
            const size_t row_bytes = (symbol.width + 7) / 8;
            std::vector<uint8_t> above2(row_bytes + 1, 0);
            std::vector<uint8_t> above1(row_bytes + 1, 0);
            std::vector<uint8_t> current(row_bytes + 1, 0);
            for (uint32_t y = 0; y < symbol.height; ++y) {
                std::copy_n(symbol.rows.begin() + static_cast<ptrdiff_t>(row_bytes * y), row_bytes,
                            current.begin());
                CodeTemplate0Row(coder, contexts.data(), above2.data(), above1.data(),
                                 current.data(), symbol.width);
                above2.swap(above1);
                above1.swap(current);
            }
        }
        iadw.EncodeOob(coder);
    }
    // Export flags: a run of none not exported, then every symbol exported.
    iaex.Encode(coder, 0);
    iaex.Encode(coder, static_cast<int64_t>(order.size()));
    const std::vector<uint8_t> coded = coder.Flush();

    std::vector<uint8_t> data;
    data.push_back(0);  // arithmetic, no refinement, template 0, contexts neither used nor kept
    data.push_back(0);
    PutDefaultAdaptivePixels(data);
    PutU32(data, static_cast<uint32_t>(order.size()));  // exported
    PutU32(data, static_cast<uint32_t>(order.size()));  // new
    data.insert(data.end(), coded.begin(), coded.end());
    return data;
}

// The text region's data (T.88 7.4.3) placing every instance by its top-left corner, one strip
// per row (6.4.5); `ids` maps a symbol to its place in the dictionary.
std::vector<uint8_t> TextRegionData(uint32_t width, uint32_t height,
                                    const std::vector<Symbol>& symbols,
                                    std::vector<Instance> instances,
                                    const std::vector<uint32_t>& ids) {
    std::sort(instances.begin(), instances.end(), [](const Instance& a, const Instance& b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    int code_length = 0;
    while ((size_t{1} << code_length) < symbols.size()) {
        ++code_length;
    }
    MqEncoder coder;
    IntegerCoder iadt;
    IntegerCoder iafs;
    IntegerCoder iads;
    SymbolIdCoder iaid(code_length);
    iadt.Encode(coder, 0);  // the first strip's T is coded from 0
    int64_t strip_t = 0;
    int64_t first_s = 0;
    for (size_t i = 0; i < instances.size();) {
        const uint32_t y = instances[i].y;
        iadt.Encode(coder, y - strip_t);
        strip_t = y;
        int64_t cur_s = 0;
        for (bool first = true; i < instances.size() && instances[i].y == y; ++i, first = false) {
            const Instance& instance = instances[i];
            if (first) {
                iafs.Encode(coder, instance.x - first_s);
                first_s = instance.x;
            } else {
                iads.Encode(coder, instance.x - cur_s);
            }
            iaid.Encode(coder, ids[instance.symbol]);
            cur_s = static_cast<int64_t>(instance.x) + symbols[instance.symbol].width - 1;
        }
        iads.EncodeOob(coder);  // end of strip
    }
    const std::vector<uint8_t> coded = coder.Flush();

    std::vector<uint8_t> data;
    PutPageRegionInformation(data, width, height);
    // Arithmetic, no refinement, one-row strips, reference corner top left, not transposed,
    // combination OR, default pixel 0, no S offset.
    data.push_back(0x00);
    data.push_back(0x10);
    PutU32(data, static_cast<uint32_t>(instances.size()));
    data.insert(data.end(), coded.begin(), coded.end());
    return data;
}

// Segments 1 and on of a page coded with symbols: a symbol dictionary of the shapes that repeat,
// a text region placing them and a generic region of the other pixels. Empty when fewer than
// two shapes repeat.
std::vector<uint8_t> SymbolSegments(const PageBits& page) {
    PageBits rest = page;
    std::vector<Symbol> symbols;
    std::vector<Instance> instances;
    FindRepeatedShapes(page, rest, symbols, instances);
    if (symbols.size() < 2) {
        return {};
    }
    // The dictionary codes symbols by height class, narrowest first.
    std::vector<uint32_t> order(symbols.size());
    for (uint32_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return symbols[a].height != symbols[b].height ? symbols[a].height < symbols[b].height
                                                      : symbols[a].width < symbols[b].width;
    });
    std::vector<uint32_t> ids(symbols.size());
    for (uint32_t i = 0; i < order.size(); ++i) {
        ids[order[i]] = i;
    }
    const std::vector<uint8_t> dictionary = SymbolDictionaryData(symbols, order);
    const std::vector<uint8_t> text =
        TextRegionData(page.width, page.height, symbols, instances, ids);
    const std::vector<uint8_t> generic = CodeGenericPage(rest);

    std::vector<uint8_t> out;
    PutSegmentHeader(out, 1, kJbig2SymbolDictionary, 1, SegmentLength(dictionary.size()));
    out.insert(out.end(), dictionary.begin(), dictionary.end());
    // The text region refers to the dictionary (one referred-to segment, numbered in one byte).
    PutU32(out, 2);
    out.push_back(kJbig2ImmediateTextRegion);
    out.push_back(0x20);
    out.push_back(1);
    out.push_back(1);
    PutU32(out, SegmentLength(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    PutGenericRegion(out, 3, page.width, page.height, generic);
    return out;
}

}  // namespace

void CodeTemplate0Row(MqEncoder& coder, MqContext* contexts, const uint8_t* above2,
                      const uint8_t* above1, const uint8_t* current, uint32_t width) {
    auto pixel = [](const uint8_t* row, uint32_t x) {
        return static_cast<uint32_t>((row[x >> 3] >> (7 - (x & 7))) & 1);
    };
    // Bits past the width are clear and a spare byte follows, so the windows read ahead without
    // a bounds check: past the right edge is white.
    uint32_t w2 = pixel(above2, 0) << 1 | pixel(above2, 1);
    uint32_t w1 = pixel(above1, 0) << 2 | pixel(above1, 1) << 1 | pixel(above1, 2);
    uint32_t w0 = 0;  // x-4 .. x-1 of this row
    for (uint32_t x = 0; x < width; ++x) {
        w2 = ((w2 << 1) | pixel(above2, x + 2)) & 0x1F;
        w1 = ((w1 << 1) | pixel(above1, x + 3)) & 0x7F;
        const uint32_t bit = pixel(current, x);
        coder.Encode(contexts[(w2 << 11) | (w1 << 4) | w0], static_cast<int>(bit));
        w0 = ((w0 << 1) | bit) & 0xF;
    }
}

Jbig2GenericCoder::Jbig2GenericCoder(uint32_t width)
    : width_(width),
      row_bytes_((static_cast<size_t>(width) + 7) / 8),
      above2_(row_bytes_ + 1, 0),
      above1_(row_bytes_ + 1, 0),
      current_(row_bytes_ + 1, 0),
      contexts_(kGenericContexts) {}

void Jbig2GenericCoder::AddRow(std::span<const uint8_t> row) {
    if (row.size() < row_bytes_) {
        throw std::invalid_argument("Jbig2GenericCoder: a row of " + std::to_string(row.size()) +
                                    " bytes for a width of " + std::to_string(width_));
    }
    std::copy_n(row.begin(), row_bytes_, current_.begin());
    if (const uint32_t spare = static_cast<uint32_t>(row_bytes_ * 8 - width_); spare != 0) {
        current_[row_bytes_ - 1] &= static_cast<uint8_t>(0xFF << spare);
    }
    // Typical prediction: a row equal to the one above is coded by one flag, which says whether
    // that equality changed since the last row.
    const bool same = std::equal(current_.begin(), current_.end(), above1_.begin());
    coder_.Encode(contexts_[kTpgdonContext], same != ltp_ ? 1 : 0);
    ltp_ = same;
    if (!same) {
        CodeTemplate0Row(coder_, contexts_.data(), above2_.data(), above1_.data(), current_.data(),
                         width_);
    }
    above2_.swap(above1_);
    above1_.swap(current_);
}

std::vector<uint8_t> Jbig2GenericCoder::Finish() { return coder_.Flush(); }

Jbig2PageEncoder::Jbig2PageEncoder(uint32_t width, uint32_t height, Jbig2Resolution resolution,
                                   bool symbols)
    : width_(width), height_(height), resolution_(resolution), symbols_(symbols), coder_(width) {
    if (width == 0 || height == 0) {
        throw std::invalid_argument("Jbig2PageEncoder: an empty page of " + std::to_string(width) +
                                    " x " + std::to_string(height) + " pixels");
    }
}

void Jbig2PageEncoder::AddRow(std::span<const uint8_t> row) {
    if (rows_ == height_) {
        throw std::logic_error("Jbig2PageEncoder: a row past the height of " +
                               std::to_string(height_));
    }
    coder_.AddRow(row);
    if (symbols_) {
        const size_t row_bytes = (static_cast<size_t>(width_) + 7) / 8;
        const size_t at = page_.size();
        page_.insert(page_.end(), row.begin(), row.begin() + static_cast<ptrdiff_t>(row_bytes));
        if (const uint32_t spare = static_cast<uint32_t>(row_bytes * 8 - width_); spare != 0) {
            page_[at + row_bytes - 1] &= static_cast<uint8_t>(0xFF << spare);
        }
    }
    ++rows_;
}

std::vector<uint8_t> Jbig2PageEncoder::Finish() {
    if (rows_ != height_) {
        throw std::logic_error("Jbig2PageEncoder: " + std::to_string(rows_) + " rows of " +
                               std::to_string(height_));
    }
    const std::vector<uint8_t> coded = coder_.Finish();
    std::vector<uint8_t> regions;
    PutGenericRegion(regions, 1, width_, height_, coded);
    if (symbols_) {
        PageBits page{width_, height_, (static_cast<size_t>(width_) + 7) / 8, std::move(page_)};
        page.bits.push_back(0);  // the look-ahead byte after the last row
        std::vector<uint8_t> with_symbols = SymbolSegments(page);
        // Symbols only where they make the page smaller.
        if (!with_symbols.empty() && with_symbols.size() < regions.size()) {
            regions = std::move(with_symbols);
        }
    }

    std::vector<uint8_t> out;
    out.reserve(11 + 19 + regions.size());
    // Page information (T.88 7.4.8).
    PutSegmentHeader(out, 0, kJbig2PageInformation, 1, 19);
    PutU32(out, width_);
    PutU32(out, height_);
    PutU32(out, resolution_.x_ppm);
    PutU32(out, resolution_.y_ppm);
    out.push_back(0x01);  // eventually lossless; default pixel 0, combination OR
    out.push_back(0);     // not striped
    out.push_back(0);
    out.insert(out.end(), regions.begin(), regions.end());
    return out;
}

std::vector<uint8_t> Jbig2FileHeader() {
    std::vector<uint8_t> out{0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};
    out.push_back(0x01);  // sequential organisation, page count known
    PutU32(out, 1);
    return out;
}

std::vector<uint8_t> Jbig2FileTrailer(uint32_t number) {
    std::vector<uint8_t> out;
    PutSegmentHeader(out, number, kJbig2EndOfPage, 1, 0);
    PutSegmentHeader(out, number + 1, kJbig2EndOfFile, 0, 0);
    return out;
}

}  // namespace vx
