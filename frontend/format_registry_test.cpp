/*
 * Builds small byte images of each format in memory and checks the registry's built-in order and
 * lookups, the content detector's verdicts, that it keeps the stream position, that registered
 * additions come after the built-in tests, how file detection combines content with the extension,
 * and ExtractFileExt. The helpers compose vectors by value (Text, Cat, Pad, PutU16/PutU32, Tiff,
 * IconDirectory, Jpeg), and Detect runs the stream detector on a vector from its first byte. The
 * registry is a process-wide singleton, so the test that registers id 90 removes it again before
 * it ends.
 */
#include "frontend/format_registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vx {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the characters as bytes with no terminating zero, so "BM" gives exactly two bytes.
Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// `a` is taken by value, so the caller's vector is untouched and the copy is returned with `b`
// appended.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Only grows, filling with zeros: padding 10 bytes to 8 keeps all 10.
Bytes Pad(Bytes a, size_t size) {
    a.resize(std::max(a.size(), size), 0);
    return a;
}

// Little-endian, low byte first: 0x1234 gives 0x34 then 0x12.
void PutU16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// Low half first, so 8 gives 08 00 00 00, matching the "II" byte order.
void PutU32(Bytes& b, uint32_t v) {
    PutU16(b, static_cast<uint16_t>(v));
    PutU16(b, static_cast<uint16_t>(v >> 16));
}

// A little-endian TIFF header and first directory holding the given (tag, type, count, value).
Bytes Tiff(const std::vector<std::array<uint32_t, 4>>& entries) {
    // "II" marks little-endian and '*' is 42, which with the zero pushed next is the 16-bit TIFF
    // magic 42.
    Bytes b = Text("II*");
    b.push_back(0);
    // The first directory starts at offset 8, right after the 8-byte header.
    PutU32(b, 8);
    PutU16(b, static_cast<uint16_t>(entries.size()));
    // Each entry takes 12 bytes (tag and type as 16 bits, count and value as 32 bits), so every
    // value here is stored inline in the entry.
    for (const auto& e : entries) {
        PutU16(b, static_cast<uint16_t>(e[0]));
        PutU16(b, static_cast<uint16_t>(e[1]));
        PutU32(b, e[2]);
        PutU32(b, e[3]);
    }
    // A next-directory offset of zero ends the chain; with two entries the data is 8 + 2 + 24 + 4
    // = 38 bytes before padding.
    PutU32(b, 0);
    return Pad(b, 64);
}

// A 6-byte header (reserved 0, the type, one image) and one 16-byte entry; the tests show that
// type 1 is detected as an icon and type 2 as a cursor.
Bytes IconDirectory(uint16_t type) {
    Bytes b;
    PutU16(b, 0);
    PutU16(b, type);
    PutU16(b, 1);
    b.insert(b.end(), {16, 16, 0, 0});  // width, height, colours, reserved
    PutU16(b, 1);
    PutU16(b, 32);
    PutU32(b, 40);  // data size
    // 22 is 6 + 16, and padding to 80 makes the 40 data bytes at 22..61 exist.
    PutU32(b, 22);  // data offset: right after the directory
    return Pad(b, 80);
}

// `garbage` 'x' bytes, then the JPEG start marker, then zeros up to garbage + 200; the cases show
// the marker is found at offset 99 but not at 100.
Bytes Jpeg(size_t garbage) {
    return Pad(Cat(Bytes(garbage, 'x'), Bytes{0xFF, 0xD8, 0xFF, 0xE0}), garbage + 200);
}

// The stream starts at position 0, so detection sees the vector from its first byte.
int Detect(const Bytes& bytes) {
    TMemoryStream stream{std::span<const uint8_t>(bytes)};
    return DetectFileFormat(stream);
}

