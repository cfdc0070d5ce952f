/*
 * Exercises TVxBitmap end to end: the per-format geometry table, bottom-up row storage, refusal of
 * impossible sizes, and spilling to an unlinked temporary file above the memory limit. It also
 * covers the row-fetching TVxFileBuffer, palettes, fills and pixel accessors, the copy and resize
 * operations, and the platform-bitmap location with its import, attach and DIB paths. Pattern ties
 * every byte's value to its row and column; WritePattern stores it and ExpectPattern checks it, so
 * any swapped row or shifted column fails. File-backed tests derive from TempDirTest, whose SetUp
 * points TMPDIR at a fresh directory before the test body allocates, so Files can prove that no
 * temporary file stays visible.
 */
#include "image/vx_bitmap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

namespace vx {
namespace {

namespace fs = std::filesystem;

// A byte that differs per row and column, so swapped rows or shifted columns show.
uint8_t Pattern(int32_t x, int32_t y) { return static_cast<uint8_t>(x * 7 + y * 31 + 1); }

// Fills every byte up to RowLen, padding included, so operations that move whole rows are checked
// too. A failing ASSERT ends only this helper, not the calling test, because gtest's fatal
// assertions return from the function they sit in.
void WritePattern(TVxBitmap& bitmap) {
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
        uint8_t* row = bitmap.Scanline(y);
        ASSERT_NE(row, nullptr);
        for (int32_t x = 0; x < bitmap.RowLen(); ++x) {
            row[x] = Pattern(x, y);
        }
    }
}

// Compares the first `bytes` bytes of every row with the pattern.
void ExpectPattern(TVxBitmap& bitmap, int32_t bytes, int32_t rows) {
    // The `bytes` argument limits the check to the part that survives a resize or a format change,
    // e.g. 15 bytes of a 5-pixel pf24RGB row whose RowLen is 16.
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* row = bitmap.Scanline(y);
        ASSERT_NE(row, nullptr) << "row " << y;
        for (int32_t x = 0; x < bytes; ++x) {
            ASSERT_EQ(row[x], Pattern(x, y)) << "have row " << y << " byte " << x;
        }
    }
}

