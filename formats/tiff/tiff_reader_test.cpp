/*
 * Tests ReadTiffStream, CountTiffPages, ReadJpegExifBlock and the reader table entry against TIFF
 * files built in memory. TiffBuilder collects tags and strip or tile blobs page by page; Build
 * lays them out as a classic TIFF, with the blobs first and the directories after them. Read wraps
 * a file in a memory stream, sets the page index and any record fields, and calls the reader.
 * Pixels turns the decoded bitmap into text, so one loop over kPixelCases compares every coding
 * against an expected string. Add, Text, Remove and Data act on the last page only, so NewPage
 * must come before that page's tags.
 */
#include "formats/tiff/tiff_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "codecs/ccitt/ccitt.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/lzw/lzw.h"
#include "formats/tiff/tiff_detect.h"

namespace vx {
namespace {

using Bytes = std::vector<uint8_t>;

// ---- a small TIFF writer for fixtures -----------------------------------------------------

enum : uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndef = 7 };

// One directory entry waiting to be written. SHORT, LONG and RATIONAL fields use `values`, and all
// other types use `bytes`. Build resolves the blob indexes of a strip_offsets field to file
// offsets only once every blob has a position.
struct Field {
    uint16_t tag = 0;
    uint16_t type = 0;
    std::vector<uint32_t> values;  // SHORT / LONG values, or numerator, denominator pairs
    Bytes bytes;                   // BYTE, ASCII and UNDEFINED data
    bool strip_offsets = false;    // values are indexes into the page's blobs
};

// One directory. Its blobs are written before any directory, and its fields keep indexes into
// `blobs` until Build turns them into offsets.
struct Page {
    std::vector<Field> fields;
    std::vector<Bytes> blobs;
};

// Writes a classic TIFF: header, every page's strip or tile data, then the directories with
// their out-of-line values. Offsets of strips and tiles are filled in.
class TiffBuilder {
public:
    // Starts with one empty page, so Add can use pages_.back() at once. big_endian selects the
    // "MM" mark and the byte order of every Put and Patch.
    explicit TiffBuilder(bool big_endian = false) : big_(big_endian) { pages_.emplace_back(); }

    // Replaces any field of the same tag on the current page, so a later call overrides a default.
    // For example, Image(...) followed by Add(259, ...) leaves a single Compression entry.
    TiffBuilder& Add(uint16_t tag, uint16_t type, std::vector<uint32_t> values) {
        Remove(tag);
        pages_.back().fields.push_back({tag, type, std::move(values), {}, false});
        return *this;
    }
    // For BYTE, ASCII and UNDEFINED data. Build writes the byte length as the count, so a 6-byte
    // UTF-16 title is stored with count 6.
    TiffBuilder& Text(uint16_t tag, uint16_t type, Bytes bytes) {
        Remove(tag);
        pages_.back().fields.push_back({tag, type, {}, std::move(bytes), false});
        return *this;
    }
    // Appends the terminating NUL that TIFF ASCII values carry. "doc" therefore becomes 4 bytes
    // with count 4 and still fits inline, while "page name" (10 bytes) goes out of line.
    TiffBuilder& Ascii(uint16_t tag, const std::string& text) {
        Bytes bytes(text.begin(), text.end());
        bytes.push_back(0);
        return Text(tag, kAscii, bytes);
    }
    // Only touches the current page, so removing a tag never changes fields of earlier pages.
    TiffBuilder& Remove(uint16_t tag) {
        auto& f = pages_.back().fields;
        f.erase(std::remove_if(f.begin(), f.end(), [&](const Field& x) { return x.tag == tag; }),
                f.end());
        return *this;
    }
    // Strip (or, with tiles, tile) data with offsets and byte counts.
    TiffBuilder& Data(std::vector<Bytes> blobs, bool tiles = false, bool counts = true) {
        // Blob indexes continue from the blobs the page already holds. Build maps each index
        // through the page's own offset list.
        Page& page = pages_.back();
        std::vector<uint32_t> indexes;
        std::vector<uint32_t> sizes;
        for (Bytes& blob : blobs) {
            indexes.push_back(static_cast<uint32_t>(page.blobs.size()));
            sizes.push_back(static_cast<uint32_t>(blob.size()));
            page.blobs.push_back(std::move(blob));
        }
        // The old offsets entry is dropped by hand because Add would push a field with
        // strip_offsets false, and its values would then be written as raw indexes.
        Remove(tiles ? 324 : 273);
        page.fields.push_back({static_cast<uint16_t>(tiles ? 324 : 273), kLong, indexes, {}, true});
        // With counts false, StripByteCounts or TileByteCounts is left out. The tests use this for
        // readers that must read to the end of the data, and for the EXIF thumbnail, which carries
        // no count.
        if (counts) {
            Add(tiles ? 325 : 279, kLong, sizes);
        }
        return *this;
    }
    // The usual tags of a one-strip image.
    TiffBuilder& Image(uint32_t width, uint32_t height, uint32_t bits, uint32_t samples,
                       uint32_t photometric, uint32_t compression = 1) {
        Add(256, kLong, {width});
        Add(257, kLong, {height});
        // One BitsPerSample value per sample. For 3 samples of 8 bits this writes {8, 8, 8}, which
        // is 6 bytes of SHORT and so goes out of line.
        Add(258, kShort, std::vector<uint32_t>(samples, bits));
        Add(259, kShort, {compression});
        Add(262, kShort, {photometric});
        Add(277, kShort, {samples});
        return *this;
    }
    // Later tags and data go into a new directory, linked after the previous one in the order the
    // pages were made.
    TiffBuilder& NewPage() {
        pages_.emplace_back();
        return *this;
    }

    // Lays out an 8-byte header: the byte order mark twice, 42, and the first directory offset at
    // byte 4. All blobs follow, then each directory with its out-of-line values. For one page
    // whose strip is 12 bytes, the strip sits at offset 8 and the directory at 20.
    Bytes Build() const {
        Bytes out = {static_cast<uint8_t>(big_ ? 'M' : 'I'),
                     static_cast<uint8_t>(big_ ? 'M' : 'I')};
        Put16(out, 42);
        Put32(out, 0);  // first directory, patched below
        // Offsets are recorded per page and in blob order, which is the order the strip_offsets
        // indexes expect.
        std::vector<std::vector<uint32_t>> blob_offsets;
        for (const Page& page : pages_) {
            blob_offsets.emplace_back();
            for (const Bytes& blob : page.blobs) {
                blob_offsets.back().push_back(static_cast<uint32_t>(out.size()));
                out.insert(out.end(), blob.begin(), blob.end());
            }
        }
        // Holds the position of the 4-byte field that receives the next directory's offset. After
        // each directory it moves to that directory's trailing link, which the resize leaves at 0,
        // so the last page ends the chain.
        size_t link = 4;  // where the offset of the next directory goes
        for (size_t p = 0; p < pages_.size(); ++p) {
            // Pads to an even offset, so every directory and every out-of-line value starts on a
            // word boundary.
            if (out.size() % 2 != 0) {
                out.push_back(0);
            }
            Patch32(out, link, static_cast<uint32_t>(out.size()));
            // Works on a copy sorted by tag, because entries must appear in ascending tag order.
            // pages_ stays untouched, so Build is const and gives the same bytes each time it is
            // called.
            std::vector<Field> fields = pages_[p].fields;
            std::sort(fields.begin(), fields.end(),
                      [](const Field& a, const Field& b) { return a.tag < b.tag; });
            const size_t start = out.size();
            Put16(out, static_cast<uint16_t>(fields.size()));
            // Reserves the entry table and the zeroed next-offset field before any out-of-line
            // value is appended, so those values land after the directory. With 6 fields the link
            // lies at start + 2 + 72.
            out.resize(start + 2 + 12 * fields.size() + 4, 0);
            link = start + 2 + 12 * fields.size();
            for (size_t i = 0; i < fields.size(); ++i) {
                Field f = fields[i];
                // Turns each blob index into the file offset recorded above. Index 0 of the first
                // page becomes 8, for example.
                if (f.strip_offsets) {
                    for (uint32_t& v : f.values) {
                        v = blob_offsets[p][v];
                    }
                }
                Bytes value;
                uint32_t count = 0;
                // SHORT and LONG write each value at its own width, and the count is the number of
                // values. {2, 5} as SHORT is 4 bytes with count 2 and stays inline.
                if (f.type == kShort || f.type == kLong) {
                    for (uint32_t v : f.values) {
                        if (f.type == kShort) {
                            Put16(value, static_cast<uint16_t>(v));
                        } else {
                            Put32(value, v);
                        }
                    }
                    count = static_cast<uint32_t>(f.values.size());
                } else if (f.type == kRational) {
                    for (uint32_t v : f.values) {
                        Put32(value, v);
                    }
                    count = static_cast<uint32_t>(f.values.size() / 2);
                } else {
                    value = f.bytes;
                    count = static_cast<uint32_t>(f.bytes.size());
                }
                const size_t e = start + 2 + 12 * i;
                Patch16(out, e, f.tag);
                Patch16(out, e + 2, f.type);
                Patch32(out, e + 4, count);
                // Values of up to 4 bytes sit at the start of the entry's value field, and the
                // rest stays zero from the resize. Longer values are appended at an even offset,
                // which the entry then points to.
                if (value.size() <= 4) {
                    std::copy(value.begin(), value.end(),
                              out.begin() + static_cast<ptrdiff_t>(e + 8));
                } else {
                    if (out.size() % 2 != 0) {
                        out.push_back(0);
                    }
                    Patch32(out, e + 8, static_cast<uint32_t>(out.size()));
                    out.insert(out.end(), value.begin(), value.end());
                }
            }
        }
        return out;
    }

private:
    // Big-endian writes the high byte first. 0x012A becomes 01 2A in "MM" files and 2A 01 in "II"
    // files.
    void Put16(Bytes& b, uint16_t v) const {
        b.push_back(static_cast<uint8_t>(big_ ? v >> 8 : v));
        b.push_back(static_cast<uint8_t>(big_ ? v : v >> 8));
    }
    // The shift walks down from 24 for big-endian and up from 0 for little-endian, so 0x00000008
    // becomes 00 00 00 08 or 08 00 00 00.
    void Put32(Bytes& b, uint32_t v) const {
        for (int i = 0; i < 4; ++i) {
            b.push_back(static_cast<uint8_t>(v >> (big_ ? 24 - 8 * i : 8 * i)));
        }
    }
    // Overwrites bytes in place at `at`. The buffer must already reach at + 2 (at + 4 for
    // Patch32).
    void Patch16(Bytes& b, size_t at, uint16_t v) const {
        Bytes t;
        Put16(t, v);
        std::copy(t.begin(), t.end(), b.begin() + static_cast<ptrdiff_t>(at));
    }
    void Patch32(Bytes& b, size_t at, uint32_t v) const {
        Bytes t;
        Put32(t, v);
        std::copy(t.begin(), t.end(), b.begin() + static_cast<ptrdiff_t>(at));
    }