TEST(FormatRegistry, BuiltInOrderAndLookups) {
    const FormatRegistry& r = FormatRegistry::Instance();
    std::vector<int> ids;
    // Only native entries are kept, so additions registered by other tests would not change the
    // list.
    for (const FormatInfo& info : r.Entries()) {
        if (info.Native) {
            ids.push_back(info.Id);
        }
    }
    // 16 comes between 12 and 13, as in the construction order the header gives.
    EXPECT_EQ(ids, (std::vector<int>{1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                     11, 12, 16, 13, 14, 17, 18, 19, 20, 24}));
    struct Case {
        const char* extension;
        int want;
    } cases[] = {{".tif", fmtTIFF},  {"TIFF", fmtTIFF}, {".G3F", fmtTIFF}, {".png", fmtPNG},
                 {".PNG", fmtPNG},   {"jpe", fmtJPEG},  {".pix", fmtTGA},  {".pbm", fmtPXM},
                 {".wbmp", fmtWBMP}, {".eps", fmtPS},   {".nef", fmtRAW},  {".dib", fmtBMP},
                 {".avi", 0},        {".mpg", 0},       {"", 0},           {".", 0}};
    // Lookups take the extension with or without its dot and in any case; "", "." and the video
    // extensions have no entry and give 0.
    for (const Case& c : cases) {
        const FormatInfo* info = r.FindByExtension(c.extension);
        EXPECT_EQ(info ? info->Id : 0, c.want) << "extension " << c.extension;
    }
    // TGA's sixth extension (index 5) is PIX and index 6 is empty, so TGA lists exactly six.
    EXPECT_EQ(r.ExtensionCount(fmtRAW), 13);
    EXPECT_EQ(r.Extension(fmtTGA, 5), "PIX");
    EXPECT_EQ(r.Extension(fmtTGA, 6), "");
    EXPECT_EQ(r.FindById(fmtAVI), nullptr);
    EXPECT_EQ(r.FindById(fmtRawPixels), nullptr);
    // These two entries carry an empty read and an empty write procedure respectively.
    EXPECT_FALSE(r.FindById(fmtPDF)->ReadProc);
    EXPECT_FALSE(r.FindById(fmtCUR)->WriteProc);
    EXPECT_EQ(r.FindById(fmtJ2K)->DialogPages, 512);
}