// "IMG-" and eight uppercase hexadecimal digits, then ".tmp".
bool IsImageTempName(const std::string& name) {
    // The 16 characters are 4 for "IMG-", 8 digits and 4 for ".tmp"; rfind at position 0 is a
    // prefix test, and substr(12) takes the last four.
    if (name.size() != 16 || name.rfind("IMG-", 0) != 0 || name.substr(12) != ".tmp") {
        return false;
    }
    // Only 0-9 and A-F pass, so lowercase hexadecimal digits are rejected.
    return std::all_of(name.begin() + 4, name.begin() + 12,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// Points TMPDIR at a private directory for the test and lists the image files in it.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Whether TMPDIR was set is kept apart from its value, so TearDown can tell an unset
        // variable from one set to empty.
        const char* saved = std::getenv("TMPDIR");
        had_tmpdir_ = saved != nullptr;
        saved_ = saved ? saved : "";
        // temp_directory_path is read before TMPDIR is changed, so the private directory is made
        // under the original temporary directory; the process id and test name keep parallel runs
        // and separate tests apart.
        dir_ = fs::temp_directory_path() /
               ("vx-image-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        // The 1 overwrites any existing value; bitmaps allocated later in the test are expected to
        // create their files here.
        setenv("TMPDIR", dir_.c_str(), 1);
    }
    // The environment is restored before the directory is removed, and remove_all also clears
    // anything a failing test left behind.
    void TearDown() override {
        if (had_tmpdir_) {
            setenv("TMPDIR", saved_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        fs::remove_all(dir_);
    }
    // Only the names of direct entries are returned; an empty result means no file is visible, not
    // that no file is open.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    fs::path dir_;
    bool had_tmpdir_ = false;
    std::string saved_;
};

TEST(TVxBitmapGeometry, FormatTableAndRowLen) {
    struct Case {
        int32_t width;
        TVxPixelFormat format;
        int32_t bit_count, channels, row_len, palette;
    };
    // Each case gives width, format, bits per pixel, channels, expected RowLen and palette size.
    // RowLen is the row's byte size rounded up to a multiple of 4: 33 pf1g pixels need 5 bytes and
    // give 8, 3 pf24RGB pixels need 9 and give 12, and 3 pfRGB48 pixels need 18 and give 20. Only
    // pf8p has 256 palette entries.
    const Case cases[] = {
        {1, pf1g, 1, 1, 4, 0},      {33, pf1g, 1, 1, 8, 0},     {32, pf1g, 1, 1, 4, 0},
        {5, pf8p, 8, 1, 8, 256},    {5, pf8g, 8, 1, 8, 0},      {3, pf16g, 16, 1, 8, 0},
        {3, pf24RGB, 24, 3, 12, 0}, {4, pf24RGB, 24, 3, 12, 0}, {3, pf32f, 32, 1, 12, 0},
        {3, pfCMYK, 32, 4, 12, 0},  {3, pfRGB48, 48, 3, 20, 0}, {1, pfCIELab, 24, 3, 4, 0},
    };
    for (const Case& c : cases) {
        // A height of 2 is enough, because RowLen depends only on the width and the format.
        TVxBitmap bitmap(c.width, 2, c.format);
        SCOPED_TRACE(testing::Message() << "format " << int{c.format} << " width " << c.width);
        EXPECT_FALSE(bitmap.IsEmpty());
        EXPECT_EQ(bitmap.PixelFormat(), c.format);
        EXPECT_EQ(bitmap.BitCount(), c.bit_count);
        EXPECT_EQ(bitmap.ChannelCount(), c.channels);
        EXPECT_EQ(bitmap.RowLen(), c.row_len);
        EXPECT_EQ(bitmap.PaletteCount(), c.palette);
        // With no memory limit set, a small image lands in memory.
        EXPECT_EQ(bitmap.Location(), locInMemory);
    }
}

TEST(TVxBitmapStorage, RowsAreStoredBottomUpFromAnAlignedBlock) {
    // A width of 10 in pf8g gives a RowLen of 12, so neighbouring Scanline pointers differ by 12.
    TVxBitmap bitmap(10, 4, pf8g);
    const int32_t row_len = bitmap.RowLen();
    // Row 0 is the top row and lies last: each lower row sits one RowLen before the row above.
    for (int32_t y = 1; y < 4; ++y) {
        EXPECT_EQ(bitmap.Scanline(y - 1) - bitmap.Scanline(y), row_len) << "row " << y;
    }
    // Row 3 has the lowest address and starts the block, which must be 32-byte aligned.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bitmap.Scanline(3)) % 32, 0u);
    // Rows outside 0..Height-1 yield nullptr rather than a pointer outside the block.
    EXPECT_EQ(bitmap.Scanline(-1), nullptr);
    EXPECT_EQ(bitmap.Scanline(4), nullptr);
}

TEST(TVxBitmapStorage, AllocateWithTheSameGeometryKeepsThePixels) {
    TVxBitmap bitmap;
    bitmap.Allocate(6, 3, pf8g);
    WritePattern(bitmap);
    // Same width, height and format: the pattern must still be there afterwards, so this case must
    // not clear the pixels.
    bitmap.Allocate(6, 3, pf8g);
    ExpectPattern(bitmap, bitmap.RowLen(), 3);
    // A changed height only checks the new geometry; nothing is asserted about the pixels.
    bitmap.Allocate(6, 4, pf8g);
    EXPECT_EQ(bitmap.Height(), 4);
}

TEST(TVxBitmapStorage, RefusedSizesLeaveTheImageEmpty) {
    struct Case {
        int32_t width, height;
        TVxPixelFormat format;
    };
    // Zero or negative sizes and pfNoFormat are refused outright. The last three cases overflow:
    // 2147483647 pfRGB48 pixels need about 12.9 GB for a single row.
    const Case cases[] = {
        {0, 5, pf8g},
        {5, -1, pf24RGB},
        {5, 5, pfNoFormat},
        {2147483647, 2, pfRGB48},        // RowLen beyond 32 bits
        {2000000000, 2000000000, pf8g},  // 4 * 10^18 bytes: in memory or in a file
        {2147483647, 2147483647, pf24RGB},
    };
    for (const Case& c : cases) {
        // The 1 MiB limit sends the attempt towards a temporary file, and the 2^62 limit keeps it
        // in memory, so both paths must refuse.
        for (const int64_t limit : {int64_t{1} << 20, int64_t{1} << 62}) {
            TVxBitmap bitmap;
            bitmap.SetMemoryLimit(limit);
            bitmap.Allocate(c.width, c.height, c.format);
            SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " limit " << limit);
            EXPECT_TRUE(bitmap.IsEmpty());
            EXPECT_EQ(bitmap.Scanline(0), nullptr);
            // GetPixel8, SetPixel8 and Fill on an empty image must do nothing harmful; the read
            // gives 0.
            EXPECT_EQ(bitmap.GetPixel8(0, 0), 0);
            bitmap.SetPixel8(0, 0, 1);
            bitmap.Fill(1u);
        }
    }
}

TEST_F(TempDirTest, LargeImagesLiveInATemporaryFileUnlinkedAsSoonAsItIsOpen) {
    TVxBitmap bitmap;
    bitmap.SetMemoryLimit(1000);
    // A row is 300 bytes, already a multiple of 4, and 50 rows make 15,000 bytes, far above the
    // 1000-byte limit.
    bitmap.Allocate(100, 50, pf24RGB);  // 15,000 bytes
    ASSERT_EQ(bitmap.Location(), locTempFile);
    const std::string name = bitmap.FileBuffer().FileName();
    // The file is created in TMPDIR, which the fixture redirected to dir_.
    EXPECT_EQ(fs::path(name).parent_path(), dir_);
    EXPECT_TRUE(IsImageTempName(fs::path(name).filename().string())) << name;
    // Even a killed process leaves nothing: the directory is empty while the image lives.
    EXPECT_TRUE(Files().empty());
    EXPECT_EQ(bitmap.FileBuffer().WriteError(), 0);

    // The pattern written row by row comes back through the file, padding included.
    WritePattern(bitmap);
    ExpectPattern(bitmap, bitmap.RowLen(), 50);
    // One row at a time: the pointer of the last Scanline is the only one in use.
    EXPECT_EQ(bitmap.GetPixelRGB(99, 49),
              (Bgr24{Pattern(297, 49), Pattern(298, 49), Pattern(299, 49)}));

    // After FreeImage the name must not exist; it was already unlinked while the image lived.
    bitmap.FreeImage();
    EXPECT_TRUE(bitmap.IsEmpty());
    EXPECT_FALSE(fs::exists(name));
    {
        // 20 rows of 20 bytes exceed the 10-byte limit. Leaving the scope runs the destructor,
        // which must release this file as well.
        TVxBitmap scoped;
        scoped.SetMemoryLimit(10);
        scoped.Allocate(20, 20, pf8g);
        ASSERT_EQ(scoped.Location(), locTempFile);
        EXPECT_TRUE(Files().empty());
    }
    EXPECT_TRUE(Files().empty()) << "a temporary file outlived its image";
}

TEST_F(TempDirTest, FileBackedImagesCopyConvertResizeAndMoveToMemory) {
    TVxBitmap source;
    source.SetMemoryLimit(100);
    // 40 × 30 pf8g is 1200 bytes against a 100-byte limit, so the source is file-backed.
    source.Allocate(40, 30, pf8g);
    ASSERT_EQ(source.Location(), locTempFile);
    WritePattern(source);

    TVxBitmap copy;  // file to file
    copy.SetMemoryLimit(100);
    // Assign honours the target's own limit, so the copy gets its own temporary file rather than
    // sharing the source's.
    copy.Assign(source);
    ASSERT_EQ(copy.Location(), locTempFile);
    EXPECT_NE(copy.FileBuffer().FileName(), source.FileBuffer().FileName());
    ExpectPattern(copy, 40, 30);

    TVxBitmap in_memory;  // file to memory
    // No limit is set here, so the same file-backed source is copied into memory.
    in_memory.Assign(source);
    EXPECT_EQ(in_memory.Location(), locInMemory);
    ExpectPattern(in_memory, 40, 30);

    // Shrinking the height and then the width keeps the top-left 30 × 20 region, and the image
    // stays in its file.
    copy.SetHeight(20);
    copy.SetWidth(30);
    ASSERT_EQ(copy.Location(), locTempFile);
    ExpectPattern(copy, 30, 20);

    // Grey to 24-bit repeats the grey byte in all three channels, so pixel (29, 19) reads
    // Pattern(29, 19) three times.
    copy.ConvertTo(pf24RGB);
    ASSERT_EQ(copy.Location(), locTempFile);
    EXPECT_EQ(copy.GetPixelRGB(29, 19), (Bgr24{Pattern(29, 19), Pattern(29, 19), Pattern(29, 19)}));

    // The limit is raised first; SetLocation then moves the file contents into memory without
    // losing them.
    source.SetMemoryLimit(1 << 20);
    source.SetLocation(locInMemory);
    EXPECT_EQ(source.Location(), locInMemory);
    ExpectPattern(source, 40, 30);
    copy.FreeImage();
    source.FreeImage();
    // Both files are gone once both images are freed; in_memory never had a file.
    EXPECT_TRUE(Files().empty());
}

TEST_F(TempDirTest, FileBufferFetchesAndWritesBackByAccessBits) {
    TVxFileBuffer buffer;
    // A negative size is refused.
    EXPECT_FALSE(buffer.CreateTempFile("IMG", -1));
    ASSERT_TRUE(buffer.CreateTempFile("IMG", 8));
    const std::string name = buffer.FileName();

    // A write-only fetch hands out a zeroed row without reading the file, and releasing it writes
    // the four bytes back.
    uint8_t* row = buffer.FetchRow(2, 4, 2);  // write only: not read, zeroed
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row[0], 0);
    std::memcpy(row, "abcd", 4);
    buffer.ReleaseRow(row);

    row = buffer.FetchRow(1, 6, 0);  // read only: changes are dropped on release
    // The bytes released by the earlier write-only fetch appear here, so the release reached the
    // file.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(row), 6), std::string("\0\0abcd", 6));
    // This change is dropped on release; the copy checked below still shows 'a' in that place.
    row[2] = 'X';
    buffer.ReleaseRow(row);

    row = buffer.FetchRow(3, 6, 4);  // past the end of the file reads as 0
    EXPECT_EQ(std::string(reinterpret_cast<char*>(row), 6), std::string("cd\0\0\0\0", 6));
    // A negative access value is refused with nullptr.
    EXPECT_EQ(buffer.FetchRow(3, 4, -1), nullptr);
    // ReleaseAll hands back every fetched row before the buffer is copied.
    buffer.ReleaseAll();

    TVxFileBuffer other;
    ASSERT_TRUE(other.CreateTempFile("IMG", 10));
    // CopyTo moves the buffer's contents into other. The result proves that the dropped 'X' never
    // reached the file.
    buffer.CopyTo(other, 8, 0);
    row = other.FetchRow(1, 10, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(row), 10), std::string("\0\0abcd\0\0\0\0", 10));
    other.Close();
    // Both files were unlinked when opened, so the directory is empty even while buffer is still
    // open; Close then leaves no trace of its name either.
    EXPECT_TRUE(Files().empty());
    buffer.Close();
    EXPECT_FALSE(fs::exists(name));
}