    bool big_;
    std::vector<Page> pages_;
};

// ---- decoding helpers -----------------------------------------------------------------------

struct Result {
    // Set by the ProgressRec that Read builds on it. The tests read it as the reader's abort flag.
    bool aborted = false;
    ReadStatus status;
    int pages = 0;
    TVxBitmap image;
    std::unique_ptr<TVxMask> mask;
    // Allocated up front, so the reader always gets a non-null record and the tests can read its
    // fields afterwards.
    std::unique_ptr<TIOParams> params = std::make_unique<TIOParams>();
};

// The page index is set before `setup` runs, so setup can change other record fields (auto
// orientation, native formats) without losing the index. The default options use relative offsets
// and no kept chain.
std::unique_ptr<Result> Read(const Bytes& file, int page = 0, TiffReadOptions options = {},
                             const std::function<void(TIOParams&)>& setup = nullptr) {
    auto r = std::make_unique<Result>();
    r->params->SetImageIndex(page);
    if (setup) {
        setup(*r->params);
    }
    TMemoryStream stream(file);
    ProgressRec progress(r->aborted);
    r->status =
        ReadTiffStream(&r->image, stream, r->pages, options, r->mask, progress, r->params.get());
    return r;
}

// The image as text: "rrggbb" per pixel, rows separated by "/" (pf1g as "#" black, "." white).
std::string Pixels(TVxBitmap& image) {
    std::string out;
    char hex[8];
    for (int32_t y = 0; y < image.Height(); ++y) {
        if (y > 0) {
            out += "/";
        }
        const uint8_t* row = image.Scanline(y);
        for (int32_t x = 0; x < image.Width(); ++x) {
            // pf24RGB rows hold blue, green, red, so the bytes are printed in reverse to give
            // "rrggbb". In pf1g, bit 7 of each byte is the leftmost pixel. Any other format prints
            // "?", so the comparison fails visibly.
            switch (image.PixelFormat()) {
                case pf1g:
                    out += ((row[x / 8] >> (7 - x % 8)) & 1) != 0 ? "." : "#";
                    break;
                case pf24RGB:
                    std::snprintf(hex, sizeof hex, "%02x%02x%02x ", row[3 * x + 2], row[3 * x + 1],
                                  row[3 * x]);
                    out += hex;
                    break;
                case pf8g:
                case pf8p:
                    std::snprintf(hex, sizeof hex, "%02x ", row[x]);
                    out += hex;
                    break;
                default:
                    out += "?";
            }
        }
        // Removes the space left after each row's last pixel, so rows join as "a b/c d".
        while (!out.empty() && out.back() == ' ') {
            out.pop_back();
        }
    }
    return out;
}

// Produces a zlib stream, header included. compressBound gives the upper limit, and the buffer is
// cut to the size that compress reports.
Bytes Deflate(const Bytes& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    out.resize(size);
    return out;
}

// The second call, with empty input and the same state, closes the encoding, so the returned bytes
// form a complete LZW strip.
Bytes Lzw(const Bytes& raw) {
    TMemoryStream out;
    std::unique_ptr<TiffLzwEncoderState> state;
    TiffLzwEncode(raw, out, state);
    TiffLzwEncode({}, out, state);
    return out.Bytes();
}

// Horizontal differencing of 8-bit rows, as a writer with predictor 2 stores them.
Bytes Differences(const Bytes& raw, size_t row_bytes, size_t samples) {
    Bytes out = raw;
    for (size_t r = 0; r < raw.size() / row_bytes; ++r) {
        for (size_t i = row_bytes - 1; i >= samples; --i) {
            out[r * row_bytes + i] =
                static_cast<uint8_t>(raw[r * row_bytes + i] - raw[r * row_bytes + i - samples]);
        }
    }
    return out;
}

// ---- pixel cases ----------------------------------------------------------------------------

struct PixelCase {
    const char* name;
    std::function<Bytes()> file;
    std::string want;  // Pixels() of the result; empty when the read must abort
};

// An RGB 2 x 2 picture: red, green / blue, white.
const Bytes kRgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
const char* kRgbText = "ff0000 00ff00/0000ff ffffff";

// A 2 x 2 RGB image of 8 bits per sample (photometric 2) in one strip. The Predictor tag is
// written only when it is not 1.
Bytes RgbFile(uint32_t compression, const Bytes& strip, uint32_t predictor = 1, bool big = false) {
    TiffBuilder b(big);
    b.Image(2, 2, 8, 3, 2, compression).Data({strip});
    if (predictor != 1) {
        b.Add(317, kShort, {predictor});
    }
    return b.Build();
}

const PixelCase kPixelCases[] = {
    {"grey min-is-black",
     [] {
         return TiffBuilder().Image(3, 1, 8, 1, 1).Data({{0, 128, 255}}).Build();
     },
     "000000 808080 ffffff"},
    {"grey min-is-white",
     [] {
         // Min-is-white inverts each sample: 128 becomes 255 - 128 = 127 (0x7f).
         return TiffBuilder().Image(3, 1, 8, 1, 0).Data({{0, 128, 255}}).Build();
     },
     "ffffff 7f7f7f 000000"},
    {"1-bit 12 pixels wide uses 2 bytes a row",
     [] {
         // Rows use (12 + 7) / 8 = 2 bytes. Row 0 is 0xF0 0x10, bits 1111 0000 0001, and under
         // min-is-white a 1 is black. That gives "####.......#", and the last 4 bits of each
         // second byte are padding.
         return TiffBuilder().Image(12, 2, 1, 1, 0).Data({{0xF0, 0x10, 0x0F, 0x80}}).Build();
     },
     "####.......#/....#####..."},
    {"1-bit min-is-black", [] { return TiffBuilder().Image(4, 1, 1, 1, 1).Data({{0xA0}}).Build(); },
     ".#.#"},
    {"1-bit without photometric is min-is-white",
     [] { return TiffBuilder().Image(4, 1, 1, 1, 0).Remove(262).Data({{0xA0}}).Build(); }, "#.#."},
    {"4-bit grey 3 pixels wide uses 2 bytes a row, spread to 0..255",
     [] {
         // Three 4-bit pixels take 12 bits, so each row uses 2 bytes. Row 0 has the nibbles 0, F,
         // 8 (plus a pad nibble), and each is multiplied by 17, so 8 becomes 0x88.
         return TiffBuilder().Image(3, 2, 4, 1, 1).Data({{0x0F, 0x80, 0x12, 0x30}}).Build();
     },
     "000000 ffffff 888888/111111 222222 333333"},
    {"2-bit grey", [] { return TiffBuilder().Image(4, 1, 2, 1, 1).Data({{0x1B}}).Build(); },
     "000000 555555 aaaaaa ffffff"},
    {"2-bit palette 5 pixels wide uses 2 bytes a row",
     [] {
         // The map holds 3 x 2^2 entries, all reds, then greens, then blues. The bytes 0x1B 0x40
         // give the indexes 0, 1, 2, 3, 1. Entry 3 is all zero, so it prints as black.
         std::vector<uint32_t> map(12, 0);
         map[0] = 0xFFFF;      // red of entry 0
         map[4 + 1] = 0xFFFF;  // green of entry 1
         map[8 + 2] = 0xFFFF;  // blue of entry 2
         return TiffBuilder()
             .Image(5, 1, 2, 1, 3)
             .Add(320, kShort, map)
             .Data({{0x1B, 0x40}})
             .Build();
     },
     "ff0000 00ff00 0000ff 000000 00ff00"},
    {"1-bit palette is unpacked",
     [] {
         // With 1 bit the map has 3 x 2 entries: reds {200, 10}, greens {0, 0}, blues {100, 20}.
         // Since every value is below 256, they appear unscaled as 8-bit values. 0x40 gives the
         // indexes 0, 1, 0, so entry 0 is c8 00 64.
         std::vector<uint32_t> map = {200, 10, 0, 0, 100, 20};  // 8-bit values
         return TiffBuilder().Image(3, 1, 1, 1, 3).Add(320, kShort, map).Data({{0x40}}).Build();
     },
     "c80064 0a0014 c80064"},
    {"palette without a colour map",
     [] {
         // Photometric 3 with no ColorMap tag (320) must abort.
         return TiffBuilder().Image(2, 1, 8, 1, 3).Data({{0, 1}}).Build();
     },
     ""},
    {"RGB", [] { return RgbFile(1, kRgb); }, kRgbText},
    {"RGB big-endian", [] { return RgbFile(1, kRgb, 1, true); }, kRgbText},
    {"RGB LZW", [] { return RgbFile(5, Lzw(kRgb)); }, kRgbText},
    {"RGB LZW predictor 2", [] { return RgbFile(5, Lzw(Differences(kRgb, 6, 3)), 2); }, kRgbText},
    {"RGB Deflate 32946 predictor 2",
     [] { return RgbFile(32946, Deflate(Differences(kRgb, 6, 3)), 2); }, kRgbText},
    {"RGB Deflate 8 (Adobe code)", [] { return RgbFile(8, Deflate(kRgb)); }, kRgbText},
    {"RGB PackBits",
     [] {
         // Code 0x05 copies the next 6 bytes, which is row 0. 0xFF (-1) repeats 0 twice, and 0xFD
         // (-3) repeats 255 four times, so row 1 is 0,0,255 then 255,255,255.
         return RgbFile(32773, {0x05, 255, 0, 0, 0, 255, 0, 0xFF, 0, 0xFD, 255});
     },
     "ff0000 00ff00/0000ff ffffff"},
    {"PackBits run longer than the row is cut there",
     [] {
         // 0xFD asks for four 9s, but a row of 2 bytes ends after two of them. The next row starts
         // at the following code, 0xFF, which repeats 7 twice.
         return TiffBuilder().Image(2, 2, 8, 1, 1, 32773).Data({{0xFD, 9, 0xFF, 7}}).Build();
     },
     "090909 090909/070707 070707"},
    {"inflate error is a failure, not an exception",
     [] {
         // A valid zlib header followed by bytes that cannot inflate. The reader must set the
         // abort flag and raise nothing.
         return RgbFile(32946, {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF});
     },
     ""},
    {"16-bit grey takes the high byte in the file's byte order",
     [] {
         // In a big-endian file the sample 0x1234 keeps its high byte 0x12, and 0xFF00 gives ff.
         return TiffBuilder(true).Image(2, 1, 16, 1, 1).Data({{0x12, 0x34, 0xFF, 0x00}}).Build();
     },
     "121212 ffffff"},
    {"16-bit grey from Look@Molli v1.1 is scaled by 1/16",
     [] {
         // The Software tag (305) set to this string makes the reader divide 16-bit samples by 16.
         // 0x0FFF (little-endian FF 0F) becomes 0xFF, and 0x0010 becomes 1.
         return TiffBuilder()
             .Image(2, 1, 16, 1, 1)
             .Ascii(305, "Look@Molli v1.1 scanner")
             .Data({{0xFF, 0x0F, 0x10, 0x00}})
             .Build();
     },
     "ffffff 010101"},
    {"16-bit RGB with predictor 2 across bytes",
     [] {
         // Two pixels: (0x0100, 0x0200, 0x0300) then (0x0200, 0x0300, 0x0400) differenced.
         const Bytes raw = {0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01};
         // Predictor 2 adds whole 16-bit samples, so each difference of 0x0100 carries into the
         // high byte: 0x0100 + 0x0100 = 0x0200. Only the high bytes are drawn.
         return TiffBuilder()
             .Image(2, 1, 16, 3, 2, 5)
             .Add(317, kShort, {2})
             .Data({Lzw(raw)})
             .Build();
     },
     "010203 020304"},
    {"CMYK",
     [] {
         // CMYK is inverted into RGB. Full cyan gives 00ffff, and K = 128 gives 255 - 128 = 127 on
         // each channel.
         return TiffBuilder().Image(2, 1, 8, 4, 5).Data({{255, 0, 0, 0, 0, 0, 0, 128}}).Build();
     },
     "00ffff 7f7f7f"},
    {"separate planes",
     [] {
         // PlanarConfiguration 2 stores one strip per sample: red {255, 1}, green {0, 2}, blue {0,
         // 3}. The second pixel is therefore 01 02 03.
         return TiffBuilder()
             .Image(2, 1, 8, 3, 2)
             .Add(284, kShort, {2})
             .Data({{255, 1}, {0, 2}, {0, 3}})
             .Build();
     },
     "ff0000 010203"},
    {"several strips, the last one short",
     [] {
         // With RowsPerStrip 2 and a height of 3, the strips hold 2 rows and then 1 row.
         return TiffBuilder()
             .Image(1, 3, 8, 1, 1)
             .Add(278, kShort, {2})
             .Data({{1, 2}, {3}})
             .Build();
     },
     "010101/020202/030303"},
    {"RowsPerStrip 0 means the whole image",
     [] {
         // A RowsPerStrip of 0 is read as the whole height, here one strip of 2 rows.
         return TiffBuilder().Image(1, 2, 8, 1, 1).Add(278, kLong, {0}).Data({{5, 6}}).Build();
     },
     "050505/060606"},
    {"missing byte counts read to the end",
     [] {
         // StripByteCounts is left out, and the strip is still read up to the end of the data.
         return TiffBuilder().Image(2, 1, 8, 1, 1).Data({{7, 8}}, false, false).Build();
     },
     "070707 080808"},
    {"tiles clipped at the right and bottom edges",
     [] {
         // The image is 17 pixels wide, so 16 x 16 tiles make 2 columns and 1 row. Only column 0
         // and row 0 of the second tile fall inside the image, at x = 16.
         Bytes tile(16 * 16, 0);
         Bytes tile2 = tile;
         tile[0] = 10;
         tile2[0] = 20;
         tile2[1] = 30;  // beyond the image width: dropped
         return TiffBuilder()
             .Image(17, 1, 8, 1, 1)
             .Add(322, kShort, {16})
             .Add(323, kShort, {16})
             .Data({tile, tile2}, true)
             .Build();
     },
     "0a0a0a 000000 000000 000000 000000 000000 000000 000000 000000 000000 000000 000000 "
     "000000 000000 000000 000000 141414"},
    {"tile width without tile length",
     [] {
         // TileWidth without TileLength (323) cannot describe the tile grid, so the read aborts.
         return TiffBuilder()
             .Image(2, 1, 8, 1, 1)
             .Add(322, kShort, {16})
             .Data({Bytes(512)}, true)
             .Build();
     },
     ""},
    {"YCbCr 2 x 1 at an odd width stays inside the row",
     [] {
         // With 2 x 1 subsampling, each block holds Y0, Y1, Cb, Cr. A width of 3 needs 2 blocks,
         // and the second block's Y1 (0) lies past the row end and is dropped. Neutral chroma of
         // 128 leaves pure greys.
         return TiffBuilder()
             .Image(3, 1, 8, 3, 6)
             .Add(530, kShort, {2, 1})
             .Data({{100, 200, 128, 128, 50, 0, 128, 128}})
             .Build();
     },
     "646464 c8c8c8 323232"},
    {"CIE L*a*b* white and black",
     [] {
         // L of 255 with a and b at 0 is white, and L of 0 is black.
         return TiffBuilder().Image(2, 1, 8, 3, 8).Data({{255, 0, 0, 0, 0, 0}}).Build();
     },
     "ffffff 000000"},
    {"unsupported compression is reported",
     [] {
         // The same compression code as the LogL case below, but on min-is-black data, which the
         // reader reports as unsupported.
         return TiffBuilder().Image(2, 1, 8, 1, 1, 34676).Data({{1, 2}}).Build();
     },
     ""},
    {"version 43 without the BigTIFF header",
     [] {
         Bytes b = TiffBuilder().Image(1, 1, 8, 1, 1).Data({{1}}).Build();
         // Byte 2 is the low byte of the version in a little-endian file, so this turns 42 into 43
         // while the BigTIFF fields are missing.
         b[2] = 43;
         return b;
     },
     ""},
    {"no byte order mark",
     [] {
         Bytes b = TiffBuilder().Image(1, 1, 8, 1, 1).Data({{1}}).Build();
         // The byte order mark must be "II" or "MM".
         b[0] = 'X';
         return b;
     },
     ""},
    {"width 0", [] { return TiffBuilder().Image(0, 1, 8, 1, 1).Data({{1}}).Build(); }, ""},
    // Other sample sizes and formats go through 16-bit intensities (v x 65535 / max), then
    // the high byte of their division by 257.
    {"12-bit grey packed across bytes",
     [] {
         // Three 12-bit samples take 36 bits, so the row needs 5 bytes: 0x000, 0xFFF, 0x800. Then
         // 0x800 x 65535 / 4095 is about 32775, and divided by 257 that gives 127 (7f).
         return TiffBuilder().Image(3, 1, 12, 1, 1).Data({{0x00, 0x0F, 0xFF, 0x80, 0x00}}).Build();
     },
     "000000 ffffff 7f7f7f"},
    {"10-bit min-is-white",
     [] {
         // Two 10-bit samples take 20 bits in 3 bytes: 0 and 1023. Min-is-white inverts them to ff
         // and 00.
         return TiffBuilder().Image(2, 1, 10, 1, 0).Data({{0x00, 0x3F, 0xF0}}).Build();
     },
     "ffffff 000000"},
    {"32-bit RGB big-endian",
     [] {
         // Big-endian samples R = 0xFFFFFFFF, G = 0x80000000 and B = 0. G is about half of 65535,
         // which gives 7f.
         return TiffBuilder(true)
             .Image(1, 1, 32, 3, 2)
             .Data({{0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}})
             .Build();
     },
     "ff7f00"},
    {"signed 16-bit grey is offset to unsigned",
     [] {
         // SampleFormat 2 adds 32768. The value -32768 (0x8000) becomes 0, 0 becomes 32768 (7f
         // after division by 257), and 32767 becomes 65535.
         return TiffBuilder()
             .Image(3, 1, 16, 1, 1)
             .Add(339, kShort, {2})
             .Data({{0x00, 0x80, 0x00, 0x00, 0xFF, 0x7F}})
             .Build();
     },
     "000000 7f7f7f ffffff"},
    {"32-bit float grey over 0..1, clipped",
     [] {
         // Little-endian floats 0.0, 0.5, 2.0 and -1.0. Values outside 0..1 are clipped, so 2.0
         // draws as ff and -1.0 as 00.
         return TiffBuilder()
             .Image(4, 1, 32, 1, 1)
             .Add(339, kShort, {3})
             .Data({{0, 0, 0, 0, 0, 0, 0, 0x3F, 0, 0, 0, 0x40, 0, 0, 0x80, 0xBF}})
             .Build();
     },
     "000000 7f7f7f ffffff 000000"},
    {"32-bit float over SMinSampleValue..SMaxSampleValue",
     [] {
         // SMinSampleValue 0 and SMaxSampleValue 100 set the range, so 50 maps to 0.5 (7f) and 100
         // to ff.
         return TiffBuilder()
             .Image(2, 1, 32, 1, 1)
             .Add(339, kShort, {3})
             .Add(340, kShort, {0})
             .Add(341, kShort, {100})
             .Data({{0, 0, 0x48, 0x42, 0, 0, 0xC8, 0x42}})  // 50, 100
             .Build();
     },
     "7f7f7f ffffff"},
    {"16-bit half float",
     [] {
         return TiffBuilder()
             .Image(2, 1, 16, 1, 1)
             .Add(339, kShort, {3})
             .Data({{0x00, 0x3C, 0x00, 0x38}})  // 1.0, 0.5
             .Build();
     },
     "ffffff 7f7f7f"},
    {"24-bit float",
     [] {
         // A 24-bit float sample takes 3 bytes, stored little-endian here.
         return TiffBuilder()
             .Image(2, 1, 24, 1, 1)
             .Add(339, kShort, {3})
             .Data({{0x00, 0x00, 0x3F, 0x00, 0x00, 0x3E}})  // 1.0, 0.5
             .Build();
     },
     "ffffff 7f7f7f"},
    {"64-bit float with predictor 2, big-endian LZW",
     [] {
         // Predictor 2 on 64-bit floats adds whole big-endian words. The first sample is 0.25
         // (0x3FD0...), which draws as 0x3f. Adding 0x0020... gives 0x3FF0..., which is 1.0.
         return TiffBuilder(true)
             .Image(2, 1, 64, 1, 1, 5)
             .Add(339, kShort, {3})
             .Add(317, kShort, {2})
             .Data({Lzw({0x3F, 0xD0, 0, 0, 0, 0, 0, 0, 0x00, 0x20, 0, 0, 0, 0, 0, 0})})
             .Build();  // 0.25, then 1.0 as a difference of the bit patterns
     },
     "3f3f3f ffffff"},
    {"32-bit float with the floating-point predictor, Deflate",
     [] {
         // 1.0 and 0.5: bytes 3F 80 00 00 and 3F 00 00 00 as planes, then differenced.
         return TiffBuilder()
             .Image(2, 1, 32, 1, 1, 32946)
             .Add(339, kShort, {3})
             .Add(317, kShort, {3})
             .Data({Deflate({0x3F, 0x00, 0x41, 0x80, 0x00, 0x00, 0x00, 0x00})})
             .Build();
     },
     "ffffff 7f7f7f"},
    // LogL luminance 2^((0x3E00 + 0.5) / 256 - 64), about 0.25, is drawn at 256 x its square
    // root; the high bytes come as two literals, the low bytes as a run of two.
    {"SGILOG LogL, literal and run planes",
     [] {
         // The strip holds the bytes of each pixel as separate runs. Code 2 copies the next two
         // bytes as they are, and code 128 repeats the following byte twice. The pixels become
         // 0x3E00 and 0x0000, and the second draws black.
         return TiffBuilder()
             .Image(2, 1, 16, 1, 32844, 34676)
             .Data({{2, 0x3E, 0x00, 128, 0x00}})
             .Build();
     },
     "808080 000000"},
    {"24-bit LogLuv is reported",
     [] {
         // LogLuv with 3 samples and compression 34677 must abort.
         return TiffBuilder().Image(1, 1, 16, 3, 32845, 34677).Data({{0, 0, 0}}).Build();
     },
     ""},
    {"LogLuv without SGILOG compression",
     [] {
         // Photometric 32845 with compression 1 must abort.
         return TiffBuilder().Image(1, 1, 16, 3, 32845).Data({{0, 0, 0, 0, 0, 0}}).Build();
     },
     ""},
    {"damaged LZMA strip",
     [] {
         return TiffBuilder().Image(2, 1, 8, 1, 1, 34925).Data({{1, 2, 3, 4}}).Build();
     },
     ""},
    {"damaged Zstandard strip",
     [] {
         return TiffBuilder().Image(2, 1, 8, 1, 1, 50000).Data({{1, 2, 3, 4}}).Build();
     },
     ""},
    {"WebP strip that is not WebP",
     [] {
         return TiffBuilder().Image(2, 1, 8, 3, 2, 50001).Data({{1, 2, 3, 4}}).Build();
     },
     ""},
    {"FillOrder 2 reverses the bits of 4-bit grey",
     [] { return TiffBuilder().Image(2, 1, 4, 1, 1).Add(266, kShort, {2}).Data({{0x80}}).Build(); },
     "000000 111111"},
    {"floating-point samples of 8 bits",
     [] { return TiffBuilder().Image(1, 1, 8, 1, 1).Add(339, kShort, {3}).Data({{0}}).Build(); },
     ""},
};

// An empty `want` only checks that the read aborted. The pixels decoded so far are printed to show
// what was drawn.
TEST(TiffReader, PixelCases) {
    for (const PixelCase& c : kPixelCases) {
        SCOPED_TRACE(c.name);
        auto r = Read(c.file());
        if (c.want.empty()) {
            EXPECT_TRUE(r->aborted) << "have " << Pixels(r->image);
            continue;
        }
        EXPECT_FALSE(r->aborted);
        EXPECT_EQ(Pixels(r->image), c.want);
    }
}

// A BigTIFF file of one-row grey pages, 8 bits, with `pixels` samples each: header, the strips,
// then the directories with 8-byte counts, value fields and next offsets; the strip offsets and
// byte counts are LONG8.
Bytes BigTiff(const std::vector<Bytes>& pages, bool big_endian) {
    // The BigTIFF header is the byte order mark, 43, an offset size of 8, a reserved 0, and the
    // first directory offset at byte 8. The strips follow. Each directory has an 8-byte count and
    // 20-byte entries (tag, type, 8-byte count, 8-byte value), then an 8-byte next offset.
    Bytes out;
    const auto put = [&](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            const int shift = 8 * (big_endian ? bytes - 1 - i : i);
            out.push_back(static_cast<uint8_t>(v >> shift));
        }
    };
    out = {static_cast<uint8_t>(big_endian ? 'M' : 'I'),
           static_cast<uint8_t>(big_endian ? 'M' : 'I')};
    put(43, 2);
    put(8, 2);
    put(0, 2);
    put(0, 8);  // first directory, patched below
    std::vector<uint64_t> strips;
    for (const Bytes& page : pages) {
        strips.push_back(out.size());
        out.insert(out.end(), page.begin(), page.end());
    }
    // The position of the 8-byte field that takes the next directory's offset. It starts at the
    // header's field and then moves to the end of each directory.
    size_t link = 8;
    for (size_t p = 0; p < pages.size(); ++p) {
        const uint64_t here = out.size();
        for (int i = 0; i < 8; ++i) {
            out[link + static_cast<size_t>(i)] =
                static_cast<uint8_t>(here >> (8 * (big_endian ? 7 - i : i)));
        }
        // Each row is tag, type and value. Type 3 is SHORT and type 16 is the 8-byte LONG8 used
        // for the strip offset and byte count.
        const uint64_t fields[][3] = {{256, 3, pages[p].size()},
                                      {257, 3, 1},
                                      {258, 3, 8},
                                      {262, 3, 1},
                                      {273, 16, strips[p]},
                                      {277, 3, 1},
                                      {279, 16, pages[p].size()}};
        put(std::size(fields), 8);
        for (const auto& f : fields) {
            put(f[0], 2);
            put(f[1], 2);
            put(1, 8);
            // A SHORT value sits at the start of the 8-byte value field, and 6 zero bytes fill the
            // rest.
            if (f[1] == 3) {
                put(f[2], 2);
                put(0, 6);
            } else {
                put(f[2], 8);
            }
        }
        link = out.size();
        put(0, 8);
    }
    return out;
}