TEST(DetectFileFormat, ContentTestsInOrder) {
    // First byte 10 with version 5 is taken as PCX; the version 6 case below is rejected.
    Bytes pcx = Pad(Bytes{10, 5, 1, 8}, 200);
    Bytes bmp = Pad(Text("BM"), 60);
    Bytes plain_tiff = Tiff({{256, 3, 1, 10}, {257, 3, 1, 10}});
    Bytes dng = Tiff({{256, 3, 1, 10}, {257, 3, 1, 10}, {50706, 1, 4, 0x00000101}});
    Bytes raw_photometric = Tiff({{256, 3, 1, 4000}, {257, 3, 1, 3000}, {262, 3, 1, 32803}});
    // With tags 330 and 37398 present, a 160 x 120 first image gives RAW and a 1600 x 1200 one
    // gives TIFF, so the first image's size decides.
    Bytes ep_preview = Tiff({{256, 3, 1, 160}, {257, 3, 1, 120}, {330, 4, 1, 0}, {37398, 1, 4, 0}});
    Bytes ep_large = Tiff({{256, 3, 1, 1600}, {257, 3, 1, 1200}, {330, 4, 1, 0}, {37398, 1, 4, 0}});
    Bytes no_dims = Tiff({{262, 3, 1, 1}});
    // A big-endian header whose byte 8 is 0xBA is refused.
    Bytes motorola_ba = Pad(Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 0xBA}, 64);
    Bytes dcx;
    // A 32-bit signature, the first page at offset 12, and a zero entry closing the page list.
    PutU32(dcx, 987654321);
    PutU32(dcx, 12);
    PutU32(dcx, 0);
    dcx = Pad(dcx, 40);
    Bytes dcx_bad_offset = dcx;
    // Byte 4 is the offset's low byte, so the first page moves from 12 to 200, past the 40-byte
    // buffer.
    dcx_bad_offset[4] = 200;
    // Image type 2 at byte 2, width and height 4 at bytes 12 and 14, 24 bits per pixel at byte 16.
    Bytes tga = Pad(Bytes{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 24, 0}, 80);
    // After "8BPS": version 1, six reserved zeros, 3 channels, height 4, width 4, depth 8, colour
    // mode 3, all big-endian.
    Bytes psd = Pad(
        Cat(Text("8BPS"), Bytes{0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 4, 0, 8, 0, 3}),
        64);
    // Record type 1 at byte 0 and " EMF" at byte 40, padded to 100.
    Bytes emf = Pad(Bytes{1, 0, 0, 0}, 40);
    emf = Pad(Cat(emf, Text(" EMF")), 100);
    // In the wireless bitmap cases each row takes ceil(width / 8) bytes: 8 x 8 needs 8 bytes after
    // the 4 header bytes, and a width of 0x81 0x48 is 1 * 128 + 72 = 200, so 200 x 2 needs 25 * 2
    // = 50 bytes.
    struct Case {
        const char* what;
        Bytes bytes;
        int want;
    } cases[] = {
        {"JFIF block tag", Pad(Text("JFIF"), 20), fmtJPEG},
        {"GIF signature", Pad(Text("GIF89a"), 20), fmtGIF},
        {"GIF too short", Pad(Text("GIF89a"), 13), fmtUnknown},
        {"PCX2 block tag", Pad(Text("PCX2"), 20), fmtPCX},
        {"old PCX block tag", Pad(Text("PCX"), 8), fmtPCX},
        {"BMP", bmp, fmtBMP},
        {"PCX header", pcx, fmtPCX},
        {"PCX header, version 6", Pad(Bytes{10, 6}, 200), fmtUnknown},
        {"TIFF block tag", Pad(Text("TIFF"), 20), fmtTIFF},
        {"TIFF", plain_tiff, fmtTIFF},
        {"TIFF without width and length", no_dims, fmtUnknown},
        {"Motorola TIFF with 0xBA at byte 8", motorola_ba, fmtUnknown},
        {"DNG version tag", dng, fmtRAW},
        {"raw photometric", raw_photometric, fmtRAW},
        {"TIFF/EP small first image", ep_preview, fmtRAW},
        {"TIFF/EP large first image", ep_large, fmtTIFF},
        {"PNG", Pad(Bytes{137, 'P', 'N', 'G', 13, 10, 26, 10}, 16), fmtPNG},
        {"icon", IconDirectory(1), fmtICO},
        {"cursor", IconDirectory(2), fmtCUR},
        {"TGA", tga, fmtTGA},
        {"PNM with comment", Text("P3\n# made by hand\n4 4\n255\n0 0 0\n"), fmtPXM},
        {"PAM", Text("P7\nWIDTH 4\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nENDHDR\n12345678"), fmtPXM},
        {"PAM with comments and tuple type",
         Text("P7\n# by hand\nTUPLTYPE RGB_ALPHA\nHEIGHT 1\nWIDTH 1\nDEPTH 4\nMAXVAL 255\n"
              "ENDHDR\nabcd"),
         fmtPXM},
        {"PAM without ENDHDR", Text("P7\nWIDTH 4\nHEIGHT 4\n"), fmtUnknown},
        {"PAM with width 0", Text("P7\nWIDTH 0\nHEIGHT 4\nENDHDR\n"), fmtUnknown},
        {"P7 332 thumbnail is no PAM", Text("P7 332\n#END_OF_COMMENTS\n2 2 255\nabcd"), fmtUnknown},
        {"PBM without maximum", Text("P1 2 2 0 1 1 0"), fmtPXM},
        {"PNM zero width", Text("P5 0 4 255 "), fmtUnknown},
        {"JPEG after 50 bytes", Jpeg(50), fmtJPEG},
        {"JPEG after 99 bytes", Jpeg(99), fmtJPEG},
        {"JPEG after 100 bytes", Jpeg(100), fmtUnknown},
        {"JP2", Pad(Bytes{0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 135, 10}, 40), fmtJP2},
        {"J2K", Pad(Bytes{255, 79, 255, 81}, 40), fmtJ2K},
        {"AVI", Pad(Cat(Text("RIFF1234"), Text("AVI LIST")), 40), fmtAVI},
        {"DCX", dcx, fmtDCX},
        {"DCX offset past the end", dcx_bad_offset, fmtUnknown},
        {"placeable WMF", Pad(Bytes{0xD7, 0xCD, 0xC6, 0x9A}, 40), fmtWMF},
        {"EMF", emf, fmtEMF},
        {"PSD", psd, fmtPSD},
        // Wireless bitmaps: two zero bytes, width, height, then exactly the rows' bytes.
        {"WBMP 8 x 8", Bytes{0, 0, 8, 8, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, fmtWBMP},
        {"WBMP one byte short", Bytes{0, 0, 8, 8, 0xFF, 0xFF, 0, 0, 0, 0, 0}, fmtUnknown},
        {"WBMP one byte over", Bytes{0, 0, 8, 8, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0}, fmtUnknown},
        {"WBMP 200 x 2 (two-byte width)", Cat(Bytes{0, 0, 0x81, 0x48, 2}, Bytes(50, 0x55)),
         fmtWBMP},
        {"WBMP width not in shortest form", Cat(Bytes{0, 0, 0x80, 8, 8}, Bytes(8, 0)), fmtUnknown},
        {"WBMP width 0", Bytes{0, 0, 0, 1}, fmtUnknown},
        {"WBMP type 1", Bytes{1, 0, 8, 1, 0}, fmtUnknown},
        {"zero bytes", Bytes(12, 0), fmtUnknown},
        {"PDF is never recognised", Pad(Text("%PDF-1.4\n"), 40), fmtUnknown},
        {"empty", Bytes{}, fmtUnknown},
    };
    // `what` names the failing case in the message.
    for (const Case& c : cases) {
        EXPECT_EQ(Detect(c.bytes), c.want) << c.what;
    }
}