TEST(TVxBitmapPalette, OnlyIndexedImagesHaveEntriesAndBadIndexesAreIgnored) {
    TVxBitmap indexed(2, 2, pf8p);
    // Indices outside 0..255 are ignored rather than written.
    indexed.SetPaletteColor(7, {1, 2, 3});
    indexed.SetPaletteColor(256, {9, 9, 9});
    indexed.SetPaletteColor(-1, {9, 9, 9});
    Bgr24 color{5, 5, 5};
    indexed.PaletteColor(7, color);
    EXPECT_EQ(color, (Bgr24{1, 2, 3}));
    color = {5, 5, 5};
    // An out-of-range read leaves the out-parameter untouched, which is why color is reset to a
    // sentinel first.
    indexed.PaletteColor(256, color);
    EXPECT_EQ(color, (Bgr24{5, 5, 5}));

    TVxBitmap grey(2, 2, pf8g);
    // A grey image has no palette entries, so both the write and the read do nothing.
    grey.SetPaletteColor(0, {1, 2, 3});
    grey.PaletteColor(0, color);
    EXPECT_EQ(color, (Bgr24{5, 5, 5}));
}

TEST(TVxBitmapPixels, FillSetsEveryPixelAndTellsWhite) {
    struct Case {
        TVxPixelFormat format;
        uint32_t value;
        bool alpha_full;
    };
    // alpha_full is true only where the value is the format's maximum: 1, 255, 65535, or 255 in
    // each RGB channel.
    const Case cases[] = {
        {pf1g, 1, true},      {pf1g, 0, false},    {pf8g, 255, true},    {pf8g, 254, false},
        {pf16g, 65535, true}, {pf16g, 300, false}, {pf24RGB, 255, true}, {pf24RGB, 3, false},
    };
    for (const Case& c : cases) {
        TVxBitmap bitmap(9, 3, c.format);
        bitmap.Fill(c.value);
        SCOPED_TRACE(testing::Message() << "format " << int{c.format} << " value " << c.value);
        EXPECT_EQ(bitmap.AlphaFull(), c.alpha_full);
        for (int32_t y = 0; y < 3; ++y) {
            for (int32_t x = 0; x < 9; ++x) {
                switch (c.format) {
                    case pf1g:
                        // Any non-zero fill sets the bit.
                        ASSERT_EQ(bitmap.GetPixel8(x, y), c.value ? 1 : 0);
                        break;
                    case pf8g:
                        ASSERT_EQ(bitmap.GetPixel8(x, y), c.value);
                        break;
                    case pf16g:
                        ASSERT_EQ(bitmap.GetPixel16(x, y), c.value);
                        break;
                    default: {
                        // An integer fill of a 24-bit image puts the low byte into all three
                        // channels.
                        const auto v = static_cast<uint8_t>(c.value);
                        ASSERT_EQ(bitmap.GetPixelRGB(x, y), (Bgr24{v, v, v}));
                    }
                }
            }
        }
    }
    TVxBitmap floats(3, 3, pf32f);
    // This is the float overload of Fill; 1.0 counts as full.
    floats.Fill(1.0f);
    EXPECT_TRUE(floats.AlphaFull());
    EXPECT_EQ(floats.GetPixelFloat(2, 2), 1.0f);

    // Colour fills follow the conversion rules: red is 53 grey, (255, 0, 0, 255) in CMYK.
    TVxBitmap grey(2, 2, pf8g);
    grey.Fill(Bgr24{0, 0, 255});
    EXPECT_EQ(grey.GetPixel8(1, 1), 53);
    TVxBitmap cmyk(2, 2, pfCMYK);
    cmyk.Fill(Bgr24{0, 0, 255});
    EXPECT_EQ(cmyk.GetPixel32(1, 1), 0xFF0000FFu);
    TVxBitmap deep(2, 2, pfRGB48);
    // Bgr24{0, 1, 255} has red 255, green 1 and blue 0. Each channel is scaled by 257, giving
    // Rgb48{65535, 257, 0}.
    deep.Fill(Bgr24{0, 1, 255});
    EXPECT_EQ(deep.GetPixelRGB48(1, 1), (Rgb48{65535, 257, 0}));
}

