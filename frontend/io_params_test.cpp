/*
 * Tests the parameter record that an IO component keeps for reading and writing images. The tests
 * cover its defaults when the component is built and setters that fan one value out to several
 * per-format fields or to an attached view. They also check which fields ClearFileInfo and
 * ClearExif wipe and which they keep, and that Assign yields a copy whose buffers and owned
 * objects are separate from the source's. The first three tests reach the record through
 * io.Params(); the last three build a TIOParams alone.
 */
#include "io/io_params.h"

#include <gtest/gtest.h>

#include "frontend/image_io.h"
#include "image/vx_bitmap.h"

namespace vx {
namespace {

// Captures what the record pushes to its view: the last resolution given and a count of
// ImageChanged calls, with a fixed background colour.
class RecordingView : public AttachedImageView {
public:
    void SetViewDpi(int x, int y) override {
        dpi_x = x;
        dpi_y = y;
    }
    void ImageChanged() override { ++changes; }
    Bgr24 ViewBackground() const override { return {1, 2, 3}; }
    int dpi_x = 0;
    int dpi_y = 0;
    int changes = 0;
};

TEST(IOParams, FreshRecordDefaults) {
    TVxBitmap image;
    RecordingView view;
    TImageIO io(&image, &view);
    const TIOParams& p = io.Params();
    EXPECT_EQ(p.PsPageWidth, 595);
    EXPECT_EQ(p.PsPageHeight, 842);
    EXPECT_EQ(p.PdfPageWidth, 595);
    EXPECT_EQ(p.PdfPageHeight, 842);
    EXPECT_EQ(p.PsCompression, psFaxG4);
    EXPECT_EQ(p.PdfCompression, pdfFaxG4);
    EXPECT_EQ(p.PsTitle, "No Title");
    EXPECT_EQ(p.GifVersion, "GIF89a");
    EXPECT_EQ(p.DpiX(), 300);
    EXPECT_EQ(p.DpiY(), 300);
    // Building TImageIO with a view is enough for the default 300 DPI to reach that view.
    EXPECT_EQ(view.dpi_x, 300);
    EXPECT_EQ(p.JpegQuality, 80);
    EXPECT_EQ(p.JpegScale, 1);
    EXPECT_EQ(p.PngCompression, 5);
    EXPECT_DOUBLE_EQ(p.TgaGamma, 2.2);
    EXPECT_EQ(p.TiffOrientation(), 1);
    // ClearExif runs after the orientation and resolution setters.
    EXPECT_EQ(p.ExifOrientation(), 0);
    EXPECT_DOUBLE_EQ(p.ExifXResolution, 0.0);
    // Some EXIF fields clear to -1 rather than 0, so each field's cleared value must be checked on
    // its own.
    EXPECT_EQ(p.ExifExposureMode, -1);
    EXPECT_DOUBLE_EQ(p.ExifDigitalZoomRatio, -1.0);
    EXPECT_EQ(p.TiffPageNumber, -1);
    EXPECT_EQ(p.BitsPerSample, 8);
    EXPECT_EQ(p.SamplesPerPixel, 3);
    // IcoSizes holds width and height pairs; only slot 0 is set, and later slots are zero pairs,
    // as IcoBitCounts is zero at slot 15.
    EXPECT_EQ((p.IcoSizes[0]), (std::array<int, 2>{64, 64}));
    EXPECT_EQ((p.IcoSizes[1]), (std::array<int, 2>{0, 0}));
    EXPECT_EQ(p.IcoBitCounts[0], 8);
    EXPECT_EQ(p.IcoBitCounts[15], 0);
    EXPECT_EQ(p.IcoBackground, (Bgr24{255, 255, 255}));
    EXPECT_TRUE(p.TgaCompressed);
    EXPECT_GT(p.TgaDate, 45000.0);  // a date after 2023 in days since 1899-12-30
    EXPECT_EQ(p.RawOptions.Values[0], 0.6);
    EXPECT_TRUE(p.RawOptions.Switches[0]);
    EXPECT_EQ(p.RawPixelsRowAlign, 8);
}

// Width and Height come from the image only when it is held as a platform bitmap (locTBitmap); a
// 10 x 10 bitmap in memory leaves Width at 0.
TEST(IOParams, SizeComesFromAnImageHeldInAPlatformBitmap) {
    TVxBitmap image;
    image.SetLocation(locTBitmap);
    image.Allocate(33, 7, pf24RGB);
    TImageIO io(&image);
    EXPECT_EQ(io.Params().Width, 33);
    EXPECT_EQ(io.Params().Height, 7);
    TVxBitmap memory_image(10, 10, pf24RGB);
    TImageIO io2(&memory_image);
    EXPECT_EQ(io2.Params().Width, 0);
}

// Each coupled setter writes one value into every per-format field it covers, and the DPI setters
// also update the EXIF resolution and the attached view.
TEST(IOParams, CoupledSetters) {
    TVxBitmap image;
    RecordingView view;
    TImageIO io(&image, &view);
    TIOParams& p = io.Params();
    p.SetImageIndex(3);
    EXPECT_EQ(p.TiffImageIndex, 3);
    EXPECT_EQ(p.GifImageIndex, 3);
    EXPECT_EQ(p.DcxImageIndex, 3);
    EXPECT_EQ(p.IcoImageIndex, 3);
    EXPECT_EQ(p.CurImageIndex, 3);
    p.SetImageCount(7);
    EXPECT_EQ(p.TiffImageCount, 7);
    EXPECT_EQ(p.GifImageCount, 7);
    EXPECT_EQ(p.AviFrameCount, 7);
    EXPECT_EQ(p.MediaFileFrameCount, 7);
    p.SetDpiX(72);
    EXPECT_DOUBLE_EQ(p.ExifXResolution, 72.0);
    EXPECT_EQ(view.dpi_x, 72);
    p.SetDpiY(96.9);  // truncated toward zero
    EXPECT_EQ(p.DpiY(), 96);
    EXPECT_DOUBLE_EQ(p.ExifYResolution, 96.0);
    EXPECT_EQ(view.dpi_y, 96);
    p.SetGetThumbnail(true);
    EXPECT_TRUE(p.GetExifThumbnail);
    // TIFF and EXIF orientation behave as one value: setting either one reads back from the other.
    p.SetTiffOrientation(6);
    EXPECT_EQ(p.ExifOrientation(), 6);
    p.SetExifOrientation(3);
    EXPECT_EQ(p.TiffOrientation(), 3);
    // This flag is set through the IO component, not the record, yet it lands in the record.
    io.SetNativePixelFormat(true);
    EXPECT_TRUE(p.NativePixelFormat);
}

// ClearFileInfo drops what was read from a file: names, comments, text keys, XMP, EXIF, markers,
// IPTC, ICC and annotations. It keeps output options, size, resolution, image index and colour
// map.
TEST(IOParams, ClearFileInfoKeepsOptionsAndOutputSettings) {
    TIOParams p;
    p.PdfPageWidth = 612;
    p.PdfCompression = pdfJpeg;
    p.PsTitle = "Report";
    p.Width = 10;
    p.SetDpiX(150);
    p.SetImageIndex(2);
    p.SetColorMap({{1, 2, 3}});
    p.TiffPageName = "page";
    p.GifComments = {"hello"};
    p.PngTextKeys = {"k"};
    p.XmpPacket = "<x/>";
    p.ExifMake = "maker";
    p.HasExif = true;
    p.JpegMarkers.Add(0xFE, {1, 2});
    p.IptcInfo.Add(2, 5, {'t'});
    p.IccProfile().LoadFromBuffer(std::vector<uint8_t>(200, 1));
    p.ImagingAnnotations().AddBlock({1});
    p.ClearFileInfo();
    EXPECT_EQ(p.PdfPageWidth, 612);
    EXPECT_EQ(p.PdfCompression, pdfJpeg);
    EXPECT_EQ(p.PsTitle, "Report");
    EXPECT_EQ(p.Width, 10);
    EXPECT_EQ(p.DpiX(), 150);
    EXPECT_EQ(p.ImageIndex(), 2);
    EXPECT_EQ(p.ColorMapCount, 1);
    EXPECT_TRUE(p.TiffPageName.empty());
    EXPECT_TRUE(p.GifComments.empty());
    EXPECT_TRUE(p.PngTextKeys.empty());
    EXPECT_TRUE(p.XmpPacket.empty());
    EXPECT_TRUE(p.ExifMake.empty());
    EXPECT_FALSE(p.HasExif);
    EXPECT_EQ(p.JpegMarkers.Count(), 0);
    EXPECT_EQ(p.IptcInfo.Count(), 0);
    EXPECT_FALSE(p.HasIccProfile());
    EXPECT_FALSE(p.HasImagingAnnotations());
}

// After Assign, changing the source's colour map leaves the copy's entry 10 at {10, 0, 0}, and the
// thumbnail is a distinct 4 x 3 bitmap.
TEST(IOParams, AssignCopiesEverythingIntoIndependentObjects) {
    TIOParams source;
    std::vector<Bgr24> map(256);
    for (int i = 0; i < 256; ++i) {
        map[static_cast<size_t>(i)] = {static_cast<uint8_t>(i), 0, 0};
    }
    source.SetColorMap(map);
    source.SetDpiX(72);
    source.SetImageIndex(4);
    source.SetTiffOrientation(8);
    source.PdfTitle = "T";
    source.ExifModel = "M";
    source.JpegMarkers.Add(0xE1, {'E', 'x', 'i', 'f', 0, 0, 9});
    source.JpegWarningCount = 5;
    source.ExifThumbnail = std::make_unique<TVxBitmap>(4, 3, pf24RGB);
    source.IccProfile().LoadFromBuffer(std::vector<uint8_t>(130, 7));

    TIOParams copy;
    // This is called on the copy before Assign, so the final check shows that Assign leaves the
    // copy's output profile matching the source's, which has none.
    copy.OutputIccProfile();
    copy.Assign(source);
    EXPECT_EQ(copy.ColorMapCount, 256);
    EXPECT_EQ(copy.ColorMap, source.ColorMap);
    source.ColorMap[10] = {9, 9, 9};
    EXPECT_EQ(copy.ColorMap[10], (Bgr24{10, 0, 0}));
    EXPECT_EQ(copy.DpiX(), 72);
    EXPECT_DOUBLE_EQ(copy.ExifXResolution, 72.0);
    EXPECT_EQ(copy.CurImageIndex, 4);
    EXPECT_EQ(copy.ExifOrientation(), 8);
    EXPECT_EQ(copy.PdfTitle, "T");
    EXPECT_EQ(copy.ExifModel, "M");
    EXPECT_EQ(copy.JpegMarkers, source.JpegMarkers);
    // The warning count is not carried over: the copy reads 0 though the source had 5.
    EXPECT_EQ(copy.JpegWarningCount, 0);
    ASSERT_NE(copy.ExifThumbnail, nullptr);
    EXPECT_NE(copy.ExifThumbnail.get(), source.ExifThumbnail.get());
    EXPECT_EQ(copy.ExifThumbnail->Width(), 4);
    ASSERT_TRUE(copy.HasIccProfile());
    EXPECT_EQ(copy.IccProfile().Raw().size(), 130u);
    EXPECT_FALSE(copy.HasOutputIccProfile());  // the source has none
}

// ClearExif removes only the first APP1 marker carrying Exif data, keeping the JFIF marker, the
// other APP1 and the second Exif copy, and zeros or empties EXIF, GPS, XP and maker-note fields.
TEST(IOParams, ClearExifRemovesOnlyTheFirstExifMarker) {
    TIOParams p;
    const std::vector<uint8_t> exif{'E', 'x', 'i', 'f', 0, 0, 1};
    p.JpegMarkers.Add(0xE0, {'J', 'F', 'I', 'F', 0});
    p.JpegMarkers.Add(0xE1, exif);
    p.JpegMarkers.Add(0xE1, {'h', 't', 't', 'p'});
    p.JpegMarkers.Add(0xE1, exif);
    p.ExifFlash = 1;
    p.GpsLatitude = {1, 2, 3};
    p.XpTitle = u"title";
    p.ExifMakerNote.Data() = {1, 2, 3};
    p.ClearExif();
    ASSERT_EQ(p.JpegMarkers.Count(), 3);
    EXPECT_EQ(p.JpegMarkers[0].code, 0xE0);
    EXPECT_EQ(p.JpegMarkers[1].data[0], 'h');
    EXPECT_EQ(p.JpegMarkers[2].data, exif);
    EXPECT_EQ(p.ExifFlash, 0);
    EXPECT_EQ(p.GpsLatitude[0], 0.0);
    EXPECT_TRUE(p.XpTitle.empty());
    EXPECT_TRUE(p.ExifMakerNote.IsEmpty());
}

}  // namespace
}  // namespace vx
