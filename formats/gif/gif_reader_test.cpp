#include "formats/gif/gif_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "codecs/lzw/lzw.h"
#include "tests/support/judge.h"

namespace vx {
namespace {

using Bytes = std::vector<uint8_t>;

void PutU16(Bytes& b, int v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// One frame of a test GIF.
struct FrameSpec {
    int x = 0;
    int y = 0;
    int width = 2;
    int height = 2;
    Bytes pixels;              // width * height indices, top row first
    std::vector<Bgr24> local;  // local colour table (size a power of two) or none
    bool interlaced = false;
    int code_size = 2;     // LZW minimum code size
    bool control = false;  // write a graphic control extension
    int disposal = 0;
    int delay = 0;
    bool transparent = false;
    int transparent_index = 0;
    std::vector<std::string> comments;  // one comment extension with these sub-blocks
    Bytes raw_data;                     // when set: written instead of the coded pixels
};

struct GifSpec {
    int width = 2;
    int height = 2;
    // Black, white, blue, green (entries are stored blue, green, red).
    std::vector<Bgr24> global = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}};
    int background = 0;
    int aspect = 0;
    std::vector<FrameSpec> frames;
    bool trailer = true;
};

int SizeCode(size_t entries) {
    int code = 0;
    while ((size_t{2} << code) < entries) {
        ++code;
    }
    return code;
}

void PutTable(Bytes& b, const std::vector<Bgr24>& table) {
    for (const Bgr24& c : table) {
        b.push_back(c.r);
        b.push_back(c.g);
        b.push_back(c.b);
    }
}

Bytes MakeGif(const GifSpec& s) {
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    PutU16(b, s.width);
    PutU16(b, s.height);
    b.push_back(static_cast<uint8_t>(s.global.empty() ? 0 : 0x80 | SizeCode(s.global.size())));
    b.push_back(static_cast<uint8_t>(s.background));
    b.push_back(static_cast<uint8_t>(s.aspect));
    PutTable(b, s.global);
    for (const FrameSpec& f : s.frames) {
        if (!f.comments.empty()) {
            b.push_back(0x21);
            b.push_back(0xFE);
            for (const std::string& text : f.comments) {
                b.push_back(static_cast<uint8_t>(text.size()));
                b.insert(b.end(), text.begin(), text.end());
            }
            b.push_back(0);
        }
        if (f.control) {
            b.insert(b.end(), {0x21, 0xF9, 4});
            b.push_back(static_cast<uint8_t>((f.disposal << 2) | (f.transparent ? 1 : 0)));
            PutU16(b, f.delay);
            b.push_back(static_cast<uint8_t>(f.transparent_index));
            b.push_back(0);
        }
        b.push_back(0x2C);
        PutU16(b, f.x);
        PutU16(b, f.y);
        PutU16(b, f.width);
        PutU16(b, f.height);
        b.push_back(static_cast<uint8_t>((f.local.empty() ? 0 : 0x80 | SizeCode(f.local.size())) |
                                         (f.interlaced ? 0x40 : 0)));
        PutTable(b, f.local);
        if (!f.raw_data.empty()) {
            b.insert(b.end(), f.raw_data.begin(), f.raw_data.end());
        } else {
            TMemoryStream data;
            GifLzwEncode(data, f.height, f.width, f.code_size, f.pixels, f.interlaced);
            b.insert(b.end(), data.Bytes().begin(), data.Bytes().end());
        }
    }
    if (s.trailer) {
        b.push_back(0x3B);
    }
    return b;
}

// The outcome of one read.
struct Read {
    bool aborted = false;
    int frames = 0;
    std::unique_ptr<TVxMask> mask;
};

Read ReadFrame(const Bytes& file, TVxBitmap& bitmap, TIOParams& params, bool params_only = false) {
    Read r;
    ProgressRec progress(r.aborted);
    TMemoryStream stream(file);
    ReadGifStream(stream, bitmap, r.frames, false, r.mask, params_only, progress, params);
    return r;
}

Read Load(const Bytes& file, TVxBitmap& image, TIOParams& params) {
    Read r;
    ProgressRec progress(r.aborted);
    TMemoryStream stream(file);
    ReadResult result = LoadGifStream(stream, image, params, progress, ReadRequest{});
    r.frames = result.count;
    r.mask = std::move(result.mask);
    return r;
}

// Everything a load hands back, to compare loads with and without a kept state.
struct Outcome {
    bool aborted = false;
    int count = 0;
    ReadError error = ReadError::kNone;
    TVxPixelFormat format = pfNoFormat;
    int width = 0;
    int height = 0;
    Bytes rows;     // the image's rows as stored, padding left out
    Bytes palette;  // pf8p: the 256 entries
    Bytes mask;     // empty without a mask
    // Record fields a load sets.
    int record_width = 0, record_height = 0, x = 0, y = 0, action = 0, delay = 0, bits = 0;
    int image_count = 0, map_count = 0, screen_width = 0, screen_height = 0;
    bool transparent = false, interlaced = false;
    Bgr24 transparent_color, background;
    std::vector<std::string> comments;