TEST(TVxBitmapPixels, AccessorsStayInsideTheRowAndTrackAlphaFull) {
    // Width 3 in pf8g has a RowLen of 4.
    TVxBitmap bitmap(3, 2, pf8g);
    bitmap.Fill(255u);
    ASSERT_TRUE(bitmap.AlphaFull());
    bitmap.SetPixel8(3, 0, 0);  // outside: ignored
    // Rows past the bottom and negative columns are ignored too, and AlphaFull keeps its value.
    bitmap.SetPixel8(0, 2, 0);
    bitmap.SetPixel8(-1, 0, 0);
    EXPECT_TRUE(bitmap.AlphaFull());
    // Out-of-range reads give 0.
    EXPECT_EQ(bitmap.GetPixel8(3, 0), 0);
    // A 16-bit sample at x = 2 would need bytes 4..5 of a 4-byte row.
    EXPECT_EQ(bitmap.GetPixel16(2, 0), 0);
    // A 48-bit write into an 8-bit image is ignored, so the pixel keeps 255.
    bitmap.SetPixelRGB48(2, 0, {});
    EXPECT_EQ(bitmap.GetPixel8(2, 0), 255);
    // Writing the maximum keeps AlphaFull set; any smaller value clears it.
    bitmap.SetPixel8(1, 1, 255);
    EXPECT_TRUE(bitmap.AlphaFull());
    bitmap.SetPixel8(1, 1, 200);
    EXPECT_FALSE(bitmap.AlphaFull());
    EXPECT_EQ(bitmap.GetPixel8(1, 1), 200);

    TVxBitmap bits(10, 1, pf1g);
    bits.Fill(0u);
    // pf1g packs pixels most significant bit first: pixel 9 is in byte 1 at bit 6, which is 0x40.
    bits.SetPixel8(9, 0, 1);
    EXPECT_EQ(bits.Scanline(0)[1], 0x40);
    EXPECT_EQ(bits.GetPixel8(9, 0), 1);
}

