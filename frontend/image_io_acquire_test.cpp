/*
 * Tests drive TImageIO scanning through the TWAIN-shaped layer against the SANE test backend and
 * judge each page against the PNM that the scanimage command writes for the same options.
 * SaneConfig rewrites one process-wide configuration folder before each scan, and
 * TestBackendPresent decides once whether the tests can run at all. Scanimage captures the
 * reference bytes, ReadPnm decodes them into a Pnm, and Differences counts the pixels where the
 * bitmap's rows disagree with it. ScriptedDialogs, installed through InstalledDialogs for the
 * length of a test, answers the selection and source dialogs and counts how often each one was
 * shown.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "acquire/twain/twain_params.h"
#include "frontend/image_io.h"
#include "platform/twain_dsm.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

// A private SANE configuration: dll.conf names the backends, test.conf sets the test device.
// SANE keeps the first configuration folder it saw for the life of the process, so every test
// rewrites the files of one folder.
class SaneConfig {
public:
    // Each construction overwrites both files. Dir() runs first, so SANE_CONFIG_DIR is set before
    // anything reads the configuration.
    SaneConfig(const std::string& backends, const std::string& test_conf) {
        std::ofstream(Dir() / "dll.conf") << backends << "\n";
        std::ofstream(Dir() / "test.conf") << test_conf;
    }
    static const fs::path& Dir() {
        // The static initialiser runs once. mkdtemp fills in the X's of its buffer, and the
        // variable is overwritten so this folder wins over any inherited one.
        static const fs::path dir = [] {
            char pattern[] = "/tmp/vx-sane-XXXXXX";
            fs::path made = mkdtemp(pattern);
            setenv("SANE_CONFIG_DIR", made.c_str(), 1);
            return made;
        }();
        return dir;
    }
};

// The page is 60 x 40 mm at 30 dpi. Across that is 60 / 25.4 * 30 = 70.9, and the feeder test
// expects 70 pixels.
const char* kTestConf =
    "number_of_devices 1\nresolution 30.0\ntest-picture \"Color pattern\"\n"
    "br_x 60.0\nbr_y 40.0\n";

bool TestBackendPresent() {
    // The result is computed once per process. grep -q exits with 0 only when scanimage lists the
    // device "test:0".
    static const bool present = [] {
        SaneConfig config("test", kTestConf);
        const std::string command = "scanimage -L 2>/dev/null | grep -q \"test:0\"";
        return std::system(command.c_str()) == 0;
    }();
    return present;
}

// A decoded PNM: P4 (1 = black), P5 and P6 with 8 or 16-bit (big-endian) samples.
struct Pnm {
    int width = 0, height = 0, maxval = 1, samples = 1;
    std::vector<uint8_t> data;
    // Rows are padded to whole bytes, with the most significant bit first. For a width of 70 a row
    // has 9 bytes, and x = 10 reads byte 1 shifted right by 5.
    bool Bit(int x, int y) const {
        const size_t row = static_cast<size_t>((width + 7) / 8);
        return (data[static_cast<size_t>(y) * row + static_cast<size_t>(x / 8)] >> (7 - x % 8)) & 1;
    }
    int Sample(int x, int y, int s) const {
        const size_t i =
            (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                static_cast<size_t>(samples) +
            static_cast<size_t>(s);
        // Samples above 255 take two bytes each, high byte first, so the index is doubled.
        return maxval > 255 ? data[2 * i] << 8 | data[2 * i + 1] : data[i];
    }
};

// Header fields may be separated by whitespace and "#" comment lines. P4 has no maxval field, so
// its maxval stays 1.
bool ReadPnm(const std::string& bytes, Pnm& pnm) {
    std::istringstream in(bytes);
    std::string magic;
    in >> magic;
    auto skip = [&] {
        in >> std::ws;
        while (in.peek() == '#') {
            std::string line;
            std::getline(in, line);
            in >> std::ws;
        }
    };
    skip();
    in >> pnm.width;
    skip();
    in >> pnm.height;
    if (magic != "P4") {
        skip();
        in >> pnm.maxval;
    }
    // This consumes the single whitespace character that ends the header. Without it the first
    // data byte would be lost.
    in.get();
    pnm.samples = magic == "P6" ? 3 : 1;
    const std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    pnm.data.assign(rest.begin(), rest.end());
    return in.good() || !pnm.data.empty();
}

// stderr is discarded. When popen fails the result is empty, and the caller's ReadPnm then leaves
// the reference width at 0.
std::string Scanimage(const std::string& options) {
    std::string command = "scanimage -d test:0 --format=pnm " + options + " 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[65536];
        size_t got = 0;
        // The loop reads until EOF, which comes when scanimage exits.
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            out.append(buffer, got);
        }
        pclose(pipe);
    }
    return out;
}

// Compares the container with the reference pixel by pixel; returns the number of differences.
int Differences(TVxBitmap& image, const Pnm& ref, bool native) {
    // Only the reference's width and height are walked, so the caller checks the bitmap's size
    // first.
    int differences = 0;
    for (int y = 0; y < ref.height; ++y) {
        const uint8_t* row = image.Scanline(y);
        for (int x = 0; x < ref.width; ++x) {
            bool same = true;
            if (ref.maxval == 1) {
                // In the bitmap a set bit is white, while in P4 a 1 is black, so the pixels agree
                // when the two bits differ.
                const bool white = (row[x / 8] >> (7 - x % 8)) & 1;
                same = white != ref.Bit(x, y);
            } else if (ref.samples == 1 && native && ref.maxval > 255) {
                // The container holds 16-bit grey low byte first, whereas the reference holds it
                // high byte first.
                same = (row[2 * x] | row[2 * x + 1] << 8) == ref.Sample(x, y, 0);
            } else if (ref.samples == 1 && native) {
                same = row[x] == ref.Sample(x, y, 0);
            } else if (native && ref.maxval > 255) {
                uint16_t rgb[3];
                // The six bytes are copied into host-order 16-bit values and compared channel by
                // channel in R, G, B order.
                std::memcpy(rgb, row + 6 * x, 6);
                for (int s = 0; s < 3; ++s) {
                    same = same && rgb[s] == ref.Sample(x, y, s);
                }
            } else {
                // A 24-bit container stores B, G, R, so for s = 0 (red) it reads byte 3x + 2. A
                // 16-bit reference keeps only its high byte, so 0xABCD becomes 0xAB. Grey
                // references supply sample 0 for all three channels.
                const int shift = ref.maxval > 255 ? 8 : 0;
                for (int s = 0; s < 3; ++s) {
                    const int want = ref.Sample(x, y, ref.samples == 3 ? s : 0) >> shift;
                    same = same && row[3 * x + 2 - s] == want;
                }
            }
            differences += same ? 0 : 1;
        }
    }
    return differences;
}

struct ScanCase {
    const char* name;
    const char* conf;  // extra test.conf lines
    // pixel_type and bit_depth are the values set on the TWAIN capabilities. format is the pixel
    // format the acquired bitmap must have.
    int pixel_type;
    int bit_depth;
    bool native;
    TVxPixelFormat format;
    const char* scanimage;
};

// Every setting is judged against what scanimage writes for the same options.
TEST(ImageIoAcquire, ScansEqualScanimage) {
    if (!TestBackendPresent()) {
        GTEST_SKIP() << "SANE test backend or scanimage not installed";
    }
    const ScanCase cases[] = {
        {"lineart", "", 0, 1, false, pf1g, "--mode Gray --depth 1"},
        {"grey 8", "", 1, 8, false, pf24RGB, "--mode Gray --depth 8"},
        {"grey 8 native", "", 1, 8, true, pf8g, "--mode Gray --depth 8"},
        {"grey 16", "", 1, 16, false, pf24RGB, "--mode Gray --depth 16"},
        {"grey 16 native", "", 1, 16, true, pf16g, "--mode Gray --depth 16"},
        {"colour 8", "", 2, 8, false, pf24RGB, "--mode Color --depth 8"},
        {"colour 16", "", 2, 16, false, pf24RGB, "--mode Color --depth 16"},
        {"colour 16 native", "", 2, 16, true, pfRGB48, "--mode Color --depth 16"},
        {"hand scanner", "hand-scanner true\n", 1, 8, false, pf24RGB, "--mode Gray --depth 8"},
        {"three-pass", "three-pass true\nthree-pass-order GBR\n", 2, 8, false, pf24RGB,
         "--mode Color --depth 8"},
        // scanimage writes three-pass scans at 8 bits only; the single-pass scan is the same
        // picture.
        {"three-pass 16", "three-pass true\n", 2, 16, true, pfRGB48,
         "--mode Color --depth 16 --three-pass=no"},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The configuration is rewritten before both scanimage and the acquisition, so the two of
        // them scan with the same backend settings.
        SaneConfig config("test", std::string(kTestConf) + c.conf);
        Pnm ref;
        ASSERT_TRUE(ReadPnm(Scanimage(c.scanimage), ref));
        ASSERT_GT(ref.width, 0);

        // The 1 x 1 start size shows that the acquisition sets the bitmap's size and format
        // itself.
        TVxBitmap image(1, 1, pf24RGB);
        TImageIO io(&image);
        io.SetNativePixelFormat(c.native);
        io.TWainParams().VisibleDialog = false;
        TwainCapabilities& caps = io.TWainParams().Capabilities();
        caps.PixelType.SetCurrent(c.pixel_type);
        caps.BitDepth.SetCurrent(c.bit_depth);
        ASSERT_TRUE(io.AcquireImage()) << io.TWainParams().LastErrorStr;
        EXPECT_EQ(image.PixelFormat(), c.format);
        ASSERT_EQ(image.Width(), ref.width);
        ASSERT_EQ(image.Height(), ref.height);
        EXPECT_EQ(Differences(image, ref, c.native), 0);
        // This DPI is the resolution line in kTestConf.
        EXPECT_EQ(io.Params().DpiX(), 30);
    }
}

// Native and file transfers give the same page as the memory transfer (8-bit samples).
TEST(ImageIoAcquire, NativeAndFileTransfersEqualScanimage) {
    if (!TestBackendPresent()) {
        GTEST_SKIP() << "SANE test backend or scanimage not installed";
    }
    SaneConfig config("test", kTestConf);
    for (const char* mode : {"--mode Color --depth 8", "--mode Gray --depth 1"}) {
        Pnm ref;
        ASSERT_TRUE(ReadPnm(Scanimage(mode), ref));
        for (bool file : {false, true}) {
            SCOPED_TRACE(std::string(mode) + (file ? " file" : " native"));
            TVxBitmap image(1, 1, pf24RGB);
            TImageIO io(&image);
            TVxTWainParams& tp = io.TWainParams();
            tp.VisibleDialog = false;
            // With buffering off, FileTransfer false selects the native transfer and true the file
            // transfer. A file transfer is decoded by the loader lambda in AcquireImage.
            tp.BufferedTransfer = false;
            tp.FileTransfer = file;
            const bool colour = std::string(mode).find("Color") != std::string::npos;
            // Colour uses pixel type 2 at depth 8, and line art uses type 0 at depth 1.
            tp.Capabilities().PixelType.SetCurrent(colour ? 2 : 0);
            tp.Capabilities().BitDepth.SetCurrent(colour ? 8 : 1);
            ASSERT_TRUE(io.AcquireImage()) << tp.LastErrorStr;
            ASSERT_EQ(image.PixelFormat(), colour ? pf24RGB : pf1g);
            ASSERT_EQ(image.Width(), ref.width);
            ASSERT_EQ(image.Height(), ref.height);
            EXPECT_EQ(Differences(image, ref, false), 0);
        }
    }
    // No file of ours stays behind in the temporary directory.
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
        // rfind with position 0 tests only for the prefix "vxtemp-" at the start of the name.
        EXPECT_EQ(entry.path().filename().string().rfind("vxtemp-", 0), std::string::npos);
    }
}

// Dialogs that answer as a user would and count what was shown.
class ScriptedDialogs final : public twain::ScanDialogs {
public:
    bool SelectSource(const std::vector<twain::ScanDevice>& devices, int& chosen) override {
        ++selections;
        listed = devices.size();
        // The first device is always chosen. Whether that counts as a choice or a cancel depends
        // on choose.
        chosen = 0;
        return choose;
    }
    bool SourceDialog(const std::string&, std::vector<twain::ScanOptionChoice>& options) override {
        ++source_dialogs;
        for (auto& option : options) {
            // Only the option named "resolution" is changed. Its value is set to 75, whatever was
            // offered.
            if (option.name == "resolution") {
                option.current = "75";
            }
        }
        return scan;
    }
    bool choose = true;
    bool scan = true;
    int selections = 0;
    int source_dialogs = 0;
    size_t listed = 0;
};

struct InstalledDialogs {
    // The dialogs are registered globally, so the destructor removes them to keep them from
    // outliving the test.
    explicit InstalledDialogs(twain::ScanDialogs* d) { twain::SetScanDialogs(d); }
    ~InstalledDialogs() { twain::SetScanDialogs(nullptr); }
};

TEST(ImageIoAcquire, DialogsChooseScanAndCancel) {
    if (!TestBackendPresent()) {
        GTEST_SKIP() << "SANE test backend or scanimage not installed";
    }
    // Two devices are configured, and the page is 20 x 20 mm.
    SaneConfig config("test", "number_of_devices 2\nresolution 30.0\nbr_x 20.0\nbr_y 20.0\n");
    ScriptedDialogs dialogs;
    InstalledDialogs installed(&dialogs);
    TVxBitmap image(1, 1, pf24RGB);
    TImageIO io(&image);
    TVxTWainParams& tp = io.TWainParams();

    // The selection dialog lists both devices; choosing the first selects it by name.
    ASSERT_TRUE(io.ChooseScanSource());
    EXPECT_EQ(dialogs.listed, 2u);
    ASSERT_EQ(tp.SourceList().size(), 2u);
    EXPECT_STREQ(tp.SourceList()[static_cast<size_t>(tp.SelectedSource())].ProductName, "test:0");

    // The source's dialog sets 75 dpi: the page is 20 mm at 75 dpi.
    ASSERT_TRUE(io.AcquireImage());
    EXPECT_EQ(dialogs.source_dialogs, 1);
    EXPECT_EQ(io.Params().DpiX(), 75);
    // 20 / 25.4 * 75 = 59.06, which gives 59 pixels.
    EXPECT_EQ(image.Width(), 59);
    // The manager's entry point and the proxy window are captured here so the failed scan can be
    // checked against them.
    const TwainProxyWindow* proxy = tp.Shared().ProxyWindow.get();
    const DsmEntryProc entry = tp.Shared().Entry;
    ASSERT_NE(proxy, nullptr);

    // Cancel in the source's dialog: nothing acquired, image unchanged, the last error the
    // table's text for the last call that failed; the shared manager and proxy window are
    // those of the first scan.
    dialogs.scan = false;
    // The bitmap is reallocated to 3 x 3 so any change made by the cancelled acquisition would
    // show.
    image.Allocate(3, 3, pf24RGB);
    EXPECT_FALSE(io.AcquireImage());
    EXPECT_EQ(dialogs.source_dialogs, 2);
    EXPECT_EQ(tp.LastErrorStr, TwainConditionText(tp.LastError));
    EXPECT_EQ(image.Width(), 3);
    EXPECT_EQ(tp.Shared().ProxyWindow.get(), proxy);
    EXPECT_EQ(tp.Shared().Entry, entry);

    // Cancel in the selection dialog: false, and the last error names the cancel's code.
    dialogs.choose = false;
    EXPECT_FALSE(io.ChooseScanSource());
    EXPECT_EQ(tp.LastError, 3);
    EXPECT_EQ(tp.LastErrorStr, "Source Manager unable to find the specified Source.");
}

TEST(ImageIoAcquire, WithoutScannersNothingIsShownOrAcquired) {
    // With an empty backend list there are no devices, so this test needs no SANE test backend and
    // does not skip.
    SaneConfig config("", "");
    ScriptedDialogs dialogs;
    InstalledDialogs installed(&dialogs);
    TVxBitmap image(3, 2, pf24RGB);
    image.Fill(Bgr24{1, 2, 3});
    TImageIO io(&image);
    int finished = 0;
    io.OnFinishWork = [&](TImageIO*) { ++finished; };
    // Aborted is set first to show that AcquireImage clears it.
    io.Aborted = true;

    EXPECT_FALSE(io.ChooseScanSource());
    EXPECT_FALSE(io.AcquireImage());
    EXPECT_EQ(dialogs.selections + dialogs.source_dialogs, 0);
    EXPECT_FALSE(io.Aborted);
    // ChooseScanSource never calls FinishWork and AcquireImage does, which gives exactly one
    // notification.
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(image.GetPixelRGB(2, 1), (Bgr24{1, 2, 3}));

    TImageIO without_image;
    // This returns false at the missing-image check, before the interface is looked at.
    EXPECT_FALSE(without_image.AcquireImage(AcquireInterface::kWia));
}

// A feeder batch gives every sheet once, through the page event; the test feeder holds 10.
TEST(ImageIoAcquire, FeederBatchDeliversEveryPage) {
    if (!TestBackendPresent()) {
        GTEST_SKIP() << "SANE test backend or scanimage not installed";
    }
    SaneConfig config("test", kTestConf);
    TVxBitmap image(1, 1, pf24RGB);
    TImageIO io(&image);
    io.TWainParams().VisibleDialog = false;
    io.TWainParams().Capabilities().FeederEnabled = true;
    int pages = 0;
    io.OnAcquirePage = [&](TImageIO*) {
        ++pages;
        // 60 mm at 30 dpi gives 70 pixels across.
        EXPECT_EQ(image.Width(), 70);  // 60 mm at 30 dpi
    };
    ASSERT_TRUE(io.AcquireImage());
    EXPECT_EQ(pages, 10);

    // Without the page event only the first sheet is taken.
    TImageIO single(&image);
    single.TWainParams().VisibleDialog = false;
    single.TWainParams().Capabilities().FeederEnabled = true;
    EXPECT_TRUE(single.AcquireImage());
}

}  // namespace
}  // namespace vx