// The bitmap starts after six prefix bytes: detection from position 6 finds it, from 0 the prefix
// matches nothing, and both times the position is put back.
TEST(DetectFileFormat, LeavesThePositionAndReadsFromIt) {
    const Bytes bmp = Cat(Text("prefix"), Pad(Text("BM"), 60));
    TMemoryStream stream{std::span<const uint8_t>(bmp)};
    stream.SetPosition(6);
    EXPECT_EQ(DetectFileFormat(stream), fmtBMP);
    EXPECT_EQ(stream.Position(), 6);
    stream.SetPosition(0);
    EXPECT_EQ(DetectFileFormat(stream), fmtUnknown);
    EXPECT_EQ(stream.Position(), 0);
}

// The addition's test reads three bytes and answers true only for "TST".
TEST(DetectFileFormat, RegisteredAdditionsAreTriedAfterBuiltInTests) {
    FormatInfo info;
    info.Id = 90;
    info.Description = "Test format";
    info.Extensions = "TST";
    info.TestProc = [](TStream& s) {
        uint8_t b[3] = {};
        return s.Read(b) == 3 && b[0] == 'T' && b[1] == 'S' && b[2] == 'T';
    };
    FormatRegistry::Instance().Register(info);
    // A built-in signature is tried first, so "BM" still gives a bitmap while the addition is
    // registered.
    EXPECT_EQ(Detect(Pad(Text("TST"), 20)), 90);
    // A built-in signature wins over the addition.
    EXPECT_EQ(Detect(Pad(Text("BM"), 20)), fmtBMP);
    EXPECT_EQ(FormatRegistry::Instance().FindByExtension(".tst")->Id, 90);
    // Unregistering restores the shared registry for the other tests.
    FormatRegistry::Instance().Unregister(90);
    EXPECT_EQ(Detect(Pad(Text("TST"), 20)), fmtUnknown);
}

class DetectFile : public ::testing::Test {
protected:
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // it is detected.
    std::string Write(const std::string& name, const Bytes& bytes) {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    void SetUp() override {
        // The random seed keeps the directory name apart for each run.
        dir_ = std::filesystem::temp_directory_path() /
               ("vx-detect-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(DetectFile, ExtensionRules) {
    const Bytes pcx = Pad(Bytes{10, 5, 1, 8}, 200);
    const Bytes tiff = Tiff({{256, 3, 1, 10}, {257, 3, 1, 10}});
    const Bytes avi = Pad(Cat(Text("RIFF1234"), Text("AVI LIST")), 40);
    const Bytes wmf = Pad(Bytes{0xD7, 0xCD, 0xC6, 0x9A}, 40);
    const Bytes emf = Pad(Cat(Pad(Bytes{1, 0, 0, 0}, 40), Text(" EMF")), 100);
    struct Case {
        const char* name;
        Bytes bytes;
        int content;
        int checked;
    } cases[] = {
        {"pcx.bmp", pcx, fmtPCX, fmtUnknown},
        {"cursor.ico", IconDirectory(2), fmtCUR, fmtICO},
        {"icon.cur", IconDirectory(1), fmtICO, fmtCUR},
        {"icon.bmp", IconDirectory(1), fmtICO, fmtBMP},
        {"camera.nef", tiff, fmtRAW, fmtRAW},
        {"scan.TIF", tiff, fmtTIFF, fmtTIFF},
        {"scan.xyz", tiff, fmtTIFF, fmtUnknown},
        {"noise.bmp", Bytes(40, 7), fmtUnknown, fmtUnknown},
        // ".avi" has no registry entry but names AVI all the same.
        {"clip.avi", avi, fmtAVI, fmtAVI},
        {"clip.AVI", avi, fmtAVI, fmtAVI},
        {"clip.wmf", avi, fmtAVI, fmtUnknown},
        // The content tells the kind of metafile, whatever the name says.
        {"enhanced.wmf", emf, fmtEMF, fmtEMF},
        {"windows.emf", wmf, fmtWMF, fmtWMF},
        {"enhanced.bmp", emf, fmtEMF, fmtUnknown},
    };
    for (const Case& c : cases) {
        const std::string path = Write(c.name, c.bytes);
        EXPECT_EQ(DetectFileFormat(path, false), c.content) << c.name;
        EXPECT_EQ(DetectFileFormat(path, true), c.checked) << c.name;
    }
    // An empty name and a missing file both give unknown instead of raising.
    EXPECT_EQ(DetectFileFormat("", true), fmtUnknown);
    EXPECT_EQ(DetectFileFormat((dir_ / "missing.bmp").string(), false), fmtUnknown);
}

// Only the last path component counts, so the dot in "b.c" is ignored, and a trailing dot alone
// gives ".".
TEST(ExtractFileExt, TakesTheLastDotOfTheLastComponent) {
    EXPECT_EQ(ExtractFileExt("/a/b.c/d.TIF"), ".TIF");
    EXPECT_EQ(ExtractFileExt("/a/b.c/d"), "");
    EXPECT_EQ(ExtractFileExt("name."), ".");
}

}  // namespace
}  // namespace vx