TEST(TVxBitmapCopies, MoveToHandsOverEverything) {
    TVxBitmap source(4, 3, pf8p);
    WritePattern(source);
    source.SetPaletteColor(3, {7, 8, 9});
    source.SetAlpha(1, 1, 10);
    source.SetBilevelMethod(0);
    TVxBitmap target(9, 9, pf24RGB);
    // MoveTo replaces target's 9 × 9 RGB image with everything from source: pixels, palette, alpha
    // companion and bilevel method. It leaves source empty.
    source.MoveTo(target);
    EXPECT_TRUE(source.IsEmpty());
    EXPECT_FALSE(source.HasAlphaChannel());
    EXPECT_EQ(source.PaletteCount(), 0);
    EXPECT_EQ(target.PixelFormat(), pf8p);
    EXPECT_EQ(target.Width(), 4);
    ExpectPattern(target, 4, 3);
    Bgr24 color;
    target.PaletteColor(3, color);
    EXPECT_EQ(color, (Bgr24{7, 8, 9}));
    EXPECT_EQ(target.GetAlpha(1, 1), 10);
    // The non-default bilevel method travels with the image.
    EXPECT_EQ(target.BilevelMethod(), 0);
}

TEST(TVxBitmapCopies, AssignCopiesTheAlphaCompanionCopyFromLeavesItAlone) {
    TVxBitmap source(5, 4, pf24RGB);
    WritePattern(source);
    source.SetAlpha(2, 3, 77);
    source.SetBilevelMethod(0);

    TVxBitmap assigned;
    // Assign copies the pixels, the alpha companion and the bilevel method.
    assigned.Assign(source);
    ExpectPattern(assigned, 15, 4);
    ASSERT_TRUE(assigned.HasAlphaChannel());
    // The companion is a separate copy, not shared.
    EXPECT_NE(assigned.AlphaChannel(), source.AlphaChannel());
    EXPECT_EQ(assigned.GetAlpha(2, 3), 77);
    // Alpha pixels that were never set read 255.
    EXPECT_EQ(assigned.GetAlpha(0, 0), 255);
    EXPECT_EQ(assigned.BilevelMethod(), 0);

    TVxBitmap copied(5, 4, pf8g);
    copied.SetAlpha(0, 0, 5);
    // CopyFrom takes the pixels and format but keeps copied's own alpha companion and bilevel
    // method, which stays 1.
    copied.CopyFrom(source);
    ExpectPattern(copied, 15, 4);
    EXPECT_EQ(copied.PixelFormat(), pf24RGB);
    EXPECT_EQ(copied.GetAlpha(0, 0), 5);
    EXPECT_EQ(copied.GetAlpha(2, 3), 255);
    EXPECT_EQ(copied.BilevelMethod(), 1);

    TVxBitmap empty;
    // Copying from an empty image leaves the target unchanged.
    copied.CopyFrom(empty);
    EXPECT_FALSE(copied.IsEmpty());
}

TEST(TVxBitmapCopies, SetHeightAndSetWidthKeepTheTopLeftCornerAndThePalette) {
    TVxBitmap bitmap(8, 6, pf8p);
    WritePattern(bitmap);
    bitmap.SetPaletteColor(200, {1, 2, 3});
    // AlphaChannel returns the companion, which is written directly here.
    bitmap.AlphaChannel()->SetPixel8(1, 1, 9);
    // Shrinking keeps the top four rows.
    bitmap.SetHeight(4);
    ExpectPattern(bitmap, 8, 4);
    // Growing keeps them and adds rows below; nothing is asserted for the new rows.
    bitmap.SetHeight(9);
    EXPECT_EQ(bitmap.Height(), 9);
    ExpectPattern(bitmap, 8, 4);
    // Three bytes round up to a RowLen of 4.
    bitmap.SetWidth(3);
    EXPECT_EQ(bitmap.RowLen(), 4);
    ExpectPattern(bitmap, 3, 4);
    Bgr24 color;
    bitmap.PaletteColor(200, color);
    EXPECT_EQ(color, (Bgr24{1, 2, 3}));
    // The companion follows both the width and the height.
    EXPECT_EQ(bitmap.AlphaChannel()->Width(), 3);
    EXPECT_EQ(bitmap.AlphaChannel()->Height(), 9);
    EXPECT_EQ(bitmap.GetAlpha(1, 1), 9);
}