TEST(TiffReader, BigTiffPagesInBothByteOrders) {
    for (const bool big_endian : {false, true}) {
        SCOPED_TRACE(big_endian ? "big-endian" : "little-endian");
        // Both pages are one row of 8-bit grey. Page 1 (3 pixels) is read first, to show that the
        // second directory is reached through the 8-byte links.
        const Bytes file = BigTiff({{0x10, 0x20}, {0x30, 0x40, 0x50}}, big_endian);
        TMemoryStream stream(file);
        EXPECT_TRUE(IsTiffStream(stream));
        auto r = Read(file, 1);
        EXPECT_FALSE(r->aborted);
        EXPECT_EQ(r->pages, 2);
        EXPECT_EQ(Pixels(r->image), "303030 404040 505050");
        EXPECT_EQ(Pixels(Read(file, 0)->image), "101010 202020");
    }
}

// Each first strip lacks the fourth byte of its two rows. That byte is drawn as 0 (000000), the
// strip after it still decodes, and the status names the truncation.
TEST(TiffReader, ShortStripsKeepDecodedRowsAndReportTheTruncation) {
    // The rows a strip holds are decoded, the rest is filled (never read past the strip), the
    // following strips still decode, and the picture is reported truncated, for every coding.
    struct Case {
        const char* name;
        uint32_t compression;
        Bytes first_strip;  // 3 of the 4 bytes the first two rows need
    } cases[] = {
        {"uncompressed", 1, {9, 9, 9}},
        {"PackBits", 32773, {1, 9, 9, 0, 9}},
        {"Deflate", 8, Deflate({9, 9, 9})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes second = c.compression == 1       ? Bytes{7, 7}
                             : c.compression == 32773 ? Bytes{1, 7, 7}
                                                      : Deflate({7, 7});
        auto r = Read(TiffBuilder()
                          .Image(2, 3, 8, 1, 1, c.compression)
                          .Add(278, kShort, {2})
                          .Data({c.first_strip, second})
                          .Build());
        EXPECT_TRUE(r->aborted);
        EXPECT_EQ(r->status.kind, ReadError::kTruncated);
        EXPECT_EQ(Pixels(r->image), "090909 090909/090909 000000/070707 070707");
    }
}

// ---- CCITT -----------------------------------------------------------------------------------

Bytes G4Strip(const std::vector<Bytes>& rows, int width, int fill_order) {
    // Encodes each row in the given fill order. The final call, with no data and width 0, closes
    // the encoding in the shared state.
    TMemoryStream out;
    CcittEncoderState state;
    uint8_t failed = 0;
    for (const Bytes& row : rows) {
        EncodeG4Row(row, width, out, fill_order, failed, state);
    }
    EncodeG4Row({}, 0, out, fill_order, failed, state);
    return out.Bytes();
}

// Every encoded 1 bit is black. Under min-is-white (0) the reader draws those pixels as "#", and
// under min-is-black (1) the drawing is inverted, so the swap makes both photometrics compare
// against one string.
TEST(TiffReader, Group4BothFillOrdersAndPhotometrics) {
    // Encoder rows: 1 bits are black.
    const std::vector<Bytes> rows = {{0xF0, 0x00}, {0x0F, 0xFF}, {0x00, 0x01}};
    const std::string want = "####............/....############/...............#";
    for (int fill : {1, 2}) {
        for (int photometric : {0, 1}) {
            SCOPED_TRACE("fill order " + std::to_string(fill) + ", photometric " +
                         std::to_string(photometric));
            TiffBuilder b;
            // Compression 4 is Group 4, and FillOrder (266) must match the order the strip was
            // encoded in.
            b.Image(16, 3, 1, 1, static_cast<uint32_t>(photometric), 4)
                .Add(266, kShort, {static_cast<uint32_t>(fill)})
                .Data({G4Strip(rows, 16, fill)});
            auto r = Read(b.Build());
            ASSERT_FALSE(r->aborted);
            std::string have = Pixels(r->image);
            if (photometric == 1) {
                // Min-is-black: the coded black runs are the white pixels.
                std::replace(have.begin(), have.end(), '#', '*');
                std::replace(have.begin(), have.end(), '.', '#');
                std::replace(have.begin(), have.end(), '*', '.');
            }
            EXPECT_EQ(have, want);
            EXPECT_EQ(r->params->TiffCompression, 4);
        }
    }
}

// Fax coding spends as little as one bit on a blank row: a blank A0 page at 600 dpi is 28,087
// rows in about 3.5 KB, far more pixels a byte than any other coding reaches. Such a page loads;
// a fax file claiming more rows than its bytes could code is refused.
TEST(TiffReader, FaxDataMustBackTheRowsNotTheArea) {
    // A row takes (19866 + 7) / 8 = 2484 bytes. That is 2483 whole bytes of pixels and 2 pixels in
    // the last byte, which is why the check masks 0xC0.
    constexpr int kWidth = 19866;
    constexpr int kHeight = 28087;
    const Bytes blank_row((kWidth + 7) / 8, 0);
    TMemoryStream strip;
    CcittEncoderState state;
    uint8_t failed = 0;
    for (int y = 0; y < kHeight; ++y) {
        EncodeG4Row(blank_row, kWidth, strip, 1, failed, state);
    }
    EncodeG4Row({}, 0, strip, 1, failed, state);
    // The whole page must fit in under 4000 bytes. That is about 558 million pixels from a few KB,
    // which the reader must still accept.
    ASSERT_LT(strip.Bytes().size(), 4000u);
    auto page =
        Read(TiffBuilder().Image(kWidth, kHeight, 1, 1, 0, 4).Data({strip.Bytes()}).Build());
    ASSERT_FALSE(page->aborted);
    ASSERT_EQ(page->image.Width(), kWidth);
    ASSERT_EQ(page->image.Height(), kHeight);
    ASSERT_EQ(page->image.PixelFormat(), pf1g);
    // Every pixel white (1 bits): whole bytes, then the last byte's two pixels.
    int64_t rows_with_black = 0;
    for (int y = 0; y < kHeight; ++y) {
        const uint8_t* row = page->image.Scanline(y);
        const bool white =
            std::all_of(row, row + kWidth / 8, [](uint8_t b) { return b == 0xFF; }) &&
            (row[kWidth / 8] & 0xC0) == 0xC0;
        rows_with_black += white ? 0 : 1;
    }
    EXPECT_EQ(rows_with_black, 0);

    // 200,000 one-pixel rows from a strip of 1,000 bytes: few pixels, but more rows than the
    // whole file has bits.
    auto claim = Read(TiffBuilder().Image(1, 200000, 1, 1, 0, 4).Data({Bytes(1000, 0xFF)}).Build());
    EXPECT_TRUE(claim->aborted);
    EXPECT_TRUE(claim->image.IsEmpty());
}

// ---- pages, directories, record fields -------------------------------------------------------

Bytes ThreePages() {
    // Three 1 x 1 grey pages with the values 10, 20 and 30, so the first byte of a page shows
    // which page was read.
    TiffBuilder b;
    for (uint8_t i = 0; i < 3; ++i) {
        if (i > 0) {
            b.NewPage();
        }
        b.Image(1, 1, 8, 1, 1).Data({{static_cast<uint8_t>(10 * (i + 1))}});
    }
    return b.Build();
}

TEST(TiffReader, PagesAreCountedAndChosenByIndex) {
    const Bytes file = ThreePages();
    for (int page = 0; page < 3; ++page) {
        auto r = Read(file, page);
        EXPECT_FALSE(r->aborted);
        EXPECT_EQ(r->pages, 3);
        EXPECT_EQ(r->params->ImageCount(), 3);
        EXPECT_EQ(r->image.Scanline(0)[0], 10 * (page + 1));
    }
    // A page index equal to the number of pages fails but still reports the count.
    auto past = Read(file, 3);
    EXPECT_TRUE(past->aborted);
    EXPECT_EQ(past->pages, 3);
    TMemoryStream stream(file);
    EXPECT_EQ(CountTiffPages(stream), 3);

    // The chain walked by one read serves the next reads of the same data, in any order.
    std::vector<uint64_t> chain;
    TiffReadOptions kept;
    kept.chain = &chain;
    EXPECT_EQ(Read(file, 2, kept)->image.Scanline(0)[0], 30);
    ASSERT_EQ(chain.size(), 3u);
    for (int page : {0, 1, 2}) {
        auto r = Read(file, page, kept);
        EXPECT_FALSE(r->aborted);
        EXPECT_EQ(r->pages, 3);
        EXPECT_EQ(r->image.Scanline(0)[0], 10 * (page + 1));
    }
    EXPECT_TRUE(Read(file, 3, kept)->aborted);
}

TEST(TiffReader, DirectoryLoopsEnd) {
    Bytes file = ThreePages();
    // Find the third directory's next-offset field and point it back at the first (a cycle),
    // then at itself.
    const uint32_t first = file[4] | (file[5] << 8);
    uint32_t offset = first;
    std::vector<uint32_t> dirs;
    while (offset != 0) {
        dirs.push_back(offset);
        const uint16_t n = static_cast<uint16_t>(file[offset] | (file[offset + 1] << 8));
        const size_t link = offset + 2 + 12u * n;
        offset = file[link] | (file[link + 1] << 8) | (file[link + 2] << 16);
        // The last link is found when it reads 0. It is then pointed back at the first directory,
        // whose offset fits in the two bytes patched.
        if (offset == 0) {
            file[link] = static_cast<uint8_t>(first);
            file[link + 1] = static_cast<uint8_t>(first >> 8);
        }
    }
    ASSERT_EQ(dirs.size(), 3u);
    TMemoryStream cycle(file);
    // A chain that loops back is counted once per distinct directory: 3, not an endless walk.
    EXPECT_EQ(CountTiffPages(cycle), 3);

    // A one-page file whose next link points at its own directory. The read must succeed and count
    // 1 page.
    Bytes self = TiffBuilder().Image(1, 1, 8, 1, 1).Data({{1}}).Build();
    const uint32_t d = self[4] | (self[5] << 8);
    const size_t link = d + 2 + 12u * (self[d] | (self[d + 1] << 8));
    self[link] = static_cast<uint8_t>(d);
    self[link + 1] = static_cast<uint8_t>(d >> 8);
    auto r = Read(self);
    EXPECT_FALSE(r->aborted);
    EXPECT_EQ(r->pages, 1);
}

TEST(TiffReader, ResolutionAndTiffFields) {
    struct Case {
        std::vector<uint32_t> x, y;
        uint32_t unit;
        int want_x, want_y;
    } cases[] = {
        {{300, 1}, {300, 1}, 3, 762, 762},  // centimetres
        {{600, 2}, {200, 1}, 2, 300, 200},
        {{0, 1}, {0, 0}, 2, 300, 300},    // none given: the default
        {{145, 2}, {147, 2}, 2, 72, 74},  // 72.5 rounds to even, 73.5 too
    };
    for (const Case& c : cases) {
        TiffBuilder b;
        b.Image(1, 1, 8, 1, 1).Data({{1}}).Add(296, kShort, {c.unit});
        b.Add(282, kRational, c.x).Add(283, kRational, c.y);
        auto r = Read(b.Build());
        EXPECT_EQ(r->params->DpiX(), c.want_x);
        EXPECT_EQ(r->params->DpiY(), c.want_y);
    }
    auto plain = Read(TiffBuilder()
                          .Image(1, 1, 8, 1, 1)
                          .Data({{1}})
                          .Ascii(269, "doc")
                          .Ascii(285, "page name")
                          .Add(297, kShort, {2, 5})
                          .Add(274, kShort, {6})
                          .Build());
    // Without resolution tags the default is 300.
    EXPECT_EQ(plain->params->DpiX(), 300);
    EXPECT_EQ(plain->params->TiffDocumentName, "doc");
    EXPECT_EQ(plain->params->TiffPageName, "page name");
    // PageNumber (297) holds the page number and then the total count.
    EXPECT_EQ(plain->params->TiffPageNumber, 2);
    EXPECT_EQ(plain->params->TiffPageCount, 5);
    // The Orientation tag (274) fills both the TIFF and the EXIF orientation.
    EXPECT_EQ(plain->params->TiffOrientation(), 6);
    EXPECT_EQ(plain->params->ExifOrientation(), 6);
}

TEST(TiffReader, AlphaFromExtraSamples) {
    // Two RGBA pixels: red with alpha 128, and blue with alpha 0.
    const Bytes rgba = {255, 0, 0, 128, 0, 0, 255, 0};
    const auto file = [&](std::vector<uint32_t> extra) {
        TiffBuilder b;
        b.Image(2, 1, 8, 4, 2).Data({rgba});
        if (!extra.empty()) {
            b.Add(338, kShort, extra);
        }
        return b.Build();
    };
    // ExtraSamples 2 is unassociated alpha, so the fourth sample goes to the mask unchanged and
    // the colours stay as stored.
    auto unassociated = Read(file({2}));
    ASSERT_TRUE(unassociated->mask);
    EXPECT_EQ(unassociated->mask->GetValue(0, 0), 128);
    EXPECT_EQ(unassociated->mask->GetValue(1, 0), 0);
    EXPECT_EQ(Pixels(unassociated->image), "ff0000 0000ff");

    // Associated alpha: colour stored multiplied by alpha comes back plain.
    auto associated = Read(
        TiffBuilder().Image(1, 1, 8, 4, 2).Add(338, kShort, {1}).Data({{64, 32, 0, 128}}).Build());
    EXPECT_EQ(Pixels(associated->image), "7f3f00");

    TiffReadOptions no_mask;
    no_mask.no_alpha_mask = true;
    EXPECT_FALSE(Read(file({2}), 0, no_mask)->mask);
    // "Unspecified data" is not alpha.
    EXPECT_FALSE(Read(file({0}))->mask);
    // Grey plus alpha.
    auto grey = Read(TiffBuilder().Image(1, 1, 8, 2, 1).Data({{200, 10}}).Build());
    ASSERT_TRUE(grey->mask);
    EXPECT_EQ(grey->mask->GetValue(0, 0), 10);
}

TEST(TiffReader, OrientationTurnsTheImageWhenAsked) {
    // 2 x 1: black, white; orientation 6 (rotate 90 clockwise) gives 1 x 2.
    const Bytes file =
        TiffBuilder().Image(2, 1, 8, 1, 1).Add(274, kShort, {6}).Data({{0, 255}}).Build();
    auto as_stored = Read(file);
    EXPECT_EQ(Pixels(as_stored->image), "000000 ffffff");
    // Only with TiffAutoOrientation set does orientation 6 turn the 2 x 1 image into 1 x 2.
    // Without it, the pixels stay as stored.
    auto turned = Read(file, 0, {}, [](TIOParams& p) { p.TiffAutoOrientation = true; });
    EXPECT_EQ(Pixels(turned->image), "000000/ffffff");
    auto mirrored =
        Read(TiffBuilder().Image(2, 1, 8, 1, 1).Add(274, kShort, {2}).Data({{0, 255}}).Build(), 0,
             {}, [](TIOParams& p) { p.TiffAutoOrientation = true; });
    // Orientation 2 mirrors the row horizontally.
    EXPECT_EQ(Pixels(mirrored->image), "ffffff 000000");
}

TEST(TiffReader, NativePixelFormats) {
    const auto native = [](TIOParams& p) { p.NativePixelFormat = true; };
    // With NativePixelFormat, 8-bit grey stays pf8g. Min-is-white is inverted in the stored
    // values, so 0 and 255 become ff and 00.
    auto grey = Read(TiffBuilder().Image(2, 1, 8, 1, 0).Data({{0, 255}}).Build(), 0, {}, native);
    EXPECT_EQ(grey->image.PixelFormat(), pf8g);
    EXPECT_EQ(Pixels(grey->image), "ff 00");
    // 768 entries give 3 x 256. map[1] is the red of entry 1, which Bgr24 lists last as {0, 0,
    // 255}.
    std::vector<uint32_t> map(768, 0);
    map[1] = 0xFFFF;
    auto palette =
        Read(TiffBuilder().Image(2, 1, 8, 1, 3).Add(320, kShort, map).Data({{1, 0}}).Build(), 0, {},
             native);
    EXPECT_EQ(palette->image.PixelFormat(), pf8p);
    Bgr24 c;
    palette->image.PaletteColor(1, c);
    EXPECT_EQ(c, (Bgr24{0, 0, 255}));
    EXPECT_EQ(palette->params->ColorMapCount, 256);
    auto grey16 =
        Read(TiffBuilder().Image(1, 1, 16, 1, 1).Data({{0x34, 0x12}}).Build(), 0, {}, native);
    EXPECT_EQ(grey16->image.PixelFormat(), pf16g);
    EXPECT_EQ(grey16->image.GetPixel16(0, 0), 0x1234);
}

TEST(TiffReader, ThumbnailModeAndParamsOnly) {
    TiffReadOptions thumbnail;
    thumbnail.thumbnail_mode = true;
    // In thumbnail mode 400 pixels is the largest size allowed: a width of 401 aborts and 400
    // reads.
    EXPECT_TRUE(Read(TiffBuilder().Image(401, 1, 8, 1, 1).Data({Bytes(401)}).Build(), 0, thumbnail)
                    ->aborted);
    EXPECT_FALSE(Read(TiffBuilder().Image(400, 1, 8, 1, 1).Data({Bytes(400)}).Build(), 0, thumbnail)
                     ->aborted);

    TiffReadOptions params_only;
    params_only.params_only = true;
    // 105 bytes is 5 x 7 x 3. The record gets size and samples from the tags, and the bitmap stays
    // empty.
    auto r = Read(TiffBuilder().Image(5, 7, 8, 3, 2).Data({Bytes(105)}).Build(), 0, params_only);
    EXPECT_FALSE(r->aborted);
    EXPECT_TRUE(r->image.IsEmpty());
    EXPECT_EQ(r->params->Width, 5);
    EXPECT_EQ(r->params->Height, 7);
    EXPECT_EQ(r->params->SamplesPerPixel, 3);
}

TEST(TiffReader, HugeClaimsAreRefusedBeforeAllocating) {
    // A few bytes claiming a 2^20 x 2^20 picture.
    auto r = Read(TiffBuilder().Image(1u << 20, 1u << 20, 8, 3, 2, 5).Data({{0x80}}).Build());
    EXPECT_TRUE(r->aborted);
    EXPECT_TRUE(r->image.IsEmpty());
    // A tile grid far larger than the picture.
    auto tiles = Read(TiffBuilder()
                          .Image(2, 2, 8, 1, 1)
                          .Add(322, kLong, {1u << 20})
                          .Add(323, kLong, {1u << 20})
                          .Data({{1}}, true)
                          .Build());
    EXPECT_TRUE(tiles->aborted);
    // One tile within the pixel cap but far larger than its 2 x 2 picture (16384 x 16384 grey,
    // 256 MiB a tile): refused by size, not allocated. (The kept fuzz input of fuzz/crashes/tiff
    // holds a strip of many samples a pixel, refused by the sample cap.)
    auto tile = Read(TiffBuilder()
                         .Image(2, 2, 8, 1, 1)
                         .Add(322, kLong, {16384})
                         .Add(323, kLong, {16384})
                         .Data({{1}}, true)
                         .Build());
    EXPECT_TRUE(tile->aborted);
    EXPECT_EQ(tile->status.kind, ReadError::kBadData);
}

// ---- EXIF -----------------------------------------------------------------------------------

TEST(TiffReader, ExifGpsAndXpFields) {
    // Image directory with pointers to an EXIF and a GPS directory written as pages would be:
    // the builder cannot link sub-directories, so they are built as later pages and the
    // pointers patched to their offsets.
    TiffBuilder b(true);
    // The IFD pointers (34665 for EXIF, 34853 for GPS) start as 0 and are patched once the
    // directory offsets are known.
    b.Image(1, 1, 8, 1, 1).Data({{1}});
    b.Ascii(271, "Maker").Ascii(272, "Model X").Ascii(306, "2020:01:02 03:04:05");
    // XPTitle (40091) is UTF-16LE with a NUL terminator. Here "Ti" takes 6 bytes and fits inline.
    b.Text(40091, kByte, {'T', 0, 'i', 0, 0, 0});
    b.Add(34665, kLong, {0}).Add(34853, kLong, {0});
    b.NewPage();  // EXIF directory
    b.Ascii(36867, "2019:12:31 23:59:59");
    b.Add(33434, kRational, {1, 250}).Add(37385, kShort, {16}).Add(34855, kShort, {100, 200});
    b.Text(36864, kUndef, {'0', '2', '3', '0'});
    b.Text(37510, kUndef, {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'h', 'i'});
    b.NewPage();  // GPS directory
    // Latitude 51°, 30', 1234/100 = 12.34"; altitude 100/2 = 50.
    b.Ascii(1, "N").Add(2, kRational, {51, 1, 30, 1, 1234, 100}).Add(6, kRational, {100, 2});
    Bytes file = b.Build();
    // Directory offsets: follow the chain, then cut it after the first and patch the pointers.
    const auto u32 = [&](size_t at) {
        return (uint32_t{file[at]} << 24) | (uint32_t{file[at + 1]} << 16) |
               (uint32_t{file[at + 2]} << 8) | file[at + 3];
    };
    const auto u16 = [&](size_t at) { return (file[at] << 8) | file[at + 1]; };
    std::vector<uint32_t> dirs;
    // Follows the big-endian next links from the header to collect the three directory offsets.
    for (uint32_t d = u32(4); d != 0; d = u32(d + 2 + 12u * u16(d))) {
        dirs.push_back(d);
    }
    ASSERT_EQ(dirs.size(), 3u);
    // Zeroing the first directory's link leaves a single page. The EXIF and GPS directories are
    // then reached only through their pointers.
    const size_t link = dirs[0] + 2 + 12u * u16(dirs[0]);
    std::fill(file.begin() + static_cast<ptrdiff_t>(link),
              file.begin() + static_cast<ptrdiff_t>(link) + 4, 0);
    // Writes the EXIF and GPS directory offsets big-endian into the value fields of their pointer
    // entries.
    for (uint16_t i = 0; i < u16(dirs[0]); ++i) {
        const size_t e = dirs[0] + 2 + 12u * i;
        const uint16_t tag = static_cast<uint16_t>(u16(e));
        if (tag == 34665 || tag == 34853) {
            const uint32_t target = tag == 34665 ? dirs[1] : dirs[2];
            for (int k = 0; k < 4; ++k) {
                file[e + 8 + static_cast<size_t>(k)] = static_cast<uint8_t>(target >> (24 - 8 * k));
            }
        }
    }
    auto r = Read(file);
    ASSERT_FALSE(r->aborted);
    EXPECT_EQ(r->pages, 1);
    const TIOParams& p = *r->params;
    EXPECT_TRUE(p.HasExif);
    EXPECT_EQ(p.ExifMake, "Maker");
    EXPECT_EQ(p.ExifModel, "Model X");
    EXPECT_EQ(p.ExifDateTime, "2020:01:02 03:04:05");
    EXPECT_EQ(p.ExifDateTimeOriginal, "2019:12:31 23:59:59");
    EXPECT_DOUBLE_EQ(p.ExifExposureTime, 1.0 / 250);
    EXPECT_EQ(p.ExifFlash, 16);
    EXPECT_EQ(p.ExifISOSpeedRatings[0], 100);
    EXPECT_EQ(p.ExifISOSpeedRatings[1], 200);
    EXPECT_EQ(p.ExifExifVersion, "0230");
    // The UserComment's first 8 bytes are its character code, and the text follows them.
    EXPECT_EQ(p.ExifUserCommentCode, std::string("ASCII\0\0\0", 8));
    EXPECT_EQ(p.ExifUserComment, "hi");
    EXPECT_EQ(p.ExifWhiteBalance, 0);  // absent: 0, not the reset default
    EXPECT_EQ(p.XpTitle, u"Ti");
    EXPECT_EQ(p.GpsLatitudeRef, "N");
    EXPECT_DOUBLE_EQ(p.GpsLatitude[0], 51.0);
    EXPECT_DOUBLE_EQ(p.GpsLatitude[2], 12.34);
    EXPECT_DOUBLE_EQ(p.GpsAltitude, 50.0);
}

// Old-style JPEG given as separate table tags: a baseline JPEG cut into its quantisation and
// Huffman tables and its entropy-coded data, stored as a one-strip TIFF, decodes to the same
// pixels as the JPEG itself.
TEST(TiffReader, OldJpegFromSeparateTablesMatchesTheWholeStream) {
    TVxBitmap picture(16, 8, pf24RGB);
    for (int32_t y = 0; y < 8; ++y) {
        uint8_t* row = picture.Scanline(y);
        for (int32_t x = 0; x < 16; ++x) {
            row[3 * x] = static_cast<uint8_t>(255 - 12 * x);
            row[3 * x + 1] = static_cast<uint8_t>(30 * y);
            row[3 * x + 2] = static_cast<uint8_t>(16 * x);
        }
    }
    TIOParams writer;
    bool write_failed = false;
    ProgressRec write_progress(write_failed);
    TMemoryStream encoded;
    WriteJpegStream(encoded, picture, writer, write_progress);
    ASSERT_FALSE(write_failed);
    const Bytes jpeg = encoded.Bytes();

    // Tables by id, each component's table ids, luma sampling and the entropy data.
    std::map<int, Bytes> q, dc, ac;
    int sampling = 0x11;
    int q_of[3] = {}, dc_of[3] = {}, ac_of[3] = {};
    Bytes entropy;
    // Walks the JPEG's marker segments from just after the start marker and stops once the scan
    // header is found. Each segment's length counts its own 2 length bytes, hence `size = length -
    // 2`.
    for (size_t pos = 2; pos + 4 <= jpeg.size() && entropy.empty();) {
        const uint8_t marker = jpeg[pos + 1];
        const size_t length = (size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3];
        const uint8_t* body = jpeg.data() + pos + 4;
        const size_t size = length - 2;
        if (marker == 0xDB) {
            // Each quantisation table is 65 bytes: an id byte (low 4 bits) and 64 8-bit values.
            for (size_t at = 0; at + 65 <= size; at += 65) {
                q[body[at] & 15] = Bytes(body + at + 1, body + at + 65);
            }
        } else if (marker == 0xC4) {
            // Each Huffman table is a class and id byte, 16 code counts, and then as many values
            // as the counts add up to. The stored table drops the class byte, and the high nibble
            // picks DC (0) or AC.
            for (size_t at = 0; at + 17 <= size;) {
                size_t values = 0;
                for (int i = 1; i <= 16; ++i) {
                    values += body[at + static_cast<size_t>(i)];
                }
                Bytes table(body + at + 1, body + at + 17 + values);
                ((body[at] >> 4) == 0 ? dc : ac)[body[at] & 15] = table;
                at += 17 + values;
            }
        } else if (marker == 0xC0) {
            // In the frame header, byte 5 is the component count, byte 7 the first component's
            // sampling, and 8 + 3c component c's quantisation table id.
            ASSERT_EQ(body[5], 3);
            sampling = body[7];
            for (int c = 0; c < 3; ++c) {
                q_of[c] = body[8 + 3 * c];
            }
        } else if (marker == 0xDA) {
            // The scan header lists each component's DC and AC table ids. The entropy-coded data
            // runs from the end of the header up to the 2-byte end marker.
            for (int c = 0; c < 3; ++c) {
                dc_of[c] = body[2 + 2 * c] >> 4;
                ac_of[c] = body[2 + 2 * c] & 15;
            }
            entropy.assign(body + size, jpeg.data() + jpeg.size() - 2);  // up to the end marker
        }
        pos += 2 + length;
    }
    ASSERT_FALSE(entropy.empty());

    // Order: entropy data first, then the three quantisation, three DC and three AC tables. Data
    // writes them in this order right after the 8-byte header, which the offsets computed below
    // rely on.
    std::vector<Bytes> blobs = {entropy};
    for (int c = 0; c < 3; ++c) {
        blobs.push_back(q[q_of[c]]);
    }
    for (int c = 0; c < 3; ++c) {
        blobs.push_back(dc[dc_of[c]]);
    }
    for (int c = 0; c < 3; ++c) {
        blobs.push_back(ac[ac_of[c]]);
    }
    std::vector<uint32_t> at;  // the builder writes the blobs in order after the 8-byte header
    uint32_t offset = 8;
    for (const Bytes& blob : blobs) {
        at.push_back(offset);
        offset += static_cast<uint32_t>(blob.size());
    }
    TiffBuilder b;
    // Compression 6 with photometric 6 (YCbCr). RowsPerStrip 8 is the full height, and tag 512 set
    // to 1 asks for baseline coding.
    b.Image(16, 8, 8, 3, 6, 6).Data(blobs);
    b.Add(278, kShort, {8}).Add(512, kShort, {1});
    b.Add(530, kShort,
          {static_cast<uint32_t>(sampling >> 4), static_cast<uint32_t>(sampling & 15)});
    // Tags 519, 520 and 521 give each component's quantisation, DC and AC table offset, from the
    // blob offsets computed above.
    b.Add(519, kLong, {at[1], at[2], at[3]});
    b.Add(520, kLong, {at[4], at[5], at[6]});
    b.Add(521, kLong, {at[7], at[8], at[9]});
    auto r = Read(b.Build());
    ASSERT_FALSE(r->aborted) << r->status.what;

    TVxBitmap direct;
    TIOParams direct_params;
    bool direct_failed = false;
    ProgressRec direct_progress(direct_failed);
    TMemoryStream whole(jpeg);
    // The same JPEG decoded directly is the reference the TIFF result must match pixel for pixel.
    ReadJpegStream(whole, nullptr, direct, -1, false, true, false, false, false, false,
                   direct_progress, direct_params);
    ASSERT_FALSE(direct_failed);
    EXPECT_EQ(Pixels(r->image), Pixels(direct));

    // Without its tables the file is refused, not drawn from garbage.
    b.Remove(521);
    EXPECT_TRUE(Read(b.Build())->aborted);
}

TEST(TiffReader, JpegExifBlockGivesFieldsThumbnailAndResolution) {
    // The thumbnail: a small JPEG stored as JPEGInterchangeFormat in the second directory.
    TVxBitmap picture(8, 8, pf24RGB);
    picture.Fill(Bgr24{0, 0, 200});
    TIOParams writer;
    bool write_failed = false;
    ProgressRec write_progress(write_failed);
    TMemoryStream jpeg;
    WriteJpegStream(jpeg, picture, writer, write_progress);
    ASSERT_FALSE(write_failed);

    TiffBuilder b;
    // The first directory holds only EXIF data, with orientation 3, and no image.
    b.Ascii(271, "Cam").Add(274, kShort, {3});
    // 118 per centimetre x 2.54 = 299.72, which rounds to 300 dpi.
    b.Add(282, kRational, {118, 1}).Add(283, kRational, {118, 1}).Add(296, kShort, {3});
    b.NewPage();
    // The second directory describes the 8 x 8 JPEG thumbnail. Its offset is written without a
    // byte count.
    b.Add(256, kLong, {8}).Add(257, kLong, {8}).Add(259, kShort, {6});
    b.Data({jpeg.Bytes()}, false, false);
    Bytes tiff = b.Build();
    // JPEGInterchangeFormat = the strip's offset; the builder wrote it as StripOffsets (273):
    // rename that entry to 513 in place.
    const auto u16 = [&](size_t at) { return tiff[at] | (tiff[at + 1] << 8); };
    const uint32_t first = tiff[4] | (tiff[5] << 8) | (tiff[6] << 16);
    const size_t link = first + 2 + 12u * u16(first);
    // The fixture is small and little-endian, so 3 bytes give each offset in full.
    const uint32_t second = tiff[link] | (tiff[link + 1] << 8) | (tiff[link + 2] << 16);
    for (int i = 0; i < u16(second); ++i) {
        const size_t e = second + 2 + 12u * static_cast<size_t>(i);
        // 513 is larger than the other tags of this directory (256, 257, 259), so renaming 273 in
        // place keeps the entries in ascending order.
        if (u16(e) == 273) {
            tiff[e] = 513 & 0xFF;
            tiff[e + 1] = 513 >> 8;
        }
    }
    // The APP1 data is the 6-byte "Exif\0\0" prefix followed by the TIFF structure.
    Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());

    TIOParams params;
    bool aborted = false;
    ASSERT_TRUE(ReadJpegExifBlock(app1, params, 1, 1));
    EXPECT_FALSE(aborted);
    EXPECT_TRUE(params.HasExif);
    EXPECT_EQ(params.ExifMake, "Cam");
    EXPECT_EQ(params.ExifOrientation(), 3);
    EXPECT_EQ(params.DpiX(), 300);  // 118 per centimetre, JFIF gave 1 x 1
    ASSERT_TRUE(params.ExifThumbnail);
    EXPECT_EQ(params.ExifThumbnail->Width(), 8);
    // The thumbnail was filled with red 200 (Bgr24 lists red last). The tolerance of 4 allows for
    // JPEG loss.
    const Bgr24 thumb = params.ExifThumbnail->GetPixelRGB(4, 4);
    EXPECT_NEAR(thumb.r, 200, 4);
    EXPECT_NEAR(thumb.b, 0, 4);

    TIOParams jfif;
    // A JFIF density other than 1 x 1 wins, so the EXIF 300 dpi is not used.
    ASSERT_TRUE(ReadJpegExifBlock(app1, jfif, 96, 96));
    EXPECT_EQ(jfif.DpiX(), 96);

    TIOParams none;
    const Bytes not_exif = {'X', 'M', 'P', 0, 0, 0, 1, 2};
    EXPECT_FALSE(ReadJpegExifBlock(not_exif, none, 1, 1));
    EXPECT_FALSE(none.HasExif);
    // A damaged block must not be mistaken for one.
    Bytes damaged(app1.begin(), app1.begin() + 10);
    EXPECT_FALSE(ReadJpegExifBlock(damaged, none, 1, 1));
}