    bool operator==(const Outcome&) const = default;
};

Outcome LoadOutcome(const Bytes& file, int index, std::unique_ptr<ReaderState>* state,
                    bool native = false) {
    Outcome o;
    TVxBitmap image(1, 1, pf8g);
    TIOParams params;
    params.GifImageIndex = index;
    params.NativePixelFormat = native;
    ProgressRec progress(o.aborted);
    TMemoryStream stream(file);
    ReadRequest request;
    request.state = state;
    ReadResult result = LoadGifStream(stream, image, params, progress, request);
    o.count = result.count;
    o.error = result.status.kind;
    o.format = image.PixelFormat();
    o.width = image.Width();
    o.height = image.Height();
    const size_t used = (static_cast<size_t>(image.Width()) * image.BitCount() + 7) / 8;
    for (int y = 0; y < image.Height(); ++y) {
        const uint8_t* row = image.Scanline(y);
        o.rows.insert(o.rows.end(), row, row + used);
    }
    if (o.format == pf8p) {
        for (int i = 0; i < 256; ++i) {
            Bgr24 c;
            image.PaletteColor(i, c);
            o.palette.insert(o.palette.end(), {c.b, c.g, c.r});
        }
    }
    if (result.mask) {
        for (int y = 0; y < result.mask->Height(); ++y) {
            for (int x = 0; x < result.mask->Width(); ++x) {
                o.mask.push_back(static_cast<uint8_t>(result.mask->GetValue(x, y)));
            }
        }
    }
    o.record_width = params.Width;
    o.record_height = params.Height;
    o.x = params.GifXPos;
    o.y = params.GifYPos;
    o.action = params.GifAction;
    o.delay = params.GifDelayTime;
    o.bits = params.BitsPerSample;
    o.image_count = params.ImageCount();
    o.map_count = params.ColorMapCount;
    o.screen_width = params.GifWinWidth;
    o.screen_height = params.GifWinHeight;
    o.transparent = params.GifFlagTranspColor;
    o.interlaced = params.GifInterlaced;
    o.transparent_color = params.GifTranspColor;
    o.background = params.GifBackground;
    o.comments = params.GifComments;
    return o;
}

// Loads the frames in `order` one after the other with one kept state, and checks each against a
// load of the same frame from scratch; `what` names the file in failures.
void ExpectStateChangesNothing(const Bytes& file, const std::vector<int>& order,
                               const std::string& what, bool native = false) {
    std::unique_ptr<ReaderState> state;
    for (const int n : order) {
        const Outcome fresh = LoadOutcome(file, n, nullptr, native);
        const Outcome kept = LoadOutcome(file, n, &state, native);
        EXPECT_TRUE(kept == fresh) << what << ": frame " << n << " differs with a kept state";
    }
}

// The image as red, green, blue, alpha per pixel (alpha 255 without a mask).
Bytes Rgba(TVxBitmap& image, const TVxMask* mask) {
    TVxBitmap rgb;
    rgb.Assign(image);
    rgb.ConvertTo(pf24RGB);
    Bytes out;
    for (int y = 0; y < rgb.Height(); ++y) {
        for (int x = 0; x < rgb.Width(); ++x) {
            const Bgr24 c = rgb.GetPixelRGB(x, y);
            out.insert(out.end(), {c.r, c.g, c.b});
            out.push_back(static_cast<uint8_t>(mask ? mask->GetValue(x, y) : 255));
        }
    }
    return out;
}

// Counts pixels that differ; pixels transparent in both pictures agree whatever their colour.
int64_t RgbaDifferences(const Bytes& have, const Bytes& want) {
    if (have.size() != want.size()) {
        return -1;
    }
    int64_t differ = 0;
    for (size_t i = 0; i + 3 < have.size(); i += 4) {
        if (have[i + 3] == 0 && want[i + 3] == 0) {
            continue;
        }
        differ += !std::equal(have.begin() + static_cast<ptrdiff_t>(i),
                              have.begin() + static_cast<ptrdiff_t>(i + 4),
                              want.begin() + static_cast<ptrdiff_t>(i));
    }
    return differ;
}

const std::vector<Bgr24> kBlackWhite = {{0, 0, 0}, {255, 255, 255}};

// ---- single frames ----

TEST(GifRead, RecordFieldsOfTheSelectedFrame) {
    GifSpec spec;
    spec.width = 7;
    spec.height = 5;
    spec.background = 2;
    spec.aspect = 49;
    FrameSpec first;
    first.comments = {"first", std::string("\0skipped", 8), "second"};
    first.pixels = {0, 1, 2, 3};
    FrameSpec second;
    second.x = 3;
    second.y = 1;
    second.width = 3;
    second.height = 1;
    second.pixels = {1, 2, 3};
    second.control = true;
    second.disposal = 3;
    second.delay = 25;
    second.transparent = true;
    second.transparent_index = 2;
    second.interlaced = true;
    second.comments = {"third"};
    spec.frames = {first, second};
    const Bytes file = MakeGif(spec);

    TVxBitmap bitmap;
    TIOParams params;
    params.GifImageIndex = 1;
    Read r = ReadFrame(file, bitmap, params);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.frames, 2);
    EXPECT_EQ(params.ImageCount(), 2);
    EXPECT_EQ(params.GifVersion, "GIF89a");
    EXPECT_EQ(params.GifWinWidth, 7);
    EXPECT_EQ(params.GifWinHeight, 5);
    EXPECT_EQ(params.GifRatio, 49);
    EXPECT_EQ(params.GifBackground, (Bgr24{255, 0, 0}));  // entry 2: blue
    EXPECT_EQ(params.GifComments, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(params.GifXPos, 3);
    EXPECT_EQ(params.GifYPos, 1);
    EXPECT_EQ(params.Width, 3);
    EXPECT_EQ(params.Height, 1);
    EXPECT_EQ(params.GifDelayTime, 25);
    EXPECT_EQ(params.GifAction, 3);
    EXPECT_TRUE(params.GifInterlaced);
    EXPECT_TRUE(params.GifFlagTranspColor);
    EXPECT_EQ(params.GifTranspColor, (Bgr24{255, 0, 0}));
    EXPECT_EQ(params.BitsPerSample, 2);
    EXPECT_EQ(params.SamplesPerPixel, 1);
    EXPECT_EQ(params.ColorMapCount, 4);
    ASSERT_EQ(bitmap.PixelFormat(), pf24RGB);
    EXPECT_EQ(bitmap.GetPixelRGB(0, 0), (Bgr24{255, 255, 255}));
    EXPECT_EQ(bitmap.GetPixelRGB(2, 0), (Bgr24{0, 255, 0}));
    ASSERT_NE(r.mask, nullptr);
    EXPECT_EQ(r.mask->GetValue(0, 0), 255);
    EXPECT_EQ(r.mask->GetValue(1, 0), 0);
    EXPECT_EQ(r.mask->GetValue(2, 0), 255);

    // Frame 0 has no control block: no transparency, delay and disposal 0, no mask.
    params.GifImageIndex = 0;
    r = ReadFrame(file, bitmap, params);
    ASSERT_FALSE(r.aborted);
    EXPECT_FALSE(params.GifFlagTranspColor);
    EXPECT_EQ(params.GifDelayTime, 0);
    EXPECT_EQ(params.GifAction, 0);
    EXPECT_EQ(r.mask, nullptr);
    EXPECT_EQ(params.GifComments.size(), 3u);  // read once, not once per call
}

TEST(GifRead, OutputFormats) {
    struct Case {
        const char* name;
        std::vector<Bgr24> table;
        bool native;
        TVxPixelFormat want;
    };
    const Case cases[] = {
        {"black then white is bilevel", kBlackWhite, false, pf1g},
        {"white then black is colour", {{255, 255, 255}, {0, 0, 0}}, false, pf24RGB},
        {"four colours", {{0, 0, 0}, {255, 255, 255}, {1, 2, 3}, {4, 5, 6}}, false, pf24RGB},
        {"four colours, native", {{0, 0, 0}, {255, 255, 255}, {1, 2, 3}, {4, 5, 6}}, true, pf8p},
        {"bilevel stays bilevel when native", kBlackWhite, true, pf1g},
    };
    for (const Case& c : cases) {
        GifSpec spec;
        spec.width = 9;
        spec.height = 2;
        spec.global = c.table;
        FrameSpec f;
        f.width = 9;
        f.height = 2;
        // Row 0: 1 0 0 0 0 0 0 0 1; row 1: all 0 but the first.
        f.pixels = {1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
        spec.frames = {f};
        TVxBitmap bitmap;
        TIOParams params;
        params.NativePixelFormat = c.native;
        Read r = ReadFrame(MakeGif(spec), bitmap, params);
        ASSERT_FALSE(r.aborted) << c.name;
        ASSERT_EQ(bitmap.PixelFormat(), c.want) << c.name;
        if (c.want == pf1g) {
            // Nine pixels fill two bytes; the ninth is the top bit of the second byte.
            EXPECT_EQ(bitmap.Scanline(0)[0], 0x80) << c.name;
            EXPECT_EQ(bitmap.Scanline(0)[1], 0x80) << c.name;
            EXPECT_EQ(bitmap.Scanline(1)[1], 0x00) << c.name;
        } else if (c.want == pf8p) {
            EXPECT_EQ(bitmap.Scanline(0)[8], 1) << c.name;
            Bgr24 entry;
            bitmap.PaletteColor(3, entry);
            EXPECT_EQ(entry, c.table[3]) << c.name;
        } else {
            EXPECT_EQ(bitmap.GetPixelRGB(8, 0), c.table[1]) << c.name;
            EXPECT_EQ(bitmap.GetPixelRGB(1, 0), c.table[0]) << c.name;
        }
    }
}

TEST(GifRead, IndicesOutsideTheTables) {
    // A 2-entry table with 2-bit codes: index 3 has no entry and reads as black; a background
    // and a transparent index outside the table give black and no transparency.
    GifSpec spec;
    spec.global = {{10, 20, 30}, {40, 50, 60}};
    spec.background = 7;
    FrameSpec f;
    f.pixels = {0, 1, 3, 3};
    f.control = true;
    f.transparent = true;
    f.transparent_index = 3;
    spec.frames = {f};
    TVxBitmap bitmap;
    TIOParams params;
    params.GifBackground = Bgr24{1, 1, 1};
    Read r = ReadFrame(MakeGif(spec), bitmap, params);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(params.GifBackground, (Bgr24{0, 0, 0}));
    EXPECT_FALSE(params.GifFlagTranspColor);
    EXPECT_EQ(r.mask, nullptr);
    EXPECT_EQ(bitmap.GetPixelRGB(0, 1), (Bgr24{0, 0, 0}));
    EXPECT_EQ(bitmap.GetPixelRGB(1, 0), (Bgr24{40, 50, 60}));
}

TEST(GifRead, InterlacedFrameMatchesThePlainOne) {
    for (const int height : {1, 2, 3, 4, 5, 9, 17}) {
        GifSpec spec;
        spec.width = 3;
        spec.height = height;
        FrameSpec f;
        f.width = 3;
        f.height = height;
        for (int i = 0; i < 3 * height; ++i) {
            f.pixels.push_back(static_cast<uint8_t>((i * 7 + i / 3) % 4));
        }
        spec.frames = {f};
        TVxBitmap plain;
        TIOParams params;
        ASSERT_FALSE(ReadFrame(MakeGif(spec), plain, params).aborted);
        spec.frames[0].interlaced = true;
        TVxBitmap interlaced;
        ASSERT_FALSE(ReadFrame(MakeGif(spec), interlaced, params).aborted) << height;
        EXPECT_EQ(Rgba(interlaced, nullptr), Rgba(plain, nullptr)) << "height " << height;
    }
}

TEST(GifRead, MinimumCodeSizeOne) {
    // A 13 x 7 two-colour frame coded with a minimum code size of 1 (Clear 2, End 3, codes from
    // 2 bits), as ImageMagick reads it: pixel i is ((5 i) / 3 + i / 7) mod 2.
    GifSpec spec;
    spec.width = 13;
    spec.height = 7;
    spec.global = kBlackWhite;
    FrameSpec f;
    f.width = 13;
    f.height = 7;
    f.raw_data = {0x01, 0x13, 0x52, 0x71, 0xac, 0xa0, 0x3d, 0x53, 0x94, 0x5e, 0x63,
                  0x8c, 0xca, 0x65, 0x5c, 0xd6, 0x11, 0xf6, 0x89, 0x1a, 0x00, 0x00};
    spec.frames = {f};
    TVxBitmap bitmap;
    TIOParams params;
    const Read r = ReadFrame(MakeGif(spec), bitmap, params);
    ASSERT_FALSE(r.aborted);
    ASSERT_EQ(bitmap.PixelFormat(), pf1g);
    const Bytes have = Rgba(bitmap, nullptr);
    for (int i = 0; i < 13 * 7; ++i) {
        const uint8_t want = ((5 * i) / 3 + i / 7) % 2 == 1 ? 255 : 0;
        ASSERT_EQ(have[static_cast<size_t>(i) * 4], want) << "pixel " << i;
    }
}

TEST(GifRead, FrameCountsAndFailures) {
    GifSpec three;
    FrameSpec f;
    f.pixels = {0, 1, 2, 3};
    three.frames = {f, f, f};
    const Bytes good = MakeGif(three);

    // Data that ends after two pixels of four: the rest gets the background and the flag.
    GifSpec short_data;
    short_data.background = 2;
    FrameSpec cut = f;
    cut.raw_data = {2, 2, 0x04 | (0x01 << 3) | (0x01 << 6), 0x05 << 1, 0};
    short_data.frames = {cut};

    Bytes no_trailer = good;
    no_trailer.pop_back();
    Bytes bad_signature = good;
    bad_signature[0] = 'X';
    const Bytes header_only(good.begin(), good.begin() + 13 + 12);
    GifSpec zero_width;
    FrameSpec empty = f;
    empty.width = 0;
    empty.pixels.clear();
    zero_width.frames = {empty};
    GifSpec bad_codes;
    FrameSpec bad = f;
    bad.raw_data = {2, 1, 0x07, 0};  // code 7 before any entry exists
    bad_codes.frames = {bad};
    GifSpec huge;
    FrameSpec big = f;
    big.width = 65535;
    big.height = 65535;
    big.raw_data = {2, 1, 0x04, 0};
    huge.frames = {big};

    struct Case {
        const char* name;
        Bytes file;
        int index;
        bool aborted;
        int frames;
        bool image_touched;
    };
    const Case cases[] = {
        {"three frames, frame 2", good, 2, false, 3, true},
        {"frame 5 of 3 leaves the image alone", good, 5, false, 3, false},
        {"no trailer reads to the end", no_trailer, 1, false, 3, true},
        {"data ending early", MakeGif(short_data), 0, true, 1, true},
        {"no GIF signature", bad_signature, 0, true, 0, false},
        {"nothing after the tables", header_only, 0, true, 0, false},
        {"zero-width frame", MakeGif(zero_width), 0, true, 1, false},
        {"code before any entry", MakeGif(bad_codes), 0, true, 1, false},
        {"frame far larger than its data", MakeGif(huge), 0, true, 1, false},
    };
    for (const Case& c : cases) {
        TVxBitmap bitmap(1, 1, pf8g);
        TIOParams params;
        params.GifImageIndex = c.index;
        const Read r = ReadFrame(c.file, bitmap, params);
        EXPECT_EQ(r.aborted, c.aborted) << c.name;
        EXPECT_EQ(r.frames, c.frames) << c.name;
        EXPECT_EQ(bitmap.PixelFormat() != pf8g, c.image_touched) << c.name;
    }

    // The pixels never reached show the background (entry 2, blue).
    TVxBitmap bitmap;
    TIOParams params;
    ASSERT_TRUE(ReadFrame(MakeGif(short_data), bitmap, params).aborted);
    EXPECT_EQ(bitmap.GetPixelRGB(1, 0), (Bgr24{255, 255, 255}));
    EXPECT_EQ(bitmap.GetPixelRGB(0, 1), (Bgr24{255, 0, 0}));
    EXPECT_EQ(bitmap.GetPixelRGB(1, 1), (Bgr24{255, 0, 0}));
}

TEST(GifRead, ParamsOnlyAndTheRecordsDecoder) {
    GifSpec spec;
    FrameSpec f;
    f.pixels = {0, 1, 2, 3};
    f.interlaced = true;
    spec.frames = {f, f};
    const Bytes file = MakeGif(spec);
    TVxBitmap bitmap(1, 1, pf8g);
    TIOParams params;
    params.GifImageIndex = 1;
    Read r = ReadFrame(file, bitmap, params, true);
    EXPECT_FALSE(r.aborted);
    EXPECT_EQ(r.frames, 2);
    EXPECT_EQ(params.Width, 2);
    EXPECT_EQ(bitmap.PixelFormat(), pf8g);

    // A decoder in the record is used instead of the program's; one that fails, or leaves the
    // stream where it was, fails the read.
    params.GifLzwDecompress = [](TStream& in, int height, int width, bool interlaced,
                                 std::span<uint8_t> pixels) {
        EXPECT_TRUE(interlaced);
        for (int i = 0; i < height * width; ++i) {
            pixels[static_cast<size_t>(i)] = static_cast<uint8_t>(3 - i);
        }
        in.Seek(1, SeekOrigin::kCurrent);  // past the code size byte; the rest is skipped
        uint8_t length = 0;
        while (in.Read({&length, 1}) == 1 && length != 0) {
            in.Seek(length, SeekOrigin::kCurrent);
        }
        return true;
    };
    r = ReadFrame(file, bitmap, params);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(bitmap.GetPixelRGB(0, 0), (Bgr24{0, 255, 0}));
    EXPECT_EQ(bitmap.GetPixelRGB(1, 1), (Bgr24{0, 0, 0}));
    params.GifLzwDecompress = [](TStream&, int, int, bool, std::span<uint8_t>) { return true; };
    EXPECT_TRUE(ReadFrame(file, bitmap, params).aborted);
}

// ---- composition ----

TEST(GifLoad, ComposesWithDisposal) {
    // A 4 x 1 screen, background entry 1 (white). Frame 0 paints all four pixels with 0 (black);
    // frame 1 paints x = 1 with 2 (blue); frame 2 paints x = 2 with 3 (green); frame 3 paints
    // x = 3 with 2. The disposal of frames 1 and 2 varies.
    struct Case {
        const char* name;
        int disposal1;
        int disposal2;
        int index;
        Bytes want;  // RGBA of the four pixels
    };
    const Bytes black = {0, 0, 0, 255};
    const Bytes blue = {0, 0, 255, 255};
    const Bytes green = {0, 255, 0, 255};
    const Bytes clear = {255, 255, 255, 0};
    auto row = [](std::initializer_list<Bytes> px) {
        Bytes out;
        for (const Bytes& p : px) {
            out.insert(out.end(), p.begin(), p.end());
        }
        return out;
    };
    const Case cases[] = {
        {"frame 0", 0, 0, 0, row({black, black, black, black})},
        {"keep", 1, 1, 3, row({black, blue, green, blue})},
        {"background", 2, 0, 3, row({black, clear, green, blue})},
        {"background then keep", 2, 2, 2, row({black, clear, green, black})},
        {"previous", 3, 1, 3, row({black, black, green, blue})},
        {"previous twice", 3, 3, 3, row({black, black, black, blue})},
        {"past the last frame shows the last", 1, 1, 9, row({black, blue, green, blue})},
    };
    for (const Case& c : cases) {
        GifSpec spec;
        spec.width = 4;
        spec.height = 1;
        spec.background = 1;
        FrameSpec f0;
        f0.width = 4;
        f0.height = 1;
        f0.pixels = {0, 0, 0, 0};
        auto one = [](int x, uint8_t index, int disposal) {
            FrameSpec f;
            f.x = x;
            f.width = 1;
            f.height = 1;
            f.pixels = {index};
            f.control = true;
            f.disposal = disposal;
            return f;
        };
        spec.frames = {f0, one(1, 2, c.disposal1), one(2, 3, c.disposal2), one(3, 2, 0)};
        TVxBitmap image;
        TIOParams params;
        params.GifImageIndex = c.index;
        Read r = Load(MakeGif(spec), image, params);
        ASSERT_FALSE(r.aborted) << c.name;
        EXPECT_EQ(r.frames, 4) << c.name;
        EXPECT_EQ(params.GifImageIndex, c.index) << c.name;
        EXPECT_EQ(RgbaDifferences(Rgba(image, r.mask.get()), c.want), 0)
            << c.name << ": have " << ::testing::PrintToString(Rgba(image, r.mask.get()));
    }
}

TEST(GifLoad, CanvasSizeFormatAndTransparency) {
    // Screen 2 x 2 (background white); frame 1 starts at (0, 1) with a transparent pixel and
    // reaches past the screen to x = 3, where it is cut off; frame 2 lies wholly outside.
    GifSpec spec;
    spec.global = kBlackWhite;
    spec.background = 1;
    FrameSpec f0;
    f0.width = 1;
    f0.height = 1;
    f0.pixels = {0};
    FrameSpec f1;
    f1.y = 1;
    f1.width = 3;
    f1.height = 1;
    f1.pixels = {1, 0, 0};
    f1.control = true;
    f1.transparent = true;
    f1.transparent_index = 1;
    FrameSpec f2 = f0;
    f2.x = 300;
    f2.y = 2;
    spec.frames = {f0, f1, f2};
    for (const int index : {1, 2}) {
        TVxBitmap image;
        TIOParams params;
        params.GifImageIndex = index;
        Read r = Load(MakeGif(spec), image, params);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(image.Width(), 2);
        EXPECT_EQ(image.Height(), 2);
        EXPECT_EQ(params.Width, 2);
        EXPECT_EQ(params.Height, 2);
        EXPECT_EQ(image.PixelFormat(), pf1g);  // black and white only: the frame's own format
        EXPECT_EQ(params.GifAction, 2);
        EXPECT_EQ(params.GifXPos, 0);
        ASSERT_NE(r.mask, nullptr);
        EXPECT_EQ(r.mask->GetValue(0, 0), 255);               // frame 0
        EXPECT_EQ(r.mask->GetValue(1, 0), 0);                 // never drawn
        EXPECT_EQ(r.mask->GetValue(0, 1), 0);                 // frame 1, transparent
        EXPECT_EQ(r.mask->GetValue(1, 1), 255);               // frame 1, black
        EXPECT_EQ(Rgba(image, nullptr)[(1 * 2 + 1) * 4], 0);  // (1, 1) black
    }

    // A first frame larger than its screen (here 1 x 1) sets the canvas; later frames are cut off
    // at its edges.
    spec.width = 1;
    spec.height = 1;
    spec.frames[0].width = 2;
    spec.frames[0].height = 2;
    spec.frames[0].pixels = {0, 1, 1, 0};
    spec.frames[1].x = 1;
    TVxBitmap image;
    TIOParams params;
    params.GifImageIndex = 1;
    Read r = Load(MakeGif(spec), image, params);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(image.Width(), 2);
    EXPECT_EQ(image.Height(), 2);
    EXPECT_EQ(r.mask, nullptr);  // frame 0 covers the canvas; frame 1's transparent pixel too
    // Frame 0 is black, white / white, black; frame 1 leaves (1, 1) to it.
    EXPECT_EQ(RgbaDifferences(Rgba(image, nullptr),
                              {0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255}),
              0);
}

// A second frame, coded with a minimum code size of 1, that reaches past the logical screen on
// the right and at the bottom: ImageMagick's coalesced frame (the screen's size, the frame cut off
// at its edges) judges every pixel the two frames cover; the rest of the screen is undrawn.
TEST(GifLoad, ClippedFrameOfCodeSizeOneMatchesImageMagick) {
    if (!test::HaveTool("convert-im6.q16")) {
        GTEST_SKIP() << "ImageMagick not installed";
    }
    GifSpec spec;
    spec.width = 10;
    spec.height = 5;
    spec.global = {{255, 0, 0}, {0, 0, 255}};  // red and blue: a colour frame
    FrameSpec first;
    first.width = 1;
    first.height = 1;
    first.pixels = {1};
    FrameSpec f;
    f.x = 2;
    f.y = 1;
    f.width = 13;
    f.height = 7;
    f.raw_data = {0x01, 0x13, 0x52, 0x71, 0xac, 0xa0, 0x3d, 0x53, 0x94, 0x5e, 0x63,
                  0x8c, 0xca, 0x65, 0x5c, 0xd6, 0x11, 0xf6, 0x89, 0x1a, 0x00, 0x00};
    spec.frames = {first, f};
    const Bytes file = MakeGif(spec);
    test::TempDir dir;
    test::WriteFile(dir.Path("in.gif"), file);
    ASSERT_EQ(test::Run("convert-im6.q16 " + dir.Path("in.gif") + " -coalesce -delete 0 -depth 8 " +
                        "ppm:" + dir.Path("out.ppm")),
              0);
    const auto want = test::ReadPnm(dir.Path("out.ppm"));
    ASSERT_TRUE(want.has_value());
    TVxBitmap image;
    TIOParams params;
    params.GifImageIndex = 1;
    const Read r = Load(file, image, params);
    ASSERT_FALSE(r.aborted);
    ASSERT_EQ(image.Width(), want->width);
    ASSERT_EQ(image.Height(), want->height);
    const Bytes have = Rgba(image, r.mask.get());
    for (int y = 0; y < want->height; ++y) {
        for (int x = 0; x < want->width; ++x) {
            const size_t at = static_cast<size_t>(y * want->width + x);
            const bool covered = (x >= f.x && y >= f.y) || (x == 0 && y == 0);
            EXPECT_EQ(have[at * 4 + 3], covered ? 255 : 0) << x << "," << y;
            if (covered) {
                EXPECT_EQ(Bytes(have.begin() + static_cast<ptrdiff_t>(at * 4),
                                have.begin() + static_cast<ptrdiff_t>(at * 4 + 3)),
                          Bytes(want->samples.begin() + static_cast<ptrdiff_t>(at * 3),
                                want->samples.begin() + static_cast<ptrdiff_t>(at * 3 + 3)))
                    << x << "," << y;
            }
        }
    }
}

TEST(GifLoad, NativeFormatKeepsEveryColour) {
    // Two frames with different local tables: the canvas holds colours of both and comes back as
    // pf8p with exactly those colours.
    GifSpec spec;
    spec.width = 2;
    spec.height = 1;
    FrameSpec f0;
    f0.width = 2;
    f0.height = 1;
    f0.pixels = {0, 1};
    f0.local = {{1, 2, 3}, {4, 5, 6}};
    FrameSpec f1;
    f1.x = 1;
    f1.width = 1;
    f1.height = 1;
    f1.pixels = {1};
    f1.local = {{7, 8, 9}, {10, 11, 12}};
    spec.frames = {f0, f1};
    TVxBitmap image;
    TIOParams params;
    params.NativePixelFormat = true;
    params.GifImageIndex = 1;
    const Read r = Load(MakeGif(spec), image, params);
    ASSERT_FALSE(r.aborted);
    ASSERT_EQ(image.PixelFormat(), pf8p);
    Bgr24 left;
    Bgr24 right;
    image.PaletteColor(image.Scanline(0)[0], left);
    image.PaletteColor(image.Scanline(0)[1], right);
    EXPECT_EQ(left, (Bgr24{1, 2, 3}));
    EXPECT_EQ(right, (Bgr24{10, 11, 12}));
    EXPECT_EQ(r.mask, nullptr);  // every pixel drawn and opaque

    // Parameters only: the record, no pixels.
    TVxBitmap untouched(1, 1, pf8g);
    TIOParams probe;
    bool aborted = false;
    ProgressRec progress(aborted);
    TMemoryStream stream(MakeGif(spec));
    const ReadResult result =
        LoadGifStream(stream, untouched, probe, progress, ReadRequest{true, -1});
    EXPECT_FALSE(aborted);
    EXPECT_EQ(result.count, 2);
    EXPECT_EQ(probe.Width, 2);
    EXPECT_EQ(untouched.PixelFormat(), pf8g);
}

TEST(GifLoad, RefusesOversizedScreensAndEmptyFiles) {
    GifSpec spec;
    spec.width = 65535;
    spec.height = 65535;
    FrameSpec f;
    f.width = 1;
    f.height = 1;
    f.pixels = {1};
    spec.frames = {f, f};
    TVxBitmap image(1, 1, pf8g);
    TIOParams params;
    Read r = Load(MakeGif(spec), image, params);
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(image.Width(), 1);

    spec.width = 2;
    spec.height = 2;
    spec.frames.clear();
    r = Load(MakeGif(spec), image, params);
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.frames, 0);
}

// Four frames on a 4 x 2 screen (background entry 1, white): frame 0 paints the top row black;
// frame 1 (x = 1, disposal 3) blue; frame 2 (x = 2, disposal 2) green; frame 3 (x = 3) blue.
GifSpec FourFrames() {
    GifSpec spec;
    spec.width = 4;
    spec.height = 2;
    spec.background = 1;
    FrameSpec f0;
    f0.width = 4;
    f0.height = 1;
    f0.pixels = {0, 0, 0, 0};
    auto one = [](int x, uint8_t index, int disposal) {
        FrameSpec f;
        f.x = x;
        f.width = 1;
        f.height = 1;
        f.pixels = {index};
        f.control = true;
        f.disposal = disposal;
        f.transparent = x == 3;
        f.transparent_index = 0;
        return f;
    };
    spec.frames = {f0, one(1, 2, 3), one(2, 3, 2), one(3, 2, 0)};
    spec.frames[2].comments = {"late comment"};
    return spec;
}

TEST(GifLoad, KeptStateGivesWhatAFreshLoadGives) {
    const GifSpec plain = FourFrames();

    // Frame 2's data is broken and frame 3 reaches past the screen: a call for frame 3 fails at
    // frame 2 and keeps the state of frame 1.
    GifSpec broken = FourFrames();
    broken.frames[2].raw_data = {2, 1, 0x07, 0};
    broken.frames[3].x = 5;
    broken.frames[3].y = 3;

    // Frame 1's data ends before its last pixel: the load composes, and fails, from there on.
    GifSpec cut = FourFrames();
    cut.frames[1].width = 2;
    cut.frames[1].height = 2;
    cut.frames[1].raw_data = {2, 2, 0x04 | (0x01 << 3) | (0x01 << 6), 0x05 << 1, 0};

    const std::vector<std::vector<int>> orders = {
        {0, 1, 2, 3, 4, 9}, {3, 1, 2}, {2, 2, 0, 3, 3}, {1, 3, 0, 1}, {-1, 0, 3}};
    for (const auto& [name, spec] :
         {std::pair{"plain", plain}, std::pair{"broken", broken}, std::pair{"cut", cut}}) {
        const Bytes file = MakeGif(spec);
        for (const std::vector<int>& order : orders) {
            ExpectStateChangesNothing(file, order, name);
            ExpectStateChangesNothing(file, order, std::string(name) + ", native", true);
        }
    }
    // The failures are there to see.
    EXPECT_EQ(LoadOutcome(MakeGif(broken), 3, nullptr).error, ReadError::kBadData);
    EXPECT_EQ(LoadOutcome(MakeGif(cut), 2, nullptr).error, ReadError::kTruncated);

    // A state made from another file of the same size is not used: the same file with another
    // colour in entry 0 leaves its frame 1 in the state; frame 2 of the first file is its own.
    const Bytes file = MakeGif(plain);
    Bytes other = file;
    other[13] = 200;  // red of global entry 0
    ASSERT_EQ(other.size(), file.size());
    std::unique_ptr<ReaderState> state;
    LoadOutcome(other, 0, &state);
    const Outcome from_other = LoadOutcome(other, 1, &state);
    ASSERT_NE(state, nullptr);
    const Outcome kept = LoadOutcome(file, 2, &state);
    EXPECT_TRUE(kept == LoadOutcome(file, 2, nullptr));
    EXPECT_FALSE(kept.rows == LoadOutcome(other, 2, nullptr).rows);
    EXPECT_FALSE(from_other.rows == LoadOutcome(file, 1, nullptr).rows);
}

// Counts the calls of the record's LZW procedure.
int decoder_calls = 0;
bool CountingDecoder(TStream& stream, int height, int width, bool interlaced,
                     std::span<uint8_t> pixels) {
    ++decoder_calls;
    return GifLzwDecode(stream, height, width, interlaced, pixels);
}

TEST(GifLoad, KeptStateDecodesEachFrameOnce) {
    const Bytes file = MakeGif(FourFrames());
    auto load_all = [&](bool keep) {
        decoder_calls = 0;
        std::unique_ptr<ReaderState> state;
        for (int n = 0; n < 4; ++n) {
            TVxBitmap image;
            TIOParams params;
            params.GifLzwDecompress = &CountingDecoder;
            params.GifImageIndex = n;
            bool aborted = false;
            ProgressRec progress(aborted);
            TMemoryStream stream(file);
            ReadRequest request;
            request.state = keep ? &state : nullptr;
            const ReadResult r = LoadGifStream(stream, image, params, progress, request);
            EXPECT_FALSE(aborted);
            EXPECT_EQ(r.count, 4);
            EXPECT_EQ(params.GifComments, std::vector<std::string>{"late comment"});
        }
        return decoder_calls;
    };
    EXPECT_EQ(load_all(false), 1 + 2 + 3 + 4);
    EXPECT_EQ(load_all(true), 4);
}

TEST(GifLoad, StatusTellsWhyTheLoadStopped) {
    GifSpec three;
    FrameSpec f;
    f.pixels = {0, 1, 2, 3};
    three.frames = {f, f, f};
    const Bytes good = MakeGif(three);
    Bytes bad_signature = good;
    bad_signature[0] = 'X';
    const Bytes header_only(good.begin(), good.begin() + 13 + 12);
    GifSpec no_frames;
    GifSpec short_data;
    FrameSpec cut = f;
    cut.raw_data = {2, 2, 0x04 | (0x01 << 3) | (0x01 << 6), 0x05 << 1, 0};
    short_data.frames = {cut};
    GifSpec bad_codes;
    FrameSpec bad = f;
    bad.raw_data = {2, 1, 0x07, 0};
    bad_codes.frames = {f, bad};
    GifSpec zero_width;
    FrameSpec empty = f;
    empty.width = 0;
    empty.pixels.clear();
    zero_width.frames = {empty};
    GifSpec huge_screen = three;
    huge_screen.width = 65535;
    huge_screen.height = 65535;

    struct Case {
        const char* name;
        Bytes file;
        int index;
        ReadError load;
        ReadError probe;
    };
    const Case cases[] = {
        {"whole", good, 2, ReadError::kNone, ReadError::kNone},
        {"no GIF signature", bad_signature, 0, ReadError::kBadData, ReadError::kBadData},
        {"nothing after the tables", header_only, 0, ReadError::kTruncated, ReadError::kTruncated},
        {"no frame before the trailer", MakeGif(no_frames), 0, ReadError::kBadData,
         ReadError::kBadData},
        {"data ending early", MakeGif(short_data), 0, ReadError::kTruncated, ReadError::kNone},
        {"code before any entry", MakeGif(bad_codes), 1, ReadError::kBadData, ReadError::kNone},
        {"zero-width frame", MakeGif(zero_width), 0, ReadError::kBadData, ReadError::kNone},
        {"screen far larger than the file", MakeGif(huge_screen), 0, ReadError::kTooLarge,
         ReadError::kTooLarge},
    };
    for (const Case& c : cases) {
        const Outcome load = LoadOutcome(c.file, c.index, nullptr);
        EXPECT_EQ(load.error, c.load) << c.name;
        EXPECT_EQ(load.aborted, c.load != ReadError::kNone) << c.name;

        TVxBitmap image;
        TIOParams params;
        params.GifImageIndex = c.index;
        bool aborted = false;
        ProgressRec progress(aborted);
        TMemoryStream stream(c.file);
        const ReadResult probe =
            LoadGifStream(stream, image, params, progress, ReadRequest{.params_only = true});
        EXPECT_EQ(probe.status.kind, c.probe) << c.name;
        EXPECT_EQ(aborted, c.probe != ReadError::kNone) << c.name;
    }
}

// Fills `params` by a probe of frame `index`; true when the probe failed.
bool Probe(const Bytes& file, int index, TIOParams& params) {
    params.GifImageIndex = index;
    bool aborted = false;
    TVxBitmap untouched(1, 1, pf8g);
    ProgressRec progress(aborted);
    TMemoryStream stream(file);
    LoadGifStream(stream, untouched, params, progress, ReadRequest{.params_only = true});
    EXPECT_EQ(untouched.PixelFormat(), pf8g);
    return aborted;
}

// The probe and the load agree on the record of a frame.
void ExpectProbeMatchesLoad(const Bytes& file, int index, const std::string& what) {
    const Outcome load = LoadOutcome(file, index, nullptr);
    TIOParams probe;
    const bool aborted = Probe(file, index, probe);
    // Broken pixel data is found only by decoding; such a load may still give a picture.
    if (load.error != ReadError::kTruncated && load.error != ReadError::kBadData) {
        EXPECT_EQ(aborted, load.aborted) << what;
    }
    if (load.format == pf8g) {
        return;  // the load gave no picture
    }
    EXPECT_EQ(probe.Width, load.width) << what << " frame " << index;
    EXPECT_EQ(probe.Height, load.height) << what << " frame " << index;
    EXPECT_EQ(probe.Width, load.record_width) << what;
    EXPECT_EQ(probe.Height, load.record_height) << what;
    EXPECT_EQ(probe.GifXPos, load.x) << what;
    EXPECT_EQ(probe.GifYPos, load.y) << what;
    EXPECT_EQ(probe.GifAction, load.action) << what;
    EXPECT_EQ(probe.GifDelayTime, load.delay) << what;
    EXPECT_EQ(probe.BitsPerSample, load.bits) << what;
    EXPECT_EQ(probe.ImageCount(), load.image_count) << what;
    EXPECT_EQ(probe.GifComments, load.comments) << what;
}

TEST(GifLoad, ProbeReportsWhatTheLoadGives) {
    // A first frame smaller than the screen, and one placed inside it.
    GifSpec small_first = FourFrames();
    GifSpec inside;
    inside.width = 3;
    inside.height = 3;
    FrameSpec f;
    f.x = 1;
    f.y = 1;
    f.width = 1;
    f.height = 1;
    f.pixels = {2};
    inside.frames = {f};
    GifSpec past = FourFrames();
    past.frames[3].x = 5;
    for (const auto& [name, spec] : {std::pair{"small first frame", small_first},
                                     std::pair{"one frame inside the screen", inside},
                                     std::pair{"a frame past the screen", past}}) {
        const Bytes file = MakeGif(spec);
        for (int n = 0; n < 6; ++n) {
            ExpectProbeMatchesLoad(file, n, name);
        }
    }
    TIOParams probe;
    EXPECT_FALSE(Probe(MakeGif(small_first), 0, probe));
    EXPECT_EQ(probe.Width, 4);
    EXPECT_EQ(probe.Height, 2);
}

// ---- the public corpus ----

std::filesystem::path CorpusDir() { return std::filesystem::path(VX_CORPUS_DIR); }

using Picture = test::RgbaPicture;

using ManifestRow = test::CorpusEntry;

std::vector<ManifestRow> Manifest(const std::string& format) {
    return test::CorpusEntries(CorpusDir(), format);
}

// Reference pictures that do not show frame 0: the GIF suite's animations whose frames all have
// no delay are shown combined (the last frame), and one whose numbering skips the full-screen
// first frame.
const std::map<std::string, int> kReferenceFrame = {
    {"gif/pygif/high-color.gif", 3},
    {"gif/pygif/images-combine.gif", 3},
    {"gif/pygif/images-overlap.gif", 1},
    {"gif/pygif/dispose-restore-previous.gif", 1},
};

TEST(GifCorpus, FramesMatchTheirReferences) {
    const auto rows = Manifest("gif");
    if (rows.empty()) {
        GTEST_SKIP() << "corpus not present";
    }
    int matched = 0;
    int with_ref = 0;
    for (const ManifestRow& row : rows) {
        SCOPED_TRACE(row.file);
        TVxBitmap image;
        TIOParams params;
        const auto frame = kReferenceFrame.find(row.file);
        params.GifImageIndex = frame == kReferenceFrame.end() ? 0 : frame->second;
        const Read r = Load(test::ReadFile((CorpusDir() / row.file).string()), image, params);
        if (row.reference.empty()) {
            // Files no reference decoder reads: the flag, and no crash.
            EXPECT_TRUE(r.aborted) << row.file;
            std::printf("%s: no reference, aborted=%d\n", row.file.c_str(), r.aborted);
            continue;
        }
        ++with_ref;
        Picture ref;
        ASSERT_TRUE(test::ReadPngRgba(CorpusDir() / row.reference, ref));
        ASSERT_EQ(image.Width(), ref.width);
        ASSERT_EQ(image.Height(), ref.height);
        const Bytes have = Rgba(image, r.mask.get());
        int64_t differ = 0;
        int64_t undrawn = 0;
        for (size_t i = 0; i + 3 < have.size(); i += 4) {
            const bool same = std::equal(have.begin() + static_cast<ptrdiff_t>(i),
                                         have.begin() + static_cast<ptrdiff_t>(i + 4),
                                         ref.rgba.begin() + static_cast<ptrdiff_t>(i));
            if (same || (have[i + 3] == 0 && ref.rgba[i + 3] == 0)) {
                continue;
            }
            // Pillow shows the screen no frame has drawn yet opaque (see below).
            if (row.reference_source == "pillow" && have[i + 3] == 0) {
                ++undrawn;
            } else {
                ++differ;
            }
        }
        std::printf("%s [%s] frame %d: %lld pixels differ, %lld undrawn, aborted=%d\n",
                    row.file.c_str(), row.expected.c_str(), params.GifImageIndex,
                    static_cast<long long>(differ), static_cast<long long>(undrawn), r.aborted);
        matched += differ == 0;
        if (row.expected != "questionable") {
            EXPECT_FALSE(r.aborted);
        }
        EXPECT_EQ(differ, 0);
    }
    std::printf("gif files matching their reference: %d of %d\n", matched, with_ref);
}

// Frame n of every animated corpus file, composed by LoadGifStream, against Pillow's
// Image.seek(n) converted to RGBA. Pixels transparent in both agree whatever their colour.
// Pillow fills the part of the screen that no frame has drawn yet with the opaque colour of
// entry 0, and a frame cleared by disposal 2 with the opaque background, where we, like the GIF
// suites' own references, leave both transparent; such pixels are counted apart and must be the
// only differences.
constexpr const char* kPillowFrames = R"(
import sys
from PIL import Image
out = sys.argv[1]
for k, path in enumerate(sys.argv[2:]):
    im = Image.open(path)
    n = getattr(im, "n_frames", 1)
    for i in range(n):
        im.seek(i)
        rgba = im.convert("RGBA")
        with open("%s/%d.%d.rgba" % (out, k, i), "wb") as f:
            f.write(b"%d %d\n" % rgba.size)
            f.write(rgba.tobytes())
    print(n)
)";