TEST(TVxBitmapCopies, CopyRectToClipsToBothImages) {
    TVxBitmap source(6, 4, pf8g);
    WritePattern(source);
    TVxBitmap target(5, 5, pf8g);
    target.Fill(0u);
    // A negative destination x starts from the matching source column.
    source.CopyRectTo(target, 1, 0, -2, 1, 4, 2);
    EXPECT_EQ(target.GetPixel8(0, 1), Pattern(3, 0));
    EXPECT_EQ(target.GetPixel8(1, 1), Pattern(4, 0));
    // Column 2 and row 3 lie outside the copied 2 × 2 area and keep the fill.
    EXPECT_EQ(target.GetPixel8(2, 1), 0);
    EXPECT_EQ(target.GetPixel8(0, 2), Pattern(3, 1));
    EXPECT_EQ(target.GetPixel8(0, 3), 0);

    // Rectangles far beyond either image copy only what fits, never outside.
    target.Fill(0u);
    // Huge sizes must not overflow. From (4, 3) only two columns and one row remain in the source,
    // and (3, 4) leaves room for exactly that in the target.
    source.CopyRectTo(target, 4, 3, 3, 4, 2147483647, 2147483647);
    EXPECT_EQ(target.GetPixel8(3, 4), Pattern(4, 3));
    EXPECT_EQ(target.GetPixel8(4, 4), Pattern(5, 3));
    // The most negative coordinates must also be handled without overflow; nothing is asserted.
    source.CopyRectTo(target, -2147483647 - 1, 0, -2147483647 - 1, 0, 10, 10);

    TVxBitmap colour(5, 5, pf24RGB);
    // pf8g into pf24RGB is refused, so the colour image keeps zero.
    source.CopyRectTo(colour, 0, 0, 0, 0, 5, 5);  // different formats: nothing
    EXPECT_EQ(colour.GetPixelRGB(0, 0), Bgr24{});

    TVxBitmap bits(12, 2, pf1g);
    bits.Fill(0u);
    bits.SetPixel8(2, 0, 1);
    bits.SetPixel8(10, 1, 1);
    TVxBitmap bits_target(12, 2, pf1g);
    bits_target.Fill(1u);
    // Source columns 2..10 map to destination 5..13, clipped at 11. The set bit at (2, 0) lands at
    // (5, 0), the clear (3, 0) clears (6, 0), and (4, 0) lies outside the rectangle and keeps its
    // 1.
    bits.CopyRectTo(bits_target, 2, 0, 5, 0, 9, 2);
    EXPECT_EQ(bits_target.GetPixel8(5, 0), 1);
    EXPECT_EQ(bits_target.GetPixel8(6, 0), 0);
    EXPECT_EQ(bits_target.GetPixel8(4, 0), 1);
    // The set bit at (10, 1) would land on column 13, beyond the 12-pixel row, so it is dropped;
    // reading column 13 gives 0.
    EXPECT_EQ(bits_target.GetPixel8(13 - 0, 1), 0);  // outside: reads 0
    EXPECT_EQ(bits_target.GetPixel8(11, 0), 0);
    // A 1-bit source does copy into a 24-bit target: the set bit at (10, 1) becomes white at (2,
    // 1).
    bits.CopyRectTo(colour, 8, 0, 0, 0, 5, 2);
    EXPECT_EQ(colour.GetPixelRGB(2, 1), (Bgr24{255, 255, 255}));
    EXPECT_EQ(colour.GetPixelRGB(1, 1), (Bgr24{0, 0, 0}));
}

TEST(TVxBitmapPlatform, AllocateKeepsOnlyWhatAPlatformBitmapHolds) {
    TVxBitmap bitmap;
    // The location is chosen before allocating, so the image is created as a platform bitmap.
    bitmap.SetLocation(locTBitmap);
    // pf16g cannot be held there and is stored as pf8g with a grey colour table; width 7 rounds up
    // to a RowLen of 8.
    bitmap.Allocate(7, 3, pf16g);
    EXPECT_EQ(bitmap.PixelFormat(), pf8g);
    EXPECT_EQ(bitmap.RowLen(), 8);
    EXPECT_EQ(bitmap.GetPlatformBitmap().BitCount(), 8);
    EXPECT_EQ(bitmap.GetPlatformBitmap().Color(200), (platform::ColorEntry{200, 200, 200}));

    const std::pair<TVxPixelFormat, const char*> refused[] = {
        {pf32f, "pf32f pixel format not allowed when Location=locTBitmap"},
        {pfCMYK, "pfCMYK pixel format not allowed when Location=locTBitmap"},
        {pfRGB48, "pfRGB48 pixel format not allowed when Location=locTBitmap"},
        {pfCIELab, "pfCIELab pixel format not allowed when Location=locTBitmap"},
    };
    // Each unsupported format raises EVxBitmapError with this exact message and leaves the image
    // empty.
    for (const auto& [format, message] : refused) {
        try {
            bitmap.Allocate(7, 3, format);
            ADD_FAILURE() << "no error for " << message;
        } catch (const EVxBitmapError& error) {
            EXPECT_STREQ(error.what(), message);
        }
        EXPECT_TRUE(bitmap.IsEmpty());
        EXPECT_EQ(bitmap.Scanline(0), nullptr);
    }
}