TEST(TiffReader, MakerNoteIsCopiedAsALittleEndianDirectory) {
    // A big-endian maker note with one inline SHORT and one 6-byte ASCII value.
    TiffBuilder b(true);
    b.Image(1, 1, 8, 1, 1).Data({{1}});
    // The maker note is big-endian with no next-offset field: 2 entries of 12 bytes. Entry 2 is 6
    // ASCII bytes, too long for its value field.
    Bytes note = {
        0,    2,                                                // two entries
        0x00, 0x01, 0x00, 0x03, 0, 0, 0, 1, 0x12, 0x34, 0, 0,   // tag 1 SHORT 0x1234
        0x00, 0x02, 0x00, 0x02, 0, 0, 0, 6, 0,    0,    0, 0};  // tag 2 ASCII at (patched)
    b.Text(37500, kUndef, note);
    Bytes file = b.Build();
    // Put the ASCII value at the end of the file and point entry 2 at it.
    const auto it = std::search(file.begin(), file.end(), note.begin(), note.end());
    ASSERT_NE(it, file.end());
    const auto value_at = static_cast<uint32_t>(file.size());
    // The value field of entry 2: the note's start, plus the 2-byte count, plus entry 1's 12
    // bytes, plus 8 bytes into entry 2.
    const size_t field = static_cast<size_t>(it - file.begin()) + 2 + 12 + 8;
    for (int k = 0; k < 4; ++k) {
        file[field + static_cast<size_t>(k)] = static_cast<uint8_t>(value_at >> (24 - 8 * k));
    }
    const std::string text = "hello";
    file.insert(file.end(), text.begin(), text.end());
    file.push_back(0);
    auto r = Read(file);
    const Bytes& copy = r->params->ExifMakerNote.Data();
    // The copy is 2 + 24 bytes of entries plus the 6-byte string, rewritten in little-endian
    // order.
    ASSERT_EQ(copy.size(), 2u + 24u + 6u);
    EXPECT_EQ(copy[0], 2);
    EXPECT_EQ(copy[1], 0);
    EXPECT_EQ(copy[2 + 8], 0x34);  // the SHORT, little-endian
    EXPECT_EQ(copy[2 + 9], 0x12);
    // The string is moved to just after the entries, 2 + 24 = 26 bytes from the start of the copy,
    // and its offset is rewritten to match.
    EXPECT_EQ(copy[2 + 12 + 8], 26);  // the ASCII value's new offset: right after the entries
    EXPECT_EQ(std::string(copy.begin() + 26, copy.end() - 1), "hello");
}

TEST(TiffReader, DescriptorForTheReaderTable) {
    EXPECT_EQ(kTiffReader.format, 1);
    EXPECT_STREQ(kTiffReader.header_tag, "TIFF");
    ASSERT_NE(kTiffReader.read, nullptr);
    const Bytes file = ThreePages();
    TMemoryStream stream(file);
    TVxBitmap image;
    TIOParams params;
    // Page index 2 is the third page, whose pixel is 30. result.count is the number of pages in
    // the file.
    params.SetImageIndex(2);
    bool aborted = false;
    ProgressRec progress(aborted);
    const ReadResult result = kTiffReader.read(stream, image, params, progress, ReadRequest{});
    EXPECT_FALSE(aborted);
    EXPECT_EQ(result.count, 3);
    EXPECT_EQ(image.Scanline(0)[0], 30);
}

}  // namespace
}  // namespace vx
