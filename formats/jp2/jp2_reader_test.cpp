/*
 * Round-trips small pictures through OpenJPEG and ReadJpeg2000Stream and checks the result. Encode
 * turns a J2kSpec (a sample function per component) into a JP2 file or a bare code stream in
 * memory, Decode reads it back into a Decoded, and Pixels flattens the bitmap to RGB triples for
 * comparison. The tests cover component mapping, agreement between the two containers, header-only
 * reads, refused input that must abort and leave a pre-filled image alone, stream exceptions,
 * hand-built High-Throughput streams checked against opj_decompress, and corpus files checked
 * against reference PNGs. The corpus tests skip when no file was compared.
 */
#include "formats/jp2/jp2_reader.h"

#include <gtest/gtest.h>
#include <openjpeg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/judge.h"

namespace vx {
namespace {

using Bytes = std::vector<uint8_t>;
using Rgb = std::array<uint8_t, 3>;

// ---- pictures encoded with OpenJPEG in memory ----

struct CompSpec {
    // Defaults give an unsigned 8-bit component at full resolution; dx and dy are the subsampling
    // steps on the reference grid.
    uint32_t prec = 8;
    bool sgnd = false;
    uint32_t dx = 1;
    uint32_t dy = 1;
};

// Width and height are the picture's size on the reference grid, and x0 and y0 are where it
// starts; each component's own size is derived from these in Encode.
struct J2kSpec {
    uint32_t width = 4;
    uint32_t height = 4;
    uint32_t x0 = 0;  // picture offset on the reference grid
    uint32_t y0 = 0;
    OPJ_COLOR_SPACE colour_space = OPJ_CLRSPC_GRAY;
    std::vector<CompSpec> comps{CompSpec{}};
    // Sample of component c at component coordinates (x, y), counted from the component's origin.
    std::function<int32_t(int c, uint32_t x, uint32_t y)> sample;
};

// Encoder output: position is moved by the seek and skip callbacks as well as by writes, so a
// write may land inside bytes already written or past the current end.
struct Sink {
    Bytes bytes;
    size_t position = 0;
};

// Each component's origin and size come from ceiling division of the picture bounds by its
// subsampling. For example, with x0 1, width 4 and dx 2, p.x0 = (1 + 1) / 2 = 1 and p.w = (1 + 4 +
// 1) / 2 - 1 = 2. The test fails through EXPECT_TRUE if any encoder step fails.
Bytes Encode(const J2kSpec& spec, OPJ_CODEC_FORMAT format) {
    std::vector<opj_image_cmptparm_t> parms(spec.comps.size());
    uint32_t smallest = UINT32_MAX;
    for (size_t i = 0; i < spec.comps.size(); ++i) {
        const CompSpec& c = spec.comps[i];
        opj_image_cmptparm_t& p = parms[i];
        p.dx = c.dx;
        p.dy = c.dy;
        p.x0 = (spec.x0 + c.dx - 1) / c.dx;
        p.y0 = (spec.y0 + c.dy - 1) / c.dy;
        p.w = (spec.x0 + spec.width + c.dx - 1) / c.dx - p.x0;
        p.h = (spec.y0 + spec.height + c.dy - 1) / c.dy - p.y0;
        p.prec = c.prec;
        p.sgnd = c.sgnd ? 1 : 0;
        // This is the smallest width or height over all components, which bounds the number of
        // resolutions chosen below.
        smallest = std::min({smallest, p.w, p.h});
    }
    opj_image_t* image =
        opj_image_create(static_cast<OPJ_UINT32>(parms.size()), parms.data(), spec.colour_space);
    // The picture area on the reference grid is set from the spec, so that offset pictures keep
    // their origin.
    image->x0 = spec.x0;
    image->y0 = spec.y0;
    image->x1 = spec.x0 + spec.width;
    image->y1 = spec.y0 + spec.height;
    for (size_t i = 0; i < parms.size(); ++i) {
        for (uint32_t y = 0; y < parms[i].h; ++y) {
            for (uint32_t x = 0; x < parms[i].w; ++x) {
                // Component data is row-major with the component's own width, and the spec's
                // sample function is given component coordinates.
                image->comps[i].data[y * parms[i].w + x] = spec.sample(static_cast<int>(i), x, y);
            }
        }
    }
    // One quality layer at rate 0 makes OpenJPEG encode losslessly, which the exact expected
    // values in every case rely on.
    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    p.tcp_numlayers = 1;
    p.tcp_rates[0] = 0;
    p.cp_disto_alloc = 1;
    // The resolution count grows while 2^r still fits in the smallest component, capped at 6. With
    // smallest 4: r 1 (2 <= 4) becomes 2, r 2 (4 <= 4) becomes 3, and then 8 > 4 stops, giving 3
    // resolutions. A 1-pixel component keeps a single resolution.
    int resolutions = 1;
    while (resolutions < 6 && (2u << (resolutions - 1)) <= smallest) {
        ++resolutions;
    }
    p.numresolution = resolutions;
    bool subsampled = false;
    for (const CompSpec& c : spec.comps) {
        subsampled = subsampled || c.dx != 1 || c.dy != 1;
    }
    // The multiple-component transform is asked for only with exactly three components of equal
    // size. It is never asked for with subsampled chroma or with one or four components.
    p.tcp_mct = spec.comps.size() == 3 && !subsampled ? 1 : 0;
    opj_codec_t* codec = opj_create_compress(format);
    EXPECT_TRUE(opj_setup_encoder(codec, &p, image));
    Sink sink;
    // OPJ_FALSE makes this an output stream. The sink is borrowed, so it must outlive the stream,
    // which is destroyed before the sink's bytes are returned.
    opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
    opj_stream_set_user_data(stream, &sink, nullptr);
    // Grows the buffer only when the write reaches past the end. A write after a backward seek
    // overwrites in place.
    opj_stream_set_write_function(stream, [](void* buffer, OPJ_SIZE_T n, void* user) {
        auto* s = static_cast<Sink*>(user);
        if (s->bytes.size() < s->position + n) {
            s->bytes.resize(s->position + n);
        }
        std::memcpy(s->bytes.data() + s->position, buffer, n);
        s->position += n;
        return n;
    });
    // A skip forward past the end zero-fills the gap, so later seeks and writes stay inside the
    // vector.
    opj_stream_set_skip_function(stream, [](OPJ_OFF_T n, void* user) -> OPJ_OFF_T {
        auto* s = static_cast<Sink*>(user);
        s->position += static_cast<size_t>(n);
        if (s->bytes.size() < s->position) {
            s->bytes.resize(s->position);
        }
        return n;
    });
    // Only the position moves; the buffer grows on the next write or skip.
    opj_stream_set_seek_function(stream, [](OPJ_OFF_T at, void* user) -> OPJ_BOOL {
        static_cast<Sink*>(user)->position = static_cast<size_t>(at);
        return OPJ_TRUE;
    });
    EXPECT_TRUE(opj_start_compress(codec, image, stream));
    EXPECT_TRUE(opj_encode(codec, stream));
    EXPECT_TRUE(opj_end_compress(codec, stream));
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    // The file is as long as the furthest position any write or skip reached.
    return sink.bytes;
}

// ProgressRec refers to aborted, so this struct must outlive the call that takes the progress
// record.
struct Decoded {
    bool aborted = false;
    ReadStatus status;
    TVxBitmap image;
    TIOParams params;
};

// Header-only reads are opt-in; every test except ParamsOnlyReadsTheHeader decodes the full
// picture.
void Decode(const Bytes& file, Decoded& d, bool params_only = false) {
    TBorrowedStream stream(file);
    ProgressRec progress(d.aborted);
    d.status = ReadJpeg2000Stream(stream, d.image, d.params, params_only, progress);
}

// Row-by-row RGB triples. A pf1g pixel becomes 0 or 255 in all three channels, and any other
// format is read through GetPixelRGB.
std::vector<Rgb> Pixels(TVxBitmap& image) {
    std::vector<Rgb> out;
    for (int32_t y = 0; y < image.Height(); ++y) {
        for (int32_t x = 0; x < image.Width(); ++x) {
            if (image.PixelFormat() == pf1g) {
                const uint8_t v = image.GetPixel8(x, y) ? 255 : 0;
                out.push_back({v, v, v});
            } else {
                const Bgr24 c = image.GetPixelRGB(x, y);
                out.push_back({c.r, c.g, c.b});
            }
        }
    }
    return out;
}

// Used only in failure messages, so that a mismatching picture can be read at a glance.
std::string Show(const std::vector<Rgb>& pixels) {
    std::ostringstream s;
    for (const Rgb& p : pixels) {
        s << "(" << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << ")";
    }
    return s.str();
}

// A single row with one component, where sample x of the row is values[x].
J2kSpec Grey(uint32_t prec, bool sgnd, std::vector<int32_t> values) {
    J2kSpec s;
    s.width = static_cast<uint32_t>(values.size());
    s.height = 1;
    s.comps = {CompSpec{prec, sgnd}};
    s.sample = [values](int, uint32_t x, uint32_t) { return values[x]; };
    return s;
}

// A single row of three components with the same precision, where values[x][c] is component c of
// pixel x.
J2kSpec Colour(OPJ_COLOR_SPACE space, uint32_t prec, std::vector<std::array<int32_t, 3>> values) {
    J2kSpec s;
    s.width = static_cast<uint32_t>(values.size());
    s.height = 1;
    s.colour_space = space;
    s.comps = {CompSpec{prec}, CompSpec{prec}, CompSpec{prec}};
    s.sample = [values](int c, uint32_t x, uint32_t) { return values[x][c]; };
    return s;
}

// The expected pixel format, BitsPerSample, SamplesPerPixel and RGB pixels after decoding the
// spec.
struct MapCase {
    const char* name;
    J2kSpec spec;
    TVxPixelFormat want_format;
    int want_bits;
    int want_samples;
    std::vector<Rgb> want;
};

std::vector<MapCase> MapCases() {
    std::vector<MapCase> cases;
    auto add = [&cases](const char* name, J2kSpec spec, TVxPixelFormat format, int bits,
                        int samples, std::vector<Rgb> want) {
        cases.push_back({name, std::move(spec), format, bits, samples, std::move(want)});
    };
    add("grey 8 bits", Grey(8, false, {0, 100, 255}), pf24RGB, 8, 1,
        {{0, 0, 0}, {100, 100, 100}, {255, 255, 255}});
    // 12 bits keep the top 8: 0x123 >> 4 = 0x12. BitsPerSample still reports the stored precision
    // of 12, not 8.
    add("grey 12 bits: the top 8 bits", Grey(12, false, {0, 0x123, 0xFFF}), pf24RGB, 12, 1,
        {{0, 0, 0}, {0x12, 0x12, 0x12}, {255, 255, 255}});
    // Below 8 bits the sample is shifted up rather than scaled: 5 << 4 = 0x50, and the maximum 15
    // becomes 0xF0, not 255.
    add("grey 4 bits: shifted up", Grey(4, false, {0, 5, 15}), pf24RGB, 4, 1,
        {{0, 0, 0}, {0x50, 0x50, 0x50}, {0xF0, 0xF0, 0xF0}});
    add("grey 1 bit", Grey(1, false, {0, 1, 1, 0}), pf1g, 1, 1,
        {{0, 0, 0}, {255, 255, 255}, {255, 255, 255}, {0, 0, 0}});
    add("signed 8 bits offset by 128", Grey(8, true, {-128, 0, 127}), pf24RGB, 8, 1,
        {{0, 0, 0}, {128, 128, 128}, {255, 255, 255}});
    // The offset is 2048 and then the top 8 bits are kept: -1 + 2048 = 0x7FF, and 0x7FF >> 4 =
    // 0x7F = 127.
    add("signed 12 bits", Grey(12, true, {-2048, -1, 2047}), pf24RGB, 12, 1,
        {{0, 0, 0}, {127, 127, 127}, {255, 255, 255}});
    add("rgb 8 bits", Colour(OPJ_CLRSPC_SRGB, 8, {{10, 20, 30}, {200, 100, 0}}), pf24RGB, 8, 3,
        {{10, 20, 30}, {200, 100, 0}});
    add("rgb 16 bits", Colour(OPJ_CLRSPC_SRGB, 16, {{0x1234, 0xFF00, 0x00FF}}), pf24RGB, 16, 3,
        {{0x12, 0xFF, 0x00}});
    // Y 100, Cb 200, Cr 50: red 100 - 109, green 100 - 25 + 56, blue 100 + 128.
    add("YCbCr", Colour(OPJ_CLRSPC_SYCC, 8, {{100, 128, 128}, {100, 200, 50}}), pf24RGB, 8, 3,
        {{100, 100, 100}, {0, 131, 228}});
    {
        // 4:2:0 chroma with a picture offset of (1, 1) on the reference grid: picture pixel
        // (x, y) sits at grid (x + 1, y + 1) and takes chroma sample (floor((x + 1) / 2) - 1),
        // clamped to 0 at the left and top edges.
        J2kSpec s;
        // The offset is odd on both axes, so the clamping at the left and top edges described
        // above is exercised.
        s.x0 = 1;
        s.y0 = 1;
        s.colour_space = OPJ_CLRSPC_SYCC;
        s.comps = {CompSpec{8, false, 1, 1}, CompSpec{8, false, 2, 2}, CompSpec{8, false, 2, 2}};
        // Luma and blue chroma stay at the neutral 128, so only red chroma varies, by chroma
        // column and row, and blue always comes out as 128.
        s.sample = [](int c, uint32_t x, uint32_t y) {
            return c == 0 ? 128 : c == 1 ? 128 : static_cast<int32_t>(100 + 40 * x + 80 * y);
        };
        // Picture pixel x lies at grid x + 1; the chroma samples at grid 2, 4, ...: pixels
        // 0 to 2 take chroma column 0, pixel 3 column 1 (rows likewise). Y and Cb are neutral,
        // so red = 128 + 1.402 (Cr - 128) and green = 128 - 0.714 (Cr - 128).
        const std::array<int, 4> chroma_index{0, 0, 0, 1};
        std::vector<Rgb> want;
        for (uint32_t y = 0; y < 4; ++y) {
            for (uint32_t x = 0; x < 4; ++x) {
                // Pixel (3, 3) takes chroma (1, 1): cr = 220, red = 128 + round(1.402 * 92) = 257,
                // clamped to 255, and green = 128 + round(-0.71414 * 92) = 62.
                const int cr = 100 + 40 * chroma_index[x] + 80 * chroma_index[y];
                const auto red = static_cast<uint8_t>(std::clamp(
                    128 + static_cast<int>(std::nearbyint(1.402f * (cr - 128))), 0, 255));
                const auto green = static_cast<uint8_t>(std::clamp(
                    128 + static_cast<int>(std::nearbyint(-0.71414f * (cr - 128))), 0, 255));
                want.push_back({red, green, 128});
            }
        }
        add("YCbCr 4:2:0 with an offset", s, pf24RGB, 8, 3, want);
    }
    return cases;
}

// Each case runs for both containers, except the one pairing skipped below.
TEST(Jpeg2000Reader, ComponentsMapToTheContainer) {
    for (const MapCase& c : MapCases()) {
        for (const OPJ_CODEC_FORMAT format : {OPJ_CODEC_J2K, OPJ_CODEC_JP2}) {
            // A bare code stream names no colour space: three full-size components read as RGB,
            // so YCbCr without subsampling needs the JP2 colr box.
            const bool subsampled = c.spec.comps.size() > 1 && c.spec.comps[1].dx > 1;
            if (format == OPJ_CODEC_J2K && c.spec.colour_space == OPJ_CLRSPC_SYCC && !subsampled) {
                continue;
            }
            SCOPED_TRACE(std::string(c.name) +
                         (format == OPJ_CODEC_JP2 ? ", JP2" : ", code stream"));
            Decoded d;
            Decode(Encode(c.spec, format), d);
            // Failure messages name the read error kind and text.
            ASSERT_TRUE(d.status.ok()) << ReadErrorName(d.status.kind) << ": " << d.status.what;
            EXPECT_FALSE(d.aborted);
            EXPECT_EQ(d.image.PixelFormat(), c.want_format);
            EXPECT_EQ(d.params.Width, static_cast<int>(c.spec.width));
            EXPECT_EQ(d.params.Height, static_cast<int>(c.spec.height));
            EXPECT_EQ(d.params.BitsPerSample, c.want_bits);
            EXPECT_EQ(d.params.SamplesPerPixel, c.want_samples);
            EXPECT_EQ(d.params.DpiX(), 300);
            const std::vector<Rgb> have = Pixels(d.image);
            EXPECT_EQ(have, c.want) << "have " << Show(have) << "\nwant " << Show(c.want);
        }
    }
}

// Three 8-bit RGB components where component c at (x, y) is (7x + 3y + 50c) mod 256, so the
// channels differ from one another and the values wrap within 37 columns.
J2kSpec Gradient(uint32_t width, uint32_t height) {
    J2kSpec s;
    s.width = width;
    s.height = height;
    s.colour_space = OPJ_CLRSPC_SRGB;
    s.comps = {CompSpec{}, CompSpec{}, CompSpec{}};
    s.sample = [](int c, uint32_t x, uint32_t y) {
        return static_cast<int32_t>((x * 7 + y * 3 + c * 50) % 256);
    };
    return s;
}

TEST(Jpeg2000Reader, Jp2FileAndCodeStreamDecodeAlike) {
    const J2kSpec spec = Gradient(37, 23);
    Decoded jp2;
    Decode(Encode(spec, OPJ_CODEC_JP2), jp2);
    Decoded j2k;
    Decode(Encode(spec, OPJ_CODEC_J2K), j2k);
    ASSERT_TRUE(jp2.status.ok());
    ASSERT_TRUE(j2k.status.ok());
    EXPECT_EQ(Pixels(jp2.image), Pixels(j2k.image));
    // Index 37 * 5 + 6 is pixel (6, 5): 6 * 7 + 5 * 3 = 57, giving 57, 107 and 157 for the three
    // components.
    EXPECT_EQ(Pixels(jp2.image)[37 * 5 + 6],
              (Rgb{(6 * 7 + 15) % 256, (6 * 7 + 15 + 50) % 256, (6 * 7 + 15 + 100) % 256}));
}

TEST(Jpeg2000Reader, ParamsOnlyReadsTheHeader) {
    // 12-bit components check that BitsPerSample comes from the header rather than from the 8-bit
    // output.
    J2kSpec spec = Gradient(40, 30);
    spec.comps = {CompSpec{12}, CompSpec{12}, CompSpec{12}};
    for (const OPJ_CODEC_FORMAT format : {OPJ_CODEC_J2K, OPJ_CODEC_JP2}) {
        Decoded d;
        // A 2 x 2 image and a one-entry colour map are set up beforehand. The read must clear the
        // map but leave the image's size unchanged.
        d.image.Allocate(2, 2, pf8g);
        d.params.SetColorMap({Bgr24{}});
        Decode(Encode(spec, format), d, true);
        ASSERT_TRUE(d.status.ok());
        EXPECT_EQ(d.params.Width, 40);
        EXPECT_EQ(d.params.Height, 30);
        EXPECT_EQ(d.params.BitsPerSample, 12);
        EXPECT_EQ(d.params.SamplesPerPixel, 3);
        EXPECT_EQ(d.params.ColorMapCount, 0);
        EXPECT_EQ(d.image.Width(), 2);
    }
}

// The four-character type of the JP2 colour specification box, searched for in encoded files.
const std::string kColr = "colr";

TEST(Jpeg2000Reader, RefusedFilesAbortAndLeaveTheImage) {
    J2kSpec four = Gradient(8, 8);
    four.comps.push_back(CompSpec{});
    // The library writes no enumerated colour space for CMYK; set the colr box's to 12 (CMYK).
    Bytes cmyk = Encode(four, OPJ_CODEC_JP2);
    const auto colr = std::search(cmyk.begin(), cmyk.end(), kColr.begin(), kColr.end());
    ASSERT_NE(colr, cmyk.end());
    // After the 4-byte type come the method, precedence and approximation bytes, then the
    // enumerated colour space as a big-endian 32-bit value at offsets 7 to 10.
    ASSERT_EQ(colr[4], 1);  // method 1: enumerated colour space
    colr[7] = 0;
    colr[8] = 0;
    colr[9] = 0;
    colr[10] = 12;
    // A 64 x 64 code stream that is the basis of the truncated and capped cases, so only the named
    // fault differs from a readable file.
    const Bytes valid = Encode(Gradient(64, 64), OPJ_CODEC_J2K);
    struct Case {
        const char* name;
        Bytes file;
        ImageLimits limits;
        ReadError want;
    };
    std::vector<Case> cases;
    // Four bytes that carry no JPEG 2000 signature.
    cases.push_back({"not JPEG 2000", Bytes{'P', '6', '\n', '1'}, {}, ReadError::kBadData});
    cases.push_back({"CMYK", cmyk, {}, ReadError::kUnsupported});
    cases.push_back(
        {"header cut", Bytes(valid.begin(), valid.begin() + 30), {}, ReadError::kBadData});
    cases.push_back({"data cut",
                     Bytes(valid.begin(), valid.begin() + static_cast<long>(valid.size() / 2)),
                     {},
                     ReadError::kBadData});
    // 64 x 64 is 4096 pixels, so a cap one below that refuses the picture, as does a side limit of
    // 63.
    cases.push_back(
        {"over the pixel cap", valid, {.max_pixels = 64 * 64 - 1}, ReadError::kTooLarge});
    cases.push_back({"over the dimension cap", valid, {.max_dimension = 63}, ReadError::kTooLarge});
    // The SIZ marker (right after SOC) claiming a 16-million-pixel grid each way: refused from
    // the marker itself, before the library spends seconds setting the grid up.
    Bytes huge_grid = valid;
    // The SIZ marker must follow SOC at offset 2, otherwise the offsets patched below would miss
    // its fields.
    ASSERT_EQ(huge_grid[2], 0xFF);
    ASSERT_EQ(huge_grid[3], 0x51);
    // After the marker, Lsiz and Rsiz, offsets 8 and 12 hold the grid width and height, and
    // offsets 24 and 28 hold the tile width and height. The grid offsets stay 0, so the grid
    // remains a single tile.
    for (const size_t at : {size_t{8}, size_t{12}, size_t{24}, size_t{28}}) {  // grid and tile
        huge_grid[at] = 0x00;
        huge_grid[at + 1] = 0xF4;
        huge_grid[at + 2] = 0x24;
        huge_grid[at + 3] = 0x00;
    }
    cases.push_back({"huge grid in the SIZ marker", huge_grid, {}, ReadError::kTooLarge});
    // Each case starts from a 3 x 3 image filled with 7, so any write to the image by a refused
    // read shows up at (1, 1).
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d;
        d.params.Limits = c.limits;
        d.image.Allocate(3, 3, pf8g);
        d.image.Fill(7u);
        Decode(c.file, d);
        EXPECT_TRUE(d.aborted);
        EXPECT_EQ(d.status.kind, c.want) << ReadErrorName(d.status.kind);
        EXPECT_EQ(d.image.Width(), 3);
        EXPECT_EQ(d.image.GetPixel8(1, 1), 7);
    }
}

// A stream that fails every read after a number of bytes.
class FailingStream final : public TStream {
public:
    // bytes_ is held by reference, so the vector must outlive the stream.
    FailingStream(const Bytes& bytes, size_t fail_at) : bytes_(bytes), fail_at_(fail_at) {}
    // Reads stop at fail_at_ with a short count and throw only on the next call. With fail_at_ 10,
    // position 8 and a 5-byte buffer, the read returns 2 bytes and the following read throws.
    size_t Read(std::span<uint8_t> buffer) override {
        if (position_ >= fail_at_) {
            throw EVxStreamError("read error");
        }
        const size_t n = std::min(buffer.size(), std::min(fail_at_, bytes_.size()) - position_);
        std::copy_n(bytes_.begin() + static_cast<long>(position_), n, buffer.begin());
        position_ += n;
        return n;
    }
    size_t Write(std::span<const uint8_t>) override { return 0; }
    // Seeking clamps below 0 but not past the end. Size reports the whole file even though reads
    // end at fail_at_.
    int64_t Seek(int64_t offset, SeekOrigin origin) override {
        const int64_t base = origin == SeekOrigin::kBegin     ? 0
                             : origin == SeekOrigin::kCurrent ? static_cast<int64_t>(position_)
                                                              : Size();
        position_ = static_cast<size_t>(std::max<int64_t>(base + offset, 0));
        return static_cast<int64_t>(position_);
    }
    int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }

private:
    const Bytes& bytes_;
    size_t fail_at_;
    size_t position_ = 0;
};