TEST(TVxBitmapPlatform, SetLocationRoundTripKeepsPixelsAndPalette) {
    TVxBitmap bitmap(9, 5, pf8p);
    WritePattern(bitmap);
    // Entry i gets blue i. The platform's ColorEntry lists components in the opposite order, so
    // entry 9 reads {0, 0, 9}.
    for (int i = 0; i < 256; ++i) {
        bitmap.SetPaletteColor(i, {static_cast<uint8_t>(i), 0, 0});
    }
    bitmap.SetAlpha(0, 0, 3);
    // Moving to a platform bitmap keeps the pixels, the palette and the alpha companion, and
    // moving back keeps them again.
    bitmap.SetLocation(locTBitmap);
    ASSERT_EQ(bitmap.Location(), locTBitmap);
    EXPECT_EQ(bitmap.PixelFormat(), pf8p);
    ExpectPattern(bitmap, 9, 5);
    EXPECT_EQ(bitmap.GetPlatformBitmap().Color(9), (platform::ColorEntry{0, 0, 9}));
    EXPECT_EQ(bitmap.GetAlpha(0, 0), 3);
    bitmap.SetLocation(locInMemory);
    ExpectPattern(bitmap, 9, 5);
    Bgr24 color;
    bitmap.PaletteColor(9, color);
    EXPECT_EQ(color, (Bgr24{9, 0, 0}));

    TVxBitmap floats(2, 2, pf32f);
    // A refused move throws and leaves the float image in memory, unchanged.
    EXPECT_THROW(floats.SetLocation(locTBitmap), EVxBitmapError);
    EXPECT_EQ(floats.Location(), locInMemory);
    EXPECT_FALSE(floats.IsEmpty());

    TVxBitmap words(3, 2, pf16g);
    words.SetPixel16(1, 1, 0x1234);
    // 16-bit grey stored as 8 bits keeps the high byte: 0x1234 becomes 0x12.
    words.SetLocation(locTBitmap);
    EXPECT_EQ(words.PixelFormat(), pf8g);
    EXPECT_EQ(words.GetPixel8(1, 1), 0x12);
}

TEST(TVxBitmapPlatform, GeometryFollowsThePlatformBitmap) {
    TVxBitmap bitmap(4, 4, pf24RGB);
    // Asking for the platform bitmap moves the image to locTBitmap.
    platform::PlatformBitmap& platform = bitmap.GetPlatformBitmap();
    EXPECT_EQ(bitmap.Location(), locTBitmap);
    // This creates the alpha companion, so its geometry can be checked after the resize.
    bitmap.AlphaChannel();
    // Resizing the platform bitmap directly changes the image: 6 pixels of 3 bytes give 18 bytes,
    // rounded up to a RowLen of 20.
    platform.SetSize(6, 2);
    EXPECT_EQ(bitmap.Width(), 6);
    EXPECT_EQ(bitmap.RowLen(), 20);
    ASSERT_NE(bitmap.Scanline(1), nullptr);
    EXPECT_EQ(bitmap.Scanline(2), nullptr);
    EXPECT_EQ(bitmap.AlphaChannel()->Width(), 6);
    // A depth the image cannot address is redrawn as 24 bits before rows are handed out.
    platform.SetBitCount(4);
    platform.SetPixelColor(5, 1, {255, 255, 255});
    ASSERT_NE(bitmap.Scanline(1), nullptr);
    EXPECT_EQ(bitmap.PixelFormat(), pf24RGB);
    EXPECT_EQ(bitmap.GetPixelRGB(5, 1), (Bgr24{255, 255, 255}));

    // The colour table decides between grey and indexed, also when changed behind our back.
    TVxBitmap grey(3, 1, pf8g);
    grey.SetLocation(locTBitmap);
    ASSERT_EQ(grey.PixelFormat(), pf8g);
    // A non-grey entry turns the image into pf8p. Because the platform lists components in reverse
    // order, {1, 2, 3} reads back as Bgr24{3, 2, 1}.
    grey.GetPlatformBitmap().SetColor(7, {1, 2, 3});
    EXPECT_EQ(grey.PixelFormat(), pf8p);
    ASSERT_NE(grey.Scanline(0), nullptr);
    Bgr24 colour;
    grey.PaletteColor(7, colour);
    EXPECT_EQ(colour, (Bgr24{3, 2, 1}));
    // {7, 7, 7} restores the grey ramp value at index 7, so the table is grey again and the image
    // reverts to pf8g with no palette.
    grey.SetPaletteColor(7, {7, 7, 7});
    EXPECT_EQ(grey.PixelFormat(), pf8g);
    EXPECT_EQ(grey.PaletteCount(), 0);
}

