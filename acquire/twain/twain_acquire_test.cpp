/*
 * Tests the TWAIN helpers: condition-code texts, fixed-point conversion, packed-bitmap conversion,
 * and the acquisition loop run against a scripted entry point. FakeEntry answers every call from
 * the global g_fake. The fixture resets g_fake in SetUp and routes the parameters to FakeEntry,
 * and each test fills g_fake before calling Acquire. Tests that run a second scenario call SetUp
 * again so that counters, strips and flags start fresh.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "acquire/twain/twain_params.h"
#include "image/vx_bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"

namespace vx {
namespace {

using namespace twain;

// Codes 20 and 21 share one text, and codes with no entry, such as 7 and 300, fall back to
// "Unknown Condition" followed by the number.
TEST(TwainConditions, TextsByNumber) {
    EXPECT_EQ(TwainConditionText(1), "General failure. Unload Source immediately.");
    EXPECT_EQ(TwainConditionText(20), "Transfer failed because of a feeder error");
    EXPECT_EQ(TwainConditionText(21), "Transfer failed because of a feeder error");
    EXPECT_EQ(TwainConditionText(7), "Unknown Condition 7");
    EXPECT_EQ(TwainConditionText(300), "Unknown Condition 300");
}

TEST(TwainFix32, RoundsHalfAwayFromZero) {
    // Frac counts 1/65536 units, so -1.5 is stored as -2 plus 0x8000, and 1/131072 is exactly half
    // a unit that rounds up to Frac 1.
    const struct {
        double value;
        int16_t whole;
        uint16_t frac;
    } cases[] = {{300.0, 300, 0}, {0.5, 0, 0x8000}, {-1.5, -2, 0x8000}, {1.0 / 131072, 0, 1}};
    for (const auto& c : cases) {
        const TW_FIX32 fix = ToFix32(c.value);
        EXPECT_EQ(fix.Whole, c.whole) << c.value;
        EXPECT_EQ(fix.Frac, c.frac) << c.value;
        // The round trip may differ from the input by at most one fraction unit.
        EXPECT_NEAR(FromFix32(fix), c.value, 1.0 / 65536) << c.value;
    }
}

// A packed bitmap: information header, colour table, rows bottom-up.
std::vector<uint8_t> Packed(int width, int height, int bits, uint32_t colours,
                            const std::vector<uint8_t>& table, const std::vector<uint8_t>& rows) {
    // The 40-byte header follows the BITMAPINFOHEADER layout: size at 0, width at 4, height at 8,
    // planes at 12, bit count at 14 and colours used at 32. Every other field stays zero, and
    // put32 writes in host byte order.
    std::vector<uint8_t> out(40, 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(out.data() + at, &v, 4); };
    put32(0, 40);
    put32(4, static_cast<uint32_t>(width));
    put32(8, static_cast<uint32_t>(height));
    out[12] = 1;
    out[14] = static_cast<uint8_t>(bits);
    put32(32, colours);
    out.insert(out.end(), table.begin(), table.end());
    out.insert(out.end(), rows.begin(), rows.end());
    return out;
}

TEST(TwainPackedBitmap, ConvertsThroughTheBmpChecks) {
    TIOParams params;
    TVxBitmap image;
    // 2 x 2, 8 bits through a 2-entry table; the bottom row comes first.
    const std::vector<uint8_t> table{0, 0, 255, 0, 255, 0, 0, 0};  // red, blue
    // Each 2-pixel row at 8 bits is padded to 4 bytes. The first row holds indices 0 and 1, and
    // the second holds 0 and 0.
    const std::vector<uint8_t> rows{0, 1, 0, 0, 1, 0, 0, 0};
    ASSERT_TRUE(PackedBitmapToContainer(Packed(2, 2, 8, 2, table, rows), image, params));
    EXPECT_EQ(image.PixelFormat(), pf24RGB);
    EXPECT_EQ(image.GetPixelRGB(0, 0), (Bgr24{255, 0, 0}));
    EXPECT_EQ(image.GetPixelRGB(0, 1), (Bgr24{0, 0, 255}));
    EXPECT_EQ(image.GetPixelRGB(1, 1), (Bgr24{255, 0, 0}));

    // A colour table claiming more entries than the block holds, and rows cut short.
    TVxBitmap bad;
    // 4000 entries need 16000 table bytes, but the block supplies only 8.
    EXPECT_FALSE(PackedBitmapToContainer(Packed(2, 2, 8, 4000, table, rows), bad, params));
    // A 64 x 64 image at 24 bits needs 192 bytes per row, 12288 bytes in all, but only 8 row bytes
    // follow the header.
    EXPECT_FALSE(PackedBitmapToContainer(Packed(64, 64, 24, 0, {}, rows), bad, params));
}

// A scripted source behind the entry point: what it offers, the image it announces and the
// strips it hands out one memory transfer at a time.
struct Strip {
    // block is copied back to the caller as the transfer header, bytes is the data, and rc is that
    // transfer's return code.
    TW_IMAGEMEMXFER block;
    std::vector<uint8_t> bytes;
    uint16_t rc = TWRC_SUCCESS;
};
// next indexes the strip to hand out next, announced records that XFERREADY was sent, and
// transfers counts the memory-transfer calls.
struct FakeSource {
    bool open_fails = false;
    std::vector<double> mechs{TWSX_NATIVE, TWSX_FILE, TWSX_MEMORY};
    double mech = TWSX_NATIVE;
    bool vanilla = false;
    TW_IMAGEINFO info;
    std::vector<Strip> strips;
    size_t next = 0;
    std::vector<uint8_t> native;
    bool announced = false;
    int transfers = 0;
};
// The fake's state lives in a global because FakeEntry is a plain function with no context
// argument.
FakeSource g_fake;

uint16_t FakeEntry(TW_IDENTITY*, TW_IDENTITY* dest, uint32_t, uint16_t dat, uint16_t msg,
                   void* data) {
    FakeSource& f = g_fake;
    switch (dat) {
        case DAT_PARENT:
            return TWRC_SUCCESS;
        case DAT_IDENTITY: {
            auto* id = static_cast<TW_IDENTITY*>(data);
            // MSG_GETNEXT ends the list at once, so no second source is ever enumerated.
            if (msg == MSG_GETNEXT) {
                *id = TW_IDENTITY{};
                return TWRC_ENDOFLIST;
            }
            if (msg == MSG_OPENDS && f.open_fails) {
                return TWRC_FAILURE;
            }
            id->Id = 1;
            std::strcpy(id->ProductName, "Fake");
            return TWRC_SUCCESS;
        }
        // The status always reports condition code 0.
        case DAT_STATUS:
            static_cast<TW_STATUS*>(data)->ConditionCode = 0;
            return TWRC_SUCCESS;
        case DAT_CAPABILITY: {
            auto& cap = *static_cast<TW_CAPABILITY*>(data);
            if (cap.Cap == ICAP_XFERMECH) {
                // A set succeeds only for a mechanism in mechs.
                if (msg == MSG_SET) {
                    const double v = cap.Items.at(0);
                    if (std::find(f.mechs.begin(), f.mechs.end(), v) == f.mechs.end()) {
                        return TWRC_FAILURE;
                    }
                    f.mech = v;
                    return TWRC_SUCCESS;
                }
                cap.ConType = TWON_ONEVALUE;
                cap.Items = {f.mech};
                // MSG_GET returns the whole enumeration with the index of the current mechanism.
                // Other messages get a single current value.
                if (msg == MSG_GET && f.mechs.size() > 0) {
                    cap.ConType = TWON_ENUMERATION;
                    cap.Items = f.mechs;
                    cap.CurrentIndex = static_cast<uint32_t>(
                        std::find(f.mechs.begin(), f.mechs.end(), f.mech) - f.mechs.begin());
                }
                return TWRC_SUCCESS;
            }
            if (cap.Cap == ICAP_PIXELFLAVOR) {
                cap.ConType = TWON_ONEVALUE;
                cap.Items = {f.vanilla ? 1.0 : 0.0};
                return TWRC_SUCCESS;  // a set is accepted and ignored
            }
            // Any capability other than these two fails.
            return TWRC_FAILURE;
        }
        case DAT_USERINTERFACE:
            return TWRC_SUCCESS;
        case DAT_EVENT: {
            auto& event = *static_cast<TW_EVENT*>(data);
            // Only the first event call announces XFERREADY. Every later call yields MSG_NULL and
            // TWRC_NOTDSEVENT.
            event.TWMessage = f.announced ? MSG_NULL : MSG_XFERREADY;
            f.announced = true;
            return event.TWMessage == MSG_NULL ? TWRC_NOTDSEVENT : TWRC_DSEVENT;
        }
        case DAT_IMAGEINFO:
            *static_cast<TW_IMAGEINFO*>(data) = f.info;
            return TWRC_SUCCESS;
        case DAT_SETUPMEMXFER:
            static_cast<TW_SETUPMEMXFER*>(data)->Preferred = 256;
            return TWRC_SUCCESS;
        case DAT_IMAGEMEMXFER: {
            auto& xfer = *static_cast<TW_IMAGEMEMXFER*>(data);
            ++f.transfers;
            // Once the strips run out, each call reports success with zero rows. Only the caller's
            // own limit can end such a loop.
            if (f.next >= f.strips.size()) {
                xfer.Rows = 0;  // a source that never finishes
                xfer.BytesPerRow = 1;
                return TWRC_SUCCESS;
            }
            const Strip& strip = f.strips[f.next++];
            // The caller's buffer descriptor is kept because assigning strip.block overwrites it.
            // The copy is capped at memory.Length.
            const TW_MEMORY memory = xfer.Memory;
            xfer = strip.block;
            xfer.Memory = memory;
            std::memcpy(memory.TheMem, strip.bytes.data(),
                        std::min<size_t>(strip.bytes.size(), memory.Length));
            return strip.rc;
        }
        case DAT_IMAGENATIVEXFER:
            static_cast<TW_NATIVEXFER*>(data)->Bitmap = f.native;
            return TWRC_XFERDONE;
        case DAT_PENDINGXFERS:
            // Callers may pass null here. A count of 0 means no further pages are pending.
            if (data != nullptr) {
                static_cast<TW_PENDINGXFERS*>(data)->Count = 0;
            }
            return TWRC_SUCCESS;
        default:
            (void)dest;
            return TWRC_FAILURE;
    }
}

// The image is 200 dpi across and 100 dpi down. 24 bits gives 3 samples and RGB, 1 bit gives BW,
// and any other depth, 16 included, gives gray with one sample.
TW_IMAGEINFO Info(int width, int height, int bpp) {
    TW_IMAGEINFO info;
    info.XResolution = ToFix32(200);
    info.YResolution = ToFix32(100);
    info.ImageWidth = width;
    info.ImageLength = height;
    info.BitsPerPixel = static_cast<int16_t>(bpp);
    info.SamplesPerPixel = static_cast<int16_t>(bpp == 24 ? 3 : 1);
    info.PixelType = static_cast<int16_t>(bpp == 1 ? TWPT_BW : bpp == 24 ? TWPT_RGB : TWPT_GRAY);
    return info;
}

Strip MakeStrip(uint32_t x, uint32_t y, uint32_t columns, uint32_t rows, uint32_t row_bytes,
                uint8_t fill, uint16_t rc = TWRC_SUCCESS) {
    Strip strip;
    strip.block.BytesPerRow = row_bytes;
    strip.block.Columns = columns;
    strip.block.Rows = rows;
    strip.block.XOffset = x;
    strip.block.YOffset = y;
    // BytesWritten always equals rows times row_bytes, matching the bytes filled.
    strip.block.BytesWritten = rows * row_bytes;
    strip.bytes.assign(size_t{rows} * row_bytes, fill);
    strip.rc = rc;
    return strip;
}

class TwainAcquireFake : public ::testing::Test {
protected:
    void SetUp() override {
        g_fake = FakeSource{};
        tp_.EntryOverride = &FakeEntry;
        tp_.VisibleDialog = false;
        // Source 0 is the single identity the fake hands out.
        tp_.SetSelectedSource(0);
    }
    bool Acquire(bool native = false) {
        // The progress record is bound to aborted_, which stays false unless a test sets it.
        ProgressRec progress(aborted_);
        return TwainAcquire(image_, tp_, native, progress, params_);
    }
    TVxTWainParams tp_;
    TVxBitmap image_;
    TIOParams params_;
    bool aborted_ = false;
};

// Strips that reach past the image's rows or columns are clipped at every depth.
TEST_F(TwainAcquireFake, StripsOutsideTheImageAreClipped) {
    for (int bpp : {1, 8, 16, 24}) {
        SCOPED_TRACE(bpp);
        SetUp();
        g_fake.info = Info(10, 4, bpp);
        // Each strip row holds the image row rounded up to bytes plus 8 spare bytes. For example,
        // 1 bit gives (10 + 7) / 8 + 8 = 10, and 24 bits gives 30 + 8 = 38.
        const uint32_t row = (10 * static_cast<uint32_t>(bpp) + 7) / 8 + 8;
        // One-bit strips write black into a white page; the others write 0x5A samples.
        const uint8_t fill = bpp == 1 ? 0x00 : 0x5A;
        // The strips cover rows 0 to 1, then row 3 (rows 4 and 5 fall outside), then row 2 from
        // column 8. The last strip, at row 1000, lies wholly outside and ends the transfer with
        // TWRC_XFERDONE.
        g_fake.strips = {MakeStrip(0, 0, 10, 2, row, fill),
                         MakeStrip(0, 3, 10, 3, row, fill),  // rows 4 and 5 lie outside
                         MakeStrip(8, 2, 40, 1, row, fill),  // columns past the width
                         MakeStrip(0, 1000, 10, 1, row, fill, TWRC_XFERDONE)};
        ASSERT_TRUE(Acquire(bpp != 24)) << tp_.LastErrorStr;
        ASSERT_EQ(image_.Width(), 10);
        ASSERT_EQ(image_.Height(), 4);
        EXPECT_EQ(params_.DpiX(), 200);
        EXPECT_EQ(params_.DpiY(), 100);
        // Row 2 got only its last two columns; every other row was written whole.
        const int bytes = bpp == 1 ? 0 : bpp / 8;
        for (int y = 0; y < 4; ++y) {
            const uint8_t* line = image_.Scanline(y);
            for (int x = 0; x < 10; ++x) {
                bool written = true;
                if (bpp == 1) {
                    // A zero bit is black, so it marks a pixel the strips wrote.
                    written = ((line[x / 8] >> (7 - x % 8)) & 1) == 0;
                }
                for (int b = 0; b < bytes; ++b) {
                    written = written && line[x * bytes + b] == 0x5A;
                }
                EXPECT_EQ(written, y != 2 || x >= 8) << x << "," << y;
            }
        }
    }
}

// A source that keeps answering without rows, and a source that fails to open.
TEST_F(TwainAcquireFake, EndlessTransfersEndAndFailedOpensAreNamed) {
    g_fake.info = Info(4, 4, 8);
    // No strips are set, so every memory transfer returns zero rows.
    EXPECT_FALSE(Acquire());
    // The acquisition must stop on its own before 1100 transfer calls.
    EXPECT_LT(g_fake.transfers, 1100);

    SetUp();
    g_fake.open_fails = true;
    EXPECT_FALSE(Acquire());
    // The failed open is reported as condition 1, with the same text TwainConditionText gives for
    // 1.
    EXPECT_EQ(tp_.LastError, 1);
    EXPECT_EQ(tp_.LastErrorStr, "General failure. Unload Source immediately.");
}

// Only native transfers: used although memory transfers are wanted. A vanilla source's
// memory-transferred bilevel page ends up with 1 = white.
TEST_F(TwainAcquireFake, NativeOnlySourceAndVanillaFlavour) {
    g_fake.mechs = {TWSX_NATIVE};
    g_fake.info = Info(8, 1, 8);
    // The block holds a 40-byte header, a 2-entry table of 8 bytes and one padded 4-byte row. It
    // describes 8 x 1 pixels at 1 bit with 2 colours.
    std::vector<uint8_t> native(40 + 8 + 4, 0);
    native[0] = 40;
    native[4] = 8;
    native[8] = 1;
    native[12] = 1;
    native[14] = 1;
    native[32] = 2;
    native[44] = native[45] = native[46] = 255;  // entry 1 white
    // The row byte 0xF0 sets the first four pixels to entry 1, which is white.
    native[48] = 0xF0;
    g_fake.native = native;
    ASSERT_TRUE(Acquire());
    // No memory transfer ran, so the image came through the native path.
    EXPECT_EQ(g_fake.transfers, 0);
    ASSERT_EQ(image_.PixelFormat(), pf1g);
    EXPECT_EQ(image_.Scanline(0)[0], 0xF0);

    SetUp();
    g_fake.vanilla = true;
    g_fake.mech = TWSX_MEMORY;
    g_fake.info = Info(8, 1, 1);
    g_fake.strips = {MakeStrip(0, 0, 8, 1, 4, 0x0F, TWRC_XFERDONE)};  // vanilla: 1 = black
    ASSERT_TRUE(Acquire());
    ASSERT_EQ(image_.PixelFormat(), pf1g);
    // The 0x0F strip comes out as 0xF0, so the vanilla bits were inverted to make 1 mean white.
    EXPECT_EQ(image_.Scanline(0)[0], 0xF0);
}

}  // namespace
}  // namespace vx