// ---- High-Throughput (HT) code streams and JPH files ----

void PutBe(Bytes& b, uint32_t v, int bytes) {
    // Writes the low `bytes` bytes of v, most significant first: PutBe(b, 0x4000, 2) appends 0x40
    // then 0x00.
    for (int i = bytes - 1; i >= 0; --i) {
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// An 8-bit grey HT code stream of one tile: SIZ with the HT capability bit, a CAP marker naming
// the HT part, COD with the HT code-block style, and one empty packet (no code block carries
// data, so every sample is the level shift).
Bytes HtCodeStream(uint32_t width, uint32_t height) {
    Bytes b{0xFF, 0x4F, 0xFF, 0x51};
    PutBe(b, 41, 2);      // Lsiz
    PutBe(b, 0x4000, 2);  // Rsiz: HT capabilities in CAP
    // In the SIZ order of grid size, grid offset, tile size and tile offset, so the single tile
    // covers the whole grid.
    for (const uint32_t v : {width, height, 0u, 0u, width, height, 0u, 0u}) {
        PutBe(b, v, 4);
    }
    PutBe(b, 1, 2);                                       // one component
    b.insert(b.end(), {7, 1, 1});                         // 8 bits unsigned, no subsampling
    b.insert(b.end(), {0xFF, 0x50});                      // CAP
    PutBe(b, 8, 2);                                       // Lcap
    PutBe(b, 0x00020000, 4);                              // Pcap: part 15
    PutBe(b, 0, 2);                                       // Ccap15
    b.insert(b.end(), {0xFF, 0x52, 0, 12, 0, 0, 0, 1, 0,  // COD: LRCP, 1 layer, no MCT
                       0, 4, 4, 0x40, 1});                // 0 levels, 64 x 64, HT, 5-3
    b.insert(b.end(), {0xFF, 0x5C, 0, 4, 0x40, 0x40});    // QCD: reversible, 2 guard bits
    b.insert(b.end(), {0xFF, 0x90, 0, 10, 0, 0});         // SOT: tile 0
    PutBe(b, 15, 4);                                      // Psot: SOT + SOD + the packet
    b.insert(b.end(), {0, 1, 0xFF, 0x93, 0x00, 0xFF, 0xD9});
    return b;
}

// The code stream in a JP2 file of brand "jph ".
Bytes JphFile(uint32_t width, uint32_t height) {
    // The boxes are the signature, a file type box, a header box with ihdr and colr, and the
    // contiguous code stream box.
    const Bytes stream = HtCodeStream(width, height);
    Bytes b{0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    b.insert(b.end(), {0, 0, 0, 20, 'f', 't', 'y', 'p', 'j', 'p', 'h', ' ', 0, 0, 0, 0});
    b.insert(b.end(), {'j', 'p', 'h', ' '});
    b.insert(b.end(), {0, 0, 0, 45, 'j', 'p', '2', 'h', 0, 0, 0, 22, 'i', 'h', 'd', 'r'});
    // ihdr stores height before width.
    PutBe(b, height, 4);
    PutBe(b, width, 4);
    b.insert(b.end(), {0, 1, 7, 7, 0, 0});
    b.insert(b.end(), {0, 0, 0, 15, 'c', 'o', 'l', 'r', 1, 0, 0, 0, 0, 0, 17});  // greyscale
    // A box length counts its own 8-byte header of length and type.
    PutBe(b, static_cast<uint32_t>(8 + stream.size()), 4);
    b.insert(b.end(), {'j', 'p', '2', 'c'});
    b.insert(b.end(), stream.begin(), stream.end());
    return b;
}

// HT code streams and JPH files are read, each giving what OpenJPEG's own tool gives.
TEST(Jpeg2000Reader, HighThroughputStreamsAndJphFilesAreRead) {
    // The expected pixels come from OpenJPEG's command-line decoder, so the test cannot judge
    // anything without it.
    if (!test::HaveTool("opj_decompress")) {
        GTEST_SKIP() << "opj_decompress not installed";
    }
    test::TempDir dir;
    const std::pair<const char*, Bytes> cases[] = {{"ht.j2k", HtCodeStream(7, 5)},
                                                   {"ht.jp2", JphFile(7, 5)}};
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        test::WriteFile(dir.Path(name), file);
        // The reference decode is written as a grey PGM, and each of its samples is compared with
        // all three channels of the reader's pixel.
        ASSERT_EQ(test::Run("opj_decompress -i " + dir.Path(name) + " -o " + dir.Path("ref.pgm") +
                            " >/dev/null 2>&1"),
                  0);
        const auto want = test::ReadPnm(dir.Path("ref.pgm"));
        ASSERT_TRUE(want.has_value());
        Decoded d;
        Decode(file, d);
        ASSERT_TRUE(d.status.ok()) << d.status.what;
        ASSERT_EQ(d.image.Width(), want->width);
        ASSERT_EQ(d.image.Height(), want->height);
        const std::vector<Rgb> have = Pixels(d.image);
        for (size_t i = 0; i < have.size(); ++i) {
            // The pixel index is streamed into the message so that a failure names the first
            // differing pixel.
            ASSERT_EQ(have[i], (Rgb{want->samples[i], want->samples[i], want->samples[i]})) << i;
        }
    }
}

TEST(Jpeg2000Reader, StreamErrorsReachTheCaller) {
    const Bytes file = Encode(Gradient(64, 64), OPJ_CODEC_JP2);
    // Reads fail halfway through the file, and the exception must leave ReadJpeg2000Stream instead
    // of being turned into a read status.
    FailingStream stream(file, file.size() / 2);
    TVxBitmap image;
    TIOParams params;
    bool aborted = false;
    ProgressRec progress(aborted);
    EXPECT_THROW((void)ReadJpeg2000Stream(stream, image, params, false, progress), EVxStreamError);
}

// ---- the corpus against its reference decodes ----

std::string CorpusDir() {
    // The environment variable overrides the directory compiled in.
    const char* env = std::getenv("VX_CORPUS_DIR");
    return env != nullptr ? env : VX_CORPUS_DIR;
}

// A file that cannot be opened yields an empty vector, which the pairs test below takes as absent.
Bytes ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// References that cannot judge this reader, checked by eye and against ImageMagick.
const std::map<std::string, const char*> kUnusableReferences{
    // Components subsampled on the reference grid: the reference holds the component at its own
    // resolution, the reader the picture at the grid's size.
    {"jp2/openjpeg-conformance/p0_02.j2k", "reference at component resolution"},
    {"jp2/pillow/00r0_gray_l.jp2", "reference at component resolution"},
    {"jp2/pillow/00r1_graya_la.jp2", "reference at component resolution"},
    // Odd-sized 4:2:0 chroma: the reference's chroma is misplaced (a diagonal of artefacts);
    // ImageMagick's decode agrees with this reader within 1.
    {"jp2/openjpeg-nonregression/issue411-ycc420.jp2", "reference chroma misplaced"},
};

// Only files with a usable reference are compared, and they must match exactly. Unusable
// references are checked only for not aborting, and files without a reference are merely reported.
TEST(Jpeg2000ReaderCorpus, FilesMatchTheirReferences) {
    int compared = 0;
    for (const test::CorpusEntry& entry : test::CorpusEntries(CorpusDir(), "jp2")) {
        const std::string& file = entry.file;
        SCOPED_TRACE(file);
        Decoded d;
        Decode(ReadWholeFile(CorpusDir() + "/" + file), d);
        if (auto unusable = kUnusableReferences.find(file); unusable != kUnusableReferences.end()) {
            EXPECT_FALSE(d.aborted);
            std::printf("%s: %s; ours %d x %d\n", file.c_str(), unusable->second, d.image.Width(),
                        d.image.Height());
            continue;
        }
        if (entry.reference.empty()) {
            std::printf("%s: no reference; ours %s\n", file.c_str(),
                        d.aborted ? "aborted" : "decoded");
            continue;
        }
        if (d.aborted) {
            ADD_FAILURE() << "aborted: " << ReadErrorName(d.status.kind) << ": " << d.status.what;
            continue;
        }
        // Read as RGBA so that references that carry alpha are not composited; the reader maps
        // colour only, so colour is what is compared.
        test::RgbaPicture ref;
        ASSERT_TRUE(test::ReadPngRgba(CorpusDir() + "/" + entry.reference, ref));
        std::vector<Rgb> want;
        // Every fourth byte, the alpha channel, is dropped.
        for (size_t i = 0; i + 3 < ref.rgba.size(); i += 4) {
            want.push_back({ref.rgba[i], ref.rgba[i + 1], ref.rgba[i + 2]});
        }
        // Sizes are compared before pixels because the pixel loop indexes want by the reader's
        // pixel count.
        if (d.image.Width() != ref.width || d.image.Height() != ref.height) {
            ADD_FAILURE() << "size " << d.image.Width() << " x " << d.image.Height()
                          << ", reference " << ref.width << " x " << ref.height;
            continue;
        }
        const std::vector<Rgb> have = Pixels(d.image);
        size_t differing = 0;
        int max_diff = 0;
        for (size_t i = 0; i < have.size(); ++i) {
            for (int c = 0; c < 3; ++c) {
                max_diff = std::max(max_diff, std::abs(have[i][c] - want[i][c]));
            }
            // A pixel counts as differing if any of its channels differs, while max_diff tracks
            // the largest single channel difference.
            differing += have[i] != want[i] ? 1 : 0;
        }
        std::printf("%s (%s): %zu of %zu pixels differ, max %d\n", file.c_str(),
                    entry.reference_source.c_str(), differing, have.size(), max_diff);
        EXPECT_EQ(differing, 0u);
        ++compared;
    }
    // A corpus whose every file lacks a usable reference also ends in a skip.
    if (compared == 0) {
        GTEST_SKIP() << "corpus not present";
    }
}

TEST(Jpeg2000ReaderCorpus, Jp2FilesAndTheirCodeStreamsDecodeAlike) {
    const std::array<std::array<const char*, 2>, 2> pairs{{
        {"jp2/imagemagick-openjp2/input.jp2", "jp2/imagemagick-openjp2/input.j2k"},
        {"jp2/pillow/16bit.cropped.jp2", "jp2/pillow/16bit.cropped.j2k"},
    }};
    int compared = 0;
    // A pair is skipped unless both of its files are present and non-empty.
    for (const auto& [jp2_path, j2k_path] : pairs) {
        const Bytes jp2_file = ReadWholeFile(CorpusDir() + "/" + jp2_path);
        const Bytes j2k_file = ReadWholeFile(CorpusDir() + "/" + j2k_path);
        if (jp2_file.empty() || j2k_file.empty()) {
            continue;
        }
        SCOPED_TRACE(jp2_path);
        Decoded jp2;
        Decode(jp2_file, jp2);
        Decoded j2k;
        Decode(j2k_file, j2k);
        ASSERT_FALSE(jp2.aborted);
        ASSERT_FALSE(j2k.aborted);
        // BitsPerSample must agree as well as the pixels, since both files hold the same code
        // stream.
        EXPECT_EQ(jp2.params.BitsPerSample, j2k.params.BitsPerSample);
        EXPECT_EQ(Pixels(jp2.image), Pixels(j2k.image));
        ++compared;
    }
    if (compared == 0) {
        GTEST_SKIP() << "corpus not present";
    }
}

}  // namespace
}  // namespace vx