TEST(TVxBitmapPlatform, ImportTBitmapByDepth) {
    struct Case {
        int bits;
        bool palette;
        TVxPixelFormat format;
    };
    // 1 bit without a colour table imports as pf1g, any paletted depth as pf8p, and 15, 16, 24 and
    // 32 bits as pf24RGB.
    const Case cases[] = {{1, false, pf1g},     {1, true, pf8p},      {4, true, pf8p},
                          {8, true, pf8p},      {15, false, pf24RGB}, {16, false, pf24RGB},
                          {24, false, pf24RGB}, {32, false, pf24RGB}};
    const platform::ColorEntry colour{200, 100, 50};
    for (const Case& c : cases) {
        platform::PlatformBitmap source;
        source.SetBitCount(c.bits);
        source.SetSize(11, 3);
        if (c.palette) {
            source.SetColor(1, colour);
        }
        // Paletted sources get the table colour at (9, 2); the others get white.
        source.SetPixelColor(9, 2, c.palette ? colour : platform::ColorEntry{255, 255, 255});
        TVxBitmap bitmap;
        bitmap.ImportTBitmap(source);
        SCOPED_TRACE(testing::Message() << c.bits << " bits");
        ASSERT_EQ(bitmap.PixelFormat(), c.format);
        EXPECT_EQ(bitmap.Width(), 11);
        switch (c.format) {
            case pf1g:
                EXPECT_EQ(bitmap.GetPixel8(9, 2), 1);
                EXPECT_EQ(bitmap.GetPixel8(8, 2), 0);
                break;
            case pf8p: {
                // The check does not rely on the index itself, only on the colour it maps to.
                const uint8_t index = bitmap.GetPixel8(9, 2);
                Bgr24 got;
                bitmap.PaletteColor(index, got);
                EXPECT_EQ(got, (Bgr24{50, 100, 200}));
                EXPECT_EQ(bitmap.GetPixel8(8, 2), 0);
                break;
            }
            default: {
                // 5-bit components come back as v << 3, the 6-bit green of 16 bits as v << 2.
                const Bgr24 white = c.bits == 15   ? Bgr24{248, 248, 248}
                                    : c.bits == 16 ? Bgr24{248, 252, 248}
                                                   : Bgr24{255, 255, 255};
                EXPECT_EQ(bitmap.GetPixelRGB(9, 2), white);
                EXPECT_EQ(bitmap.GetPixelRGB(8, 2), Bgr24{});
            }
        }
    }
}

TEST(TVxBitmapPlatform, AttachedBitmapsAreUsedInPlaceAndNotFreed) {
    platform::PlatformBitmap platform;
    platform.SetBitCount(24);
    platform.SetSize(3, 2);
    {
        TVxBitmap bitmap;
        // Attaching uses the caller's bitmap in place: writes through the image show in platform
        // at once, with components in reverse order.
        bitmap.AttachTBitmap(&platform);
        EXPECT_EQ(bitmap.Location(), locTBitmap);
        EXPECT_EQ(bitmap.PixelFormat(), pf24RGB);
        bitmap.SetPixelRGB(2, 1, {1, 2, 3});
        EXPECT_EQ(platform.PixelColor(2, 1), (platform::ColorEntry{3, 2, 1}));
        // Converting keeps using the attached bitmap.
        bitmap.ConvertTo(pf1g);
        EXPECT_EQ(platform.BitCount(), 1);
    }
    // The destructor leaves the attached bitmap alive and intact.
    EXPECT_EQ(platform.Width(), 3);
}

TEST(TVxBitmapPlatform, CopyFromDibBitmap) {
    TVxDibbitmap dib;
    // A DIB refuses pf8g and is left without a format.
    dib.Allocate(5, 3, pf8g);
    EXPECT_EQ(dib.PixelFormat(), pfNoFormat);
    dib.Allocate(5, 3, pf24RGB);
    ASSERT_EQ(dib.PixelFormat(), pf24RGB);
    // 5 pixels of 3 bytes make 15 bytes, rounded up to 16.
    EXPECT_EQ(dib.RowLen(), 16);
    // This fills row 0 only. The colour lands as bytes 30, 20, 10, so it reads as Bgr24{30, 20,
    // 10}, and row 1 stays zero.
    dib.Canvas().FillRect(0, 0, 5, 1, {10, 20, 30});
    TVxBitmap bitmap;
    bitmap.CopyFromDibBitmap(dib);
    EXPECT_EQ(bitmap.PixelFormat(), pf24RGB);
    EXPECT_EQ(bitmap.GetPixelRGB(4, 0), (Bgr24{30, 20, 10}));
    EXPECT_EQ(bitmap.GetPixelRGB(4, 1), Bgr24{});

    TVxDibbitmap copy;
    // Assign copies the DIB's pixels, so the first byte of row 0 is 30.
    copy.Assign(dib);
    EXPECT_EQ(copy.Scanline(0)[0], 30);
    TVxDibbitmap bits;
    bits.Allocate(9, 2, pf1g);
    // Only pixel (8, 1) is set to white.
    bits.Canvas().FillRect(8, 1, 9, 2, {255, 255, 255});
    bitmap.SetLocation(locTBitmap);
    // With locTBitmap set, a 1-bit DIB comes across as pf1g.
    bitmap.CopyFromDibBitmap(bits);
    EXPECT_EQ(bitmap.PixelFormat(), pf1g);
    EXPECT_EQ(bitmap.GetPixel8(8, 1), 1);
    EXPECT_EQ(bitmap.GetPixel8(7, 1), 0);
}

}  // namespace
}  // namespace vx
