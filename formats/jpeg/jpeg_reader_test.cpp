/*
 * Tests ReadJpegStream by making files with WriteJpegStream, sometimes patching their bytes, and
 * reading them back through a helper that passes the same flags as the loading front end. The read
 * fills a bitmap and a TIOParams record, and the tests check both. Pixel fidelity is judged by
 * Psnr against the painted original. The checks cover pixel format and colour space, resolution,
 * scaling, row limits, kept markers and metadata, and the joining of ICC chunks. Further checks
 * cover tables given in a separate stream, and damaged or cut data that must end in the abort flag
 * with every row still allocated.
 */
#include "formats/jpeg/jpeg_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/jpeg/jpeg_test_support.h"

namespace vx {
namespace {

using Bytes = std::vector<uint8_t>;
using test::PaintColourPicture;
using test::Psnr;

Bytes Encode(TVxBitmap& image, TIOParams& params,
             JpegWriteColor color = JpegWriteColor::kFromParams) {
    // The writer's abort fails the calling test through EXPECT_FALSE, but the bytes written so far
    // are still returned.
    TMemoryStream out;
    bool aborted = false;
    ProgressRec progress(aborted);
    WriteJpegStream(out, image, params, progress, color);
    EXPECT_FALSE(aborted);
    return out.Bytes();
}

// A small colour JPEG of the test picture, as our writer makes it.
Bytes ColourJpeg(int width, int height, uint8_t color_space = 2) {
    TVxBitmap image;
    PaintColourPicture(image, width, height);
    TIOParams params;
    params.JpegColorSpace = color_space;
    return Encode(image, params);
}

struct ReadResult {
    // aborted is the flag bound to the ProgressRec; last_percent keeps the last value reported to
    // progress.proc and stays -1 if the reader never reports.
    bool aborted = false;
    int last_percent = -1;
};

// Reads as the loading front end does.
ReadResult Read(const Bytes& bytes, TVxBitmap& bitmap, TIOParams& params, int max_rows = -1,
                bool header_only = false, bool invert_cmyk = false, TStream* tables = nullptr) {
    TMemoryStream stream(bytes);
    ReadResult result;
    ProgressRec progress(result.aborted);
    progress.proc = [&](TImageIO*, int percent) { result.last_percent = percent; };
    // Arguments in order: read_icc and apply_icc true, invert_cmyk from the caller, read_metadata
    // true, raw_components false, then header_only from the caller.
    ReadJpegStream(stream, tables, bitmap, max_rows, true, true, invert_cmyk, true, false,
                   header_only, progress, params);
    return result;
}

TEST(JpegRead, ColourFileDecodesWithItsFacts) {
    TVxBitmap original;
    PaintColourPicture(original, 97, 61);
    TIOParams write_params;
    write_params.SetDpiX(150);
    write_params.SetDpiY(75);
    write_params.JpegProgressive = true;
    const Bytes bytes = Encode(original, write_params);

    // Space 2 reuses the progressive file written with 150 by 75 dpi. Space 0 is encoded anew from
    // a record that sets only the colour space, so the progressive and resolution checks are kept
    // to space 2.
    for (const uint8_t space : {uint8_t{2}, uint8_t{0}}) {  // YCbCr, and RGB kept as such
        SCOPED_TRACE(int{space});
        TIOParams params;
        params.JpegColorSpace = space;
        const Bytes file = space == 2 ? bytes : Encode(original, params);
        // Set to a value that neither file holds, so the later check shows the reader replaces the
        // caller's colour space with the file's own.
        params.JpegColorSpace = 9;
        TVxBitmap bitmap;
        const ReadResult r = Read(file, bitmap, params);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.last_percent, 100);
        ASSERT_EQ(bitmap.PixelFormat(), pf24RGB);
        ASSERT_EQ(bitmap.Width(), 97);
        ASSERT_EQ(bitmap.Height(), 61);
        EXPECT_GE(Psnr(original, bitmap), 35.0);
        EXPECT_EQ(params.JpegColorSpace, space);
        EXPECT_EQ(params.SamplesPerPixel, 3);
        EXPECT_EQ(params.BitsPerSample, 8);
        EXPECT_EQ(params.Width, 97);
        EXPECT_EQ(params.JpegOriginalHeight, 61);
        EXPECT_EQ(params.JpegScaleUsed, 1);
        if (space == 2) {
            EXPECT_TRUE(params.JpegProgressive);
            EXPECT_EQ(params.DpiX(), 150);
            EXPECT_EQ(params.DpiY(), 75);
        }
        EXPECT_EQ(params.JpegWarningCount, 0);
    }
}

TEST(JpegRead, GreyAndCmykFilesByPixelFormatWish) {
    TVxBitmap original;
    PaintColourPicture(original, 40, 24);
    struct Case {
        JpegWriteColor write;
        uint8_t record_space;
        bool native;
        TVxPixelFormat want_format;
        uint8_t want_space;
    };
    // Each case gives the writer mode and record space used to write, whether a native pixel
    // format is asked, the bitmap format expected and the colour space read back. Grey files
    // report space 1, and only the native CMYK case stays pfCMYK.
    const Case cases[] = {
        {JpegWriteColor::kGrey, 2, false, pf24RGB, 1},
        {JpegWriteColor::kGrey, 2, true, pf8g, 1},
        {JpegWriteColor::kFromParams, 3, false, pf24RGB, 3},
        {JpegWriteColor::kFromParams, 3, true, pfCMYK, 3},
        {JpegWriteColor::kFromParams, 4, false, pf24RGB, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "space " << int{c.record_space} << " native " << c.native);
        TIOParams params;
        params.JpegColorSpace = c.record_space;
        const Bytes file = Encode(original, params, c.write);
        params.NativePixelFormat = c.native;
        TVxBitmap bitmap;
        ASSERT_FALSE(Read(file, bitmap, params).aborted);
        ASSERT_EQ(bitmap.PixelFormat(), c.want_format);
        EXPECT_EQ(params.JpegColorSpace, c.want_space);
        if (c.want_format == pf24RGB && c.want_space == 1) {
            // A grey file read into pf24RGB must give r, g and b equal at every pixel, not merely
            // a close colour.
            for (int y = 0; y < bitmap.Height(); ++y) {  // grey: three equal bytes
                for (int x = 0; x < bitmap.Width(); ++x) {
                    const Bgr24 p = bitmap.GetPixelRGB(x, y);
                    ASSERT_TRUE(p.r == p.g && p.g == p.b) << x << "," << y;
                }
            }
        }
        if (c.want_format == pf24RGB && c.want_space >= 3) {
            EXPECT_GE(Psnr(original, bitmap), 33.0);  // Adobe CMYK comes out in its colours
        }
        // CMYK is compared after conversion to RGB, so the check covers the channel order and
        // polarity that the reader stored.
        if (c.want_format == pfCMYK) {
            bitmap.ConvertTo(pf24RGB);
            EXPECT_GE(Psnr(original, bitmap), 33.0);
        }
    }
}

TEST(JpegRead, InvertCmykIsForDataThatHoldsTheInk) {
    TVxBitmap original;
    PaintColourPicture(original, 24, 16);
    TIOParams params;
    params.JpegColorSpace = 3;
    const Bytes file = Encode(original, params);
    TVxBitmap straight;
    TVxBitmap inverted;
    ASSERT_FALSE(Read(file, straight, params).aborted);
    ASSERT_FALSE(Read(file, inverted, params, -1, false, true).aborted);
    EXPECT_GE(Psnr(original, straight), 33.0);
    // The file holds Adobe-style CMYK, so reading it as ink inverts every channel, and PSNR falls
    // below 15 instead of staying near the original.
    EXPECT_LT(Psnr(original, inverted), 15.0);
}

TEST(JpegRead, StartMustBeWithinHundredBytes) {
    const Bytes jpeg = ColourJpeg(16, 16);
    // Leads of 0 and 99 put SOI within the first 100 offsets. 100 is one past the window, so
    // FindJpegStart gives -1 and the read aborts. In every case the stream position is back at 0.
    for (const size_t lead : {size_t{0}, size_t{99}, size_t{100}}) {
        Bytes file(lead, 0x20);
        file.insert(file.end(), jpeg.begin(), jpeg.end());
        TMemoryStream stream(file);
        EXPECT_EQ(FindJpegStart(stream), lead < 100 ? static_cast<int64_t>(lead) : -1);
        EXPECT_EQ(stream.Position(), 0);
        TVxBitmap bitmap;
        TIOParams params;
        EXPECT_EQ(Read(file, bitmap, params).aborted, lead >= 100) << lead;
    }
}

// Stray bytes between the start-of-image marker and the next marker: the content test does not
// take it (FF D8 FF), but the reader, given it by name, reads it as the library does, warning.
TEST(JpegRead, StrayBytesAfterTheStartMarker) {
    const Bytes jpeg = ColourJpeg(16, 16);
    Bytes file(jpeg.begin(), jpeg.begin() + 2);
    // The stray bytes run from 0 to 254 and hold no 0xFF, so the next marker the reader meets is
    // the original one that follows them.
    for (int b = 0; b < 0xFF; ++b) {
        file.push_back(static_cast<uint8_t>(b));
    }
    file.insert(file.end(), jpeg.begin() + 2, jpeg.end());
    TMemoryStream stream(file);
    EXPECT_EQ(FindJpegStart(stream), -1);
    TVxBitmap clean;
    TVxBitmap stray;
    TIOParams params;
    ASSERT_FALSE(Read(jpeg, clean, params).aborted);
    ASSERT_FALSE(Read(file, stray, params).aborted);
    // params is shared by both reads, so the warning count checked here comes from the second
    // read, the one with stray bytes.
    EXPECT_GT(params.JpegWarningCount, 0);
    ASSERT_EQ(stray.Width(), 16);
    EXPECT_EQ(Psnr(clean, stray), 99.0);  // the same pixels
}

// Offsets of the JFIF APP0 fields in our writer's output: SOI, FF E0, length, "JFIF\0", version.
constexpr size_t kJfifUnit = 13;

TEST(JpegRead, ResolutionFromTheJfifHeader) {
    struct Case {
        uint8_t unit;
        uint16_t x, y;
        int want_x, want_y;
    };
    // With unit 2 the values are dots per centimetre, and the reader multiplies them by 2.54 and
    // truncates: 118 becomes 299.72 and then 299, and 119 becomes 302.26 and then 302.
    const Case cases[] = {
        {0, 1, 1, 1, 1},          // an aspect ratio only
        {1, 72, 96, 72, 96},      // dots per inch
        {2, 118, 119, 299, 302},  // dots per centimetre, truncated
    };
    const Bytes jpeg = ColourJpeg(16, 16);
    // The memcmp includes the terminating NUL. The unit byte then sits at 6 + 5 + 2 version bytes
    // = 13, which is kJfifUnit.
    ASSERT_EQ(std::memcmp(&jpeg[6], "JFIF", 5), 0);
    for (const Case& c : cases) {
        Bytes file = jpeg;
        file[kJfifUnit] = c.unit;
        file[kJfifUnit + 1] = static_cast<uint8_t>(c.x >> 8);
        file[kJfifUnit + 2] = static_cast<uint8_t>(c.x);
        file[kJfifUnit + 3] = static_cast<uint8_t>(c.y >> 8);
        file[kJfifUnit + 4] = static_cast<uint8_t>(c.y);
        TVxBitmap bitmap;
        TIOParams params;
        ASSERT_FALSE(Read(file, bitmap, params).aborted);
        EXPECT_EQ(params.DpiX(), c.want_x) << int{c.unit};
        EXPECT_EQ(params.DpiY(), c.want_y) << int{c.unit};
    }
}

TEST(JpegRead, ScalingAndHeaderOnly) {
    const Bytes file = ColourJpeg(800, 600);
    struct Case {
        uint8_t scale;
        int width, height;  // asked for on entry
        int want_denominator;
    };
    // With scale 0 the denominator follows the asked size on entry. 100x75 is exactly 800/8 by
    // 600/8, giving 8. 101 wide needs more than 100, giving 4 (200 wide). 400x300 gives 2. 401
    // gives 1, and a zero width gives 1. Scales 2, 3 and 4 ask for 2, 4 and 8 directly.
    const Case cases[] = {
        {0, 100, 75, 8}, {0, 101, 75, 4}, {0, 400, 300, 2}, {0, 401, 10, 1},
        {0, 0, 75, 1},   {2, 0, 0, 2},    {3, 0, 0, 4},     {4, 0, 0, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "scale " << int{c.scale} << " asked " << c.width << "x" << c.height);
        TIOParams params;
        params.JpegScale = c.scale;
        params.Width = c.width;
        params.Height = c.height;
        TVxBitmap bitmap;
        ASSERT_FALSE(Read(file, bitmap, params).aborted);
        EXPECT_EQ(params.JpegScaleUsed, c.want_denominator);
        EXPECT_EQ(bitmap.Width(), 800 / c.want_denominator);
        EXPECT_EQ(bitmap.Height(), 600 / c.want_denominator);
        // After a decode, Width and Height hold the scaled output size, while JpegOriginalWidth
        // keeps the size stored in the file.
        EXPECT_EQ(params.Width, bitmap.Width());
        EXPECT_EQ(params.JpegOriginalWidth, 800);
    }
    TIOParams params;
    params.JpegScale = 4;
    TVxBitmap untouched(3, 2, pf8g);
    // This is a header-only read with scale 4. The bitmap keeps its 3x2 contents, Width and Height
    // stay unscaled, yet JpegScaleUsed still reports the 8 that decoding would use.
    ASSERT_FALSE(Read(file, untouched, params, -1, true).aborted);
    EXPECT_EQ(params.Width, 800);  // the unscaled size
    EXPECT_EQ(params.Height, 600);
    EXPECT_EQ(params.JpegScaleUsed, 8);
    EXPECT_EQ(untouched.Width(), 3);
}

TEST(JpegRead, MaxRowsDecodesThatManyRows) {
    const Bytes file = ColourJpeg(32, 48);
    TIOParams params;
    TVxBitmap bitmap;
    // Asking for 20 of 48 rows is not an abort. The bitmap still has all 48 rows, and the
    // undecoded tail is white.
    EXPECT_FALSE(Read(file, bitmap, params, 20).aborted);  // the unread tail is no error
    ASSERT_EQ(bitmap.Height(), 48);
    EXPECT_EQ(bitmap.GetPixelRGB(5, 47), (Bgr24{255, 255, 255}));  // defined fill
    // Asking for 49 rows when only 48 exist leaves the request short, which sets the abort flag.
    EXPECT_TRUE(Read(file, bitmap, params, 49).aborted);           // more than there are
}

TEST(JpegRead, MarkersAreKeptExceptTheFirstApp0AndMetadataIsHandedOn) {
    TVxBitmap image;
    PaintColourPicture(image, 16, 16);
    TIOParams params;
    const std::string xmp = "<x:xmpmeta>packet</x:xmpmeta>";
    // std::end of the literal includes its NUL, so the APP1 data is the namespace string, a zero
    // byte, then the packet.
    Bytes xmp_data(std::begin("http://ns.adobe.com/xap/1.0/"),
                   std::end("http://ns.adobe.com/xap/1.0/"));
    xmp_data.insert(xmp_data.end(), xmp.begin(), xmp.end());
    // Photoshop block: one 8BIM resource 0x0404 with an empty name and two IPTC data sets.
    Bytes app13 = {'P',  'h', 'o',  't', 'o', 's', 'h',  'o',  'p', ' ', '3', '.',
                   '0',  0,   '8',  'B', 'I', 'M', 0x04, 0x04, 0,   0,   0,   0,
                   0,    13,  0x1C, 2,   5,   0,   3,    'T',  'i', 't',  // 2:05 object name
                   0x1C, 2,   25,   0,   0,                               // 2:25 keyword, empty
                   0};                                                    // padding to even
    // This APP0 is not JFIF data, so it is kept. Only the JFIF APP0 that the library writes is
    // dropped on reading.
    params.JpegMarkers.Add(0xE0, {'J', 'F', 'X', 'X', 0, 0x10});
    params.JpegMarkers.Add(0xE1, xmp_data);
    params.JpegMarkers.Add(0xED, app13);
    params.JpegMarkers.Add(0xFE, {'c', 'o', 'm'});
    const Bytes file = Encode(image, params);

    TIOParams read;
    TVxBitmap bitmap;
    ASSERT_FALSE(Read(file, bitmap, read).aborted);
    ASSERT_EQ(read.JpegMarkers.Count(), 4);  // the library's JFIF marker is left out
    EXPECT_EQ(read.JpegMarkers[0], (TVxMarkerList::Marker{0xE0, {'J', 'F', 'X', 'X', 0, 0x10}}));
    EXPECT_EQ(read.JpegMarkers[1].data, xmp_data);
    EXPECT_EQ(read.JpegMarkers[3], (TVxMarkerList::Marker{0xFE, {'c', 'o', 'm'}}));
    EXPECT_EQ(read.XmpPacket, xmp);
    ASSERT_EQ(read.IptcInfo.Count(), 2);
    EXPECT_EQ(read.IptcInfo[0], (TVxIPTCInfoList::Item{2, 5, {'T', 'i', 't'}}));
    EXPECT_EQ(read.IptcInfo[1], (TVxIPTCInfoList::Item{2, 25, {}}));

    // Read, then written again: the same markers come back.
    const Bytes again = Encode(bitmap, read);
    TIOParams reread;
    ASSERT_FALSE(Read(again, bitmap, reread).aborted);
    // The marker list from the first read, written again and reread, must compare equal, so
    // keeping markers is stable across a round trip.
    EXPECT_EQ(reread.JpegMarkers, read.JpegMarkers);
}

// An APP2 ICC chunk: "ICC_PROFILE\0", sequence number, count, profile bytes.
Bytes IccChunk(uint8_t sequence, uint8_t count, const Bytes& part) {
    // The explicit length of 12 keeps the trailing NUL in the view, so the tag copied into each
    // chunk ends with its zero byte.
    constexpr std::string_view kTag("ICC_PROFILE\0", 12);
    // Sized once and filled in place: growing a 14-byte vector by insert trips a false
    // array-bounds warning of GCC 12 at -O3.
    Bytes data(kTag.size() + 2 + part.size());
    std::copy(kTag.begin(), kTag.end(), data.begin());
    data[kTag.size()] = sequence;
    data[kTag.size() + 1] = count;
    std::copy(part.begin(), part.end(),
              data.begin() + static_cast<std::ptrdiff_t>(kTag.size() + 2));
    return data;
}

TEST(JpegRead, IccProfileChunksAreJoinedInSequence) {
    const Bytes first(200, 'a');
    const Bytes second(60, 'b');
    struct Case {
        std::vector<Bytes> chunks;
        size_t want_size;
    };
    // Chunks are joined by sequence number, not by file order: 200 + 60 = 260 bytes, with 'a' at
    // 199 and 'b' at 200. A missing sequence number, or a number of 0, leaves the profile empty.
    const Case cases[] = {
        {{IccChunk(2, 2, second), IccChunk(1, 2, first)}, 260},  // out of order
        {{IccChunk(1, 1, first)}, 200},
        {{IccChunk(1, 3, first), IccChunk(3, 3, second)}, 0},  // a gap: no profile
        {{IccChunk(0, 1, first)}, 0},                          // no such sequence number
    };
    TVxBitmap image;
    PaintColourPicture(image, 8, 8);
    for (const Case& c : cases) {
        TIOParams params;
        for (const Bytes& chunk : c.chunks) {
            params.JpegMarkers.Add(0xE2, chunk);
        }
        params.JpegMarkers.Add(0xFE, {'x'});  // a segment to skip on the way
        const Bytes file = Encode(image, params);
        TIOParams read;
        TVxBitmap bitmap;
        ASSERT_FALSE(Read(file, bitmap, read).aborted);
        const Bytes& profile = read.IccProfile().Raw();
        ASSERT_EQ(profile.size(), c.want_size);
        if (c.want_size == 260) {
            EXPECT_EQ(profile[199], 'a');
            EXPECT_EQ(profile[200], 'b');
        }
    }
}

// The segments of a JPEG file split into tables (DQT, DHT) and the rest.
void SplitTables(const Bytes& file, Bytes& tables, Bytes& image) {
    // Both outputs start with SOI. DQT (0xDB) and DHT (0xC4) segments go to tables and every other
    // segment goes to image. At SOS the whole rest of the file, its EOI included, is copied to
    // image.
    tables = {0xFF, 0xD8};
    image = {0xFF, 0xD8};
    size_t pos = 2;
    // A marker and its length need 4 bytes. The length counts its own two bytes, so the next
    // segment begins 2 + length further on.
    while (pos + 4 <= file.size() && file[pos] == 0xFF) {
        const uint8_t code = file[pos + 1];
        const size_t length = size_t{file[pos + 2]} << 8 | file[pos + 3];
        Bytes& target = code == 0xDB || code == 0xC4 ? tables : image;
        if (code == 0xDA) {  // the scan runs to the end
            image.insert(image.end(), file.begin() + static_cast<ptrdiff_t>(pos), file.end());
            break;
        }
        target.insert(target.end(), file.begin() + static_cast<ptrdiff_t>(pos),
                      file.begin() + static_cast<ptrdiff_t>(pos + 2 + length));
        pos += 2 + length;
    }
    tables.insert(tables.end(), {0xFF, 0xD9});
}

TEST(JpegRead, TablesFromASeparateStream) {
    TVxBitmap original;
    PaintColourPicture(original, 32, 24);
    TIOParams params;
    const Bytes file = Encode(original, params);
    Bytes tables;
    Bytes image;
    SplitTables(file, tables, image);
    TVxBitmap bitmap;
    // Without DQT and DHT the image cannot be decoded, so the read aborts. The same image read
    // after the tables stream succeeds.
    EXPECT_TRUE(Read(image, bitmap, params).aborted);  // the image alone lacks its tables
    TMemoryStream tables_stream(tables);
    ASSERT_FALSE(Read(image, bitmap, params, -1, false, false, &tables_stream).aborted);
    EXPECT_GE(Psnr(original, bitmap), 35.0);
}

TEST(JpegRead, DamagedDataEndsInTheAbortFlagWithDefinedPixels) {
    const Bytes file = ColourJpeg(24, 20);
    TVxBitmap bitmap;
    {
        TIOParams params;
        EXPECT_TRUE(Read({}, bitmap, params).aborted);
    }
    // Truncated inside the scan: the rows the library could make, then the flag.
    {
        const Bytes big = ColourJpeg(64, 64);
        size_t scan = 2;
        while (scan + 1 < big.size() && !(big[scan] == 0xFF && big[scan + 1] == 0xDA)) {
            ++scan;
        }
        // The cut falls halfway between the SOS marker and the end of the file, which places it
        // inside the entropy-coded data.
        const Bytes cut(big.begin(), big.begin() + static_cast<ptrdiff_t>((scan + big.size()) / 2));
        TIOParams params;
        const ReadResult r = Read(cut, bitmap, params);
        EXPECT_TRUE(r.aborted);
        ASSERT_EQ(bitmap.Width(), 64);
        ASSERT_EQ(bitmap.Height(), 64);
        EXPECT_GT(params.JpegWarningCount, 0);
        EXPECT_EQ(params.JpegWarningCode, 117);  // "premature end of data segment"
    }
    // A file without its end-of-image marker is complete.
    {
        // Only the final two bytes, the EOI marker, are removed, and the read must still complete
        // without the flag.
        const Bytes no_eoi(file.begin(), file.end() - 2);
        TIOParams params;
        EXPECT_FALSE(Read(no_eoi, bitmap, params).aborted);
    }
    // Every prefix and a sweep of byte changes: success or the flag, never a crash or a hang.
    int aborted = 0;
    // Prefixes are taken every 3 bytes, starting with the empty one. Each bool flag adds 0 or 1,
    // and at least one prefix must abort.
    for (size_t length = 0; length < file.size(); length += 3) {
        TIOParams params;
        aborted +=
            Read(Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(length)), bitmap, params)
                .aborted;
    }
    EXPECT_GT(aborted, 0);
    for (size_t pos = 2; pos < file.size(); pos += 5) {
        for (const uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x7F}}) {
            Bytes changed = file;
            changed[pos] = value;
            TIOParams params;
            // The read's outcome is ignored here. The only demand is that every row of whatever
            // bitmap is left has a scanline.
            Read(changed, bitmap, params);
            for (int y = 0; y < bitmap.Height(); ++y) {
                ASSERT_NE(bitmap.Scanline(y), nullptr);
            }
        }
    }
}

TEST(JpegRead, UnsupportedDataRaisesNothing) {
    Bytes file = ColourJpeg(16, 16);
    // The frame header's precision byte (after FF C0 and the length) set to 12 bits.
    size_t sof = 2;
    while (sof + 1 < file.size() && !(file[sof] == 0xFF && file[sof + 1] == 0xC0)) {
        ++sof;
    }
    ASSERT_LT(sof + 4, file.size());
    // Offset 4 skips FF C0 and the two length bytes. Setting it to 12 asks for a precision that
    // this reader refuses with the abort flag.
    file[sof + 4] = 12;
    TIOParams params;
    TVxBitmap bitmap;
    EXPECT_TRUE(Read(file, bitmap, params).aborted);
}

}  // namespace
}  // namespace vx