TEST(GifCorpus, AnimatedFramesMatchPillow) {
    std::vector<ManifestRow> animated;
    for (const ManifestRow& row : Manifest("gif")) {
        if (row.frames > 1) {
            animated.push_back(row);
        }
    }
    if (animated.empty()) {
        GTEST_SKIP() << "corpus not present";
    }
    if (test::Run("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0) {
        GTEST_SKIP() << "Pillow not installed";
    }
    test::TempDir dir;
    {
        std::ofstream script(dir.Path("frames.py"));
        script << kPillowFrames;
    }
    std::string command = "/usr/bin/python3 " + dir.Path("frames.py") + " " + dir.Dir();
    for (const ManifestRow& row : animated) {
        command += " '" + (CorpusDir() / row.file).string() + "'";
    }
    std::string counts;
    ASSERT_EQ(test::RunCapture(command, counts), 0);
    int frames_checked = 0;
    int frames_exact = 0;
    for (size_t k = 0; k < animated.size(); ++k) {
        const ManifestRow& row = animated[k];
        const Bytes file = test::ReadFile((CorpusDir() / row.file).string());
        for (int n = 0; n < row.frames; ++n) {
            SCOPED_TRACE(row.file + " frame " + std::to_string(n));
            const Bytes dump =
                test::ReadFile(dir.Path(std::to_string(k) + "." + std::to_string(n) + ".rgba"));
            ASSERT_FALSE(dump.empty());
            const auto newline = std::find(dump.begin(), dump.end(), uint8_t{'\n'});
            int ref_width = 0;
            int ref_height = 0;
            std::sscanf(std::string(dump.begin(), newline).c_str(), "%d %d", &ref_width,
                        &ref_height);
            const Bytes want(newline + 1, dump.end());
            TVxBitmap image;
            TIOParams params;
            params.GifImageIndex = n;
            const Read r = Load(file, image, params);
            EXPECT_FALSE(r.aborted);
            EXPECT_EQ(r.frames, row.frames);
            ASSERT_EQ(image.Width(), ref_width);
            ASSERT_EQ(image.Height(), ref_height);
            const Bytes have = Rgba(image, r.mask.get());
            int64_t differ = 0;
            int64_t undrawn = 0;
            for (size_t i = 0; i + 3 < have.size(); i += 4) {
                if (have[i + 3] == 0 && want[i + 3] == 0) {
                    continue;
                }
                if (std::equal(have.begin() + static_cast<ptrdiff_t>(i),
                               have.begin() + static_cast<ptrdiff_t>(i + 4),
                               want.begin() + static_cast<ptrdiff_t>(i))) {
                    continue;
                }
                if (have[i + 3] == 0) {
                    ++undrawn;
                } else {
                    ++differ;
                }
            }
            std::printf(
                "%s frame %d: %lld pixels differ, %lld cleared or undrawn pixels opaque in "
                "Pillow\n",
                row.file.c_str(), n, static_cast<long long>(differ),
                static_cast<long long>(undrawn));
            EXPECT_EQ(differ, 0);
            ++frames_checked;
            frames_exact += differ == 0 && undrawn == 0;
        }
    }
    std::printf("animated frames checked against Pillow: %d, identical: %d\n", frames_checked,
                frames_exact);
}

TEST(GifCorpus, ProbeReportsWhatTheLoadGives) {
    const auto rows = Manifest("gif");
    if (rows.empty()) {
        GTEST_SKIP() << "corpus not present";
    }
    for (const ManifestRow& row : rows) {
        const Bytes file = test::ReadFile((CorpusDir() / row.file).string());
        for (int n = 0; n < std::max(row.frames, 1); ++n) {
            ExpectProbeMatchesLoad(file, n, row.file);
        }
    }
}

TEST(GifCorpus, KeptStateGivesWhatAFreshLoadGives) {
    int files = 0;
    for (const ManifestRow& row : Manifest("gif")) {
        if (row.frames < 2) {
            continue;
        }
        ++files;
        const Bytes file = test::ReadFile((CorpusDir() / row.file).string());
        std::vector<int> order;
        for (int n = 0; n <= row.frames; ++n) {
            order.push_back(n);
        }
        order.push_back(1);  // back to an earlier frame
        order.push_back(row.frames - 1);
        ExpectStateChangesNothing(file, order, row.file);
        ExpectStateChangesNothing(file, order, row.file + ", native", true);
    }
    if (files == 0) {
        GTEST_SKIP() << "corpus not present";
    }
}

}  // namespace
}  // namespace vx
