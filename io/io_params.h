#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "image/vx_bitmap.h"
#include "io/limits.h"
#include "io/metadata.h"
#include "io/stream.h"

namespace vx {

// What the record asks of the component that owns it: the size of an image held in a platform
// bitmap, and telling the attached view about a resolution change.
class ParamsOwner {
public:
    virtual bool PlatformBitmapSize(int& width, int& height) const = 0;
    virtual void ViewResolutionChanged(int dpi_x, int dpi_y) = 0;

protected:
    ~ParamsOwner() = default;
};

// The program-wide default resolution, used when a file gives none.
inline constexpr int kDefaultDpiX = 300;
inline constexpr int kDefaultDpiY = 300;

enum PdfCompressionKind : uint8_t {
    pdfUncompressed = 0,
    pdfRunLength = 1,
    pdfFaxG4 = 2,
    pdfFaxG3_2D = 3,
    pdfJpeg = 4,
    pdfLzw = 5,
    pdfJbig2 = 6,  // lossless JBIG2, bilevel pages only (others as with the fax kinds)
};

enum PsCompressionKind : uint8_t {
    psRunLength = 0,
    psFaxG4 = 1,
    psFaxG3_2D = 2,
    psJpeg = 3,
    psLzw = 4,
};

// LZW procedures kept in the record: a decoder turns compressed bytes into at most `expected`
// bytes; an encoder turns raw bytes into compressed ones. Empty means none.
// The LZW codec procedures the record carries, with the signatures of the program's own codecs
// (codecs/lzw/lzw.h documents each). The front end fills them with those codecs; a reader or
// writer that finds one empty falls back to the program's codec.
struct TiffLzwDecoderState;
struct LzwEncoderState;
using TiffLzwDecompressProc = const uint8_t* (*)(std::span<const uint8_t> input, size_t row_length,
                                                 std::unique_ptr<TiffLzwDecoderState>& state);
using TiffLzwCompressProc = void (*)(std::span<const uint8_t> input, TStream& stream,
                                     std::unique_ptr<LzwEncoderState>& state);
using GifLzwDecompressProc = bool (*)(TStream& stream, int height, int width, bool interlaced,
                                      std::span<uint8_t> pixels);
using GifLzwCompressProc = void (*)(TStream& stream, int height, int width, int code_size,
                                    std::span<const uint8_t> pixels, bool interlaced);

// The camera raw reader's tuning values, in record order.
struct RawTuning {
    bool Preview = false;
    std::array<double, 4> Values{0.6, 1.0, 1.0, 1.0};
    std::array<bool, 4> Switches{true, false, false, false};
};

// The EXIF, Windows XP and GPS values of the file last read. ClearExif resets exactly this block
// (plus ExifOrientation, the thumbnail and the maker note, which the record keeps itself).
struct ExifGpsValues {
    bool HasExif = false;
    std::string ExifImageDescription, ExifMake, ExifModel, ExifSoftware, ExifDateTime, ExifArtist,
        ExifCopyright, ExifExifVersion, ExifDateTimeOriginal, ExifDateTimeDigitized, ExifSubsecTime,
        ExifSubsecTimeOriginal, ExifSubsecTimeDigitized, ExifFlashPixVersion, ExifRelatedSoundFile,
        ExifImageUniqueID, ExifUserCommentCode, ExifUserComment;
    int ExifResolutionUnit = 0, ExifYCbCrPositioning = 0, ExifExposureProgram = 0,
        ExifMeteringMode = 0, ExifLightSource = 0, ExifFlash = 0, ExifColorSpace = 0,
        ExifPixelXDimension = 0, ExifPixelYDimension = 0, ExifFocalPlaneResolutionUnit = 0,
        ExifSensingMethod = 0, ExifFileSource = 0, ExifSceneType = 0;
    int ExifExposureMode = -1, ExifWhiteBalance = -1, ExifFocalLengthIn35mmFilm = -1,
        ExifSceneCaptureType = -1, ExifGainControl = -1, ExifContrast = -1, ExifSaturation = -1,
        ExifSharpness = -1, ExifSubjectDistanceRange = -1;
    std::array<int, 2> ExifISOSpeedRatings{};
    double ExifXResolution = 0, ExifYResolution = 0, ExifExposureTime = 0, ExifFNumber = 0,
           ExifCompressedBitsPerPixel = 0, ExifShutterSpeedValue = 0, ExifApertureValue = 0,
           ExifBrightnessValue = 0, ExifExposureBiasValue = 0, ExifMaxApertureValue = 0,
           ExifSubjectDistance = 0, ExifFocalLength = 0, ExifFocalPlaneXResolution = 0,
           ExifFocalPlaneYResolution = 0, ExifExposureIndex = 0;
    double ExifDigitalZoomRatio = -1.0;
    std::array<double, 2> ExifWhitePoint{};
    std::array<double, 6> ExifPrimaryChromaticities{};
    std::array<double, 3> ExifYCbCrCoefficients{};
    std::array<double, 6> ExifReferenceBlackWhite{};
    std::u16string XpTitle, XpComment, XpAuthor, XpKeywords, XpSubject;
    std::string GpsVersionID, GpsLatitudeRef, GpsLongitudeRef, GpsAltitudeRef, GpsSatellites,
        GpsStatus, GpsMeasureMode, GpsSpeedRef, GpsTrackRef, GpsImgDirectionRef, GpsMapDatum,
        GpsDestLatitudeRef, GpsDestLongitudeRef, GpsDestBearingRef, GpsDestDistanceRef,
        GpsDateStamp;
    double GpsAltitude = 0, GpsDOP = 0, GpsSpeed = 0, GpsTrack = 0, GpsImgDirection = 0,
           GpsDestBearing = 0, GpsDestDistance = 0;
    std::array<double, 3> GpsLatitude{}, GpsLongitude{}, GpsTimeStamp{}, GpsDestLatitude{},
        GpsDestLongitude{};
};

// The plain value fields of the record with their defaults. SetDefaults restores them all;
// Assign copies them all.
struct IoParamValues {
    // General.
    std::string FileName;
    int FileType = 0;
    int Width = 0;
    int Height = 0;
    int BitsPerSample = 8;
    int SamplesPerPixel = 3;
    bool NativePixelFormat = false;
    std::vector<Bgr24> ColorMap;  // ColorMapCount entries; empty for none
    int ColorMapCount = 0;

    // PostScript and PDF output.
    int PsPageWidth = 595;
    int PsPageHeight = 842;
    uint8_t PsCompression = psFaxG4;
    std::string PsTitle = "No Title";
    int PdfPageWidth = 595;
    int PdfPageHeight = 842;
    uint8_t PdfCompression = pdfFaxG4;
    std::string PdfTitle, PdfAuthor, PdfSubject, PdfKeywords, PdfCreator, PdfProducer;
    // PDF documents opened while this is set are PDF/A-1b: an sRGB output intent, and pages
    // that would be LZW-coded are Flate-coded instead.
    bool PdfA = false;

    // TIFF.
    uint8_t TiffCompression = 0;
    int TiffImageIndex = 0;
    uint8_t TiffPhotometric = 2;
    int TiffPlanarConfig = 1;
    int TiffXPos = 0;
    int TiffYPos = 0;
    std::string TiffDocumentName, TiffImageDescription, TiffPageName;
    int TiffPageNumber = -1;
    int TiffPageCount = -1;
    TiffLzwDecompressProc TiffLzwDecompress = nullptr;
    TiffLzwCompressProc TiffLzwCompress = nullptr;
    bool TiffAutoOrientation = false;
    int TiffJpegQuality = 80;
    uint8_t TiffJpegColorSpace = 2;
    int TiffImageCount = 0;
    int TiffFillOrder = 1;

    // GIF.
    std::string GifVersion = "GIF89a";
    int GifImageIndex = 0;
    int GifXPos = 0;
    int GifYPos = 0;
    int GifDelayTime = 0;
    bool GifFlagTranspColor = false;
    Bgr24 GifTranspColor = Bgr24{0, 0, 0};
    bool GifInterlaced = false;
    int GifWinWidth = 0;
    int GifWinHeight = 0;
    Bgr24 GifBackground = Bgr24{0, 0, 0};
    int GifRatio = 0;
    std::vector<std::string> GifComments;
    uint8_t GifAction = 2;
    GifLzwDecompressProc GifLzwDecompress = nullptr;
    GifLzwCompressProc GifLzwCompress = nullptr;
    int GifImageCount = 0;

    // JPEG.
    uint8_t JpegColorSpace = 2;
    int JpegQuality = 80;
    uint8_t JpegDctMethod = 0;
    bool JpegOptimalHuffman = false;
    int JpegSmooth = 0;
    bool JpegProgressive = false;
    // JPEG pages of the PDF and PostScript writers: true writes them baseline with optimised
    // Huffman tables and without the source's markers, whatever the last JPEG read left in
    // JpegProgressive and JpegMarkers; false leaves that to those fields and JpegOptimalHuffman.
    bool JpegLeanPages = false;
    uint8_t JpegScale = 1;
    int JpegScaleUsed = 1;
    int JpegOriginalWidth = 0;
    int JpegOriginalHeight = 0;
    bool AutoOrientation = false;
    bool GetExifThumbnail = false;

    // JPEG 2000.
    uint8_t J2000ColorSpace = 1;
    double J2000Rate = 1.0;
    uint8_t J2000ScalableBy = 0;

    // PCX and DCX.
    int PcxVersion = 5;
    uint8_t PcxCompression = 1;
    int DcxImageIndex = 0;

    // BMP.
    uint8_t BmpHeaderKind = 1;
    uint8_t BmpCompression = 0;
    bool BmpReadAlpha = false;

    // Icons and cursors.
    int IcoImageIndex = 0;
    Bgr24 IcoBackground = Bgr24{255, 255, 255};
    std::array<std::array<int, 2>, 16> IcoSizes{{{64, 64}}};
    std::array<int, 16> IcoBitCounts{8};
    int CurImageIndex = 0;
    int CurXHotSpot = 0;
    int CurYHotSpot = 0;
    Bgr24 CurBackground = Bgr24{255, 255, 255};

    // PNG.
    bool PngInterlaced = false;
    Bgr24 PngBackground = Bgr24{0, 0, 0};
    uint8_t PngFilter = 0;
    int PngCompression = 5;
    std::vector<std::string> PngTextKeys;
    std::vector<std::string> PngTextValues;

    // TGA.
    int TgaXPos = 0;
    int TgaYPos = 0;
    bool TgaCompressed = true;
    std::string TgaImageId, TgaAuthor;
    double TgaDate = 0.0;  // days since 1899-12-30; SetDefaults puts today's date here
    std::string TgaJobName;
    Bgr24 TgaKeyColor = Bgr24{0, 0, 0};
    double TgaAspectRatio = 1.0;
    double TgaGamma = 2.2;
    bool TgaGrayscale = false;

    // Other formats.
    std::vector<std::string> PnmComments;
    int AviFrameCount = 0;
    int AviFrameDelay = 0;
    bool PsdLoadLayers = false;

    // Metadata text.
    std::string XmpPacket;

    // Camera raw.
    RawTuning RawOptions;
    std::string RawCamera;
    bool RawGetExifThumbnail = false;
    bool RawOptionsLast = false;

    // Headerless pixel data.
    bool RawPixelsBgr = false;
    bool RawPixelsPlanar = false;
    int RawPixelsRowAlign = 8;
    int RawPixelsHeaderSize = 0;

    // The caps readers check before they allocate or loop on what a file claims.
    ImageLimits Limits;
};

// The IO parameter record: every fact about the file last read and every reading and writing
// option. One per TImageIO; readers and writers receive it by reference and change only fields.
class TIOParams : public IoParamValues, public ExifGpsValues {
public:
    explicit TIOParams(ParamsOwner* owner = nullptr);
    ~TIOParams();
    TIOParams(const TIOParams&) = delete;
    TIOParams& operator=(const TIOParams&) = delete;

    ParamsOwner* Owner() const { return owner_; }

    // Every field to its default.
    void SetDefaults();
    // Clears what describes the previous file before a new read; keeps dimensions, layout,
    // resolution, indexes, counts, the colour map and all options.
    void ClearFileInfo();
    // Clears the EXIF, XP and GPS block and removes the first EXIF APP1 marker from JpegMarkers.
    void ClearExif();
    // Copies every field from the source (the owner reference excepted).
    void Assign(const TIOParams& source);

    // Fields with coupled effects.
    int DpiX() const { return dpi_x_; }
    int DpiY() const { return dpi_y_; }
    void SetDpiX(int dpi);  // also ExifXResolution and the attached view
    void SetDpiY(int dpi);
    void SetDpiX(double dpi) { SetDpiX(static_cast<int>(dpi)); }  // truncated toward zero
    void SetDpiY(double dpi) { SetDpiY(static_cast<int>(dpi)); }
    int ImageIndex() const { return image_index_; }
    void SetImageIndex(int index);  // also the TIFF, GIF, DCX, ICO and CUR indexes
    int ImageCount() const { return image_count_; }
    void SetImageCount(int count);  // also the TIFF, GIF, AVI and media frame counts
    bool GetThumbnail() const { return get_thumbnail_; }
    void SetGetThumbnail(bool value);  // also GetExifThumbnail
    int TiffOrientation() const { return tiff_orientation_; }
    void SetTiffOrientation(int value);  // also ExifOrientation
    int ExifOrientation() const { return exif_orientation_; }
    void SetExifOrientation(int value);  // also TiffOrientation

    // Replaces the colour table (ColorMap and ColorMapCount).
    void SetColorMap(std::vector<Bgr24> entries);
    void FreeColorMap();

    // Owned objects, used in place.
    TVxMarkerList JpegMarkers;
    TVxIPTCInfoList IptcInfo;
    TVxTagsHandler ExifMakerNote;
    std::unique_ptr<TVxBitmap> ExifThumbnail;  // none unless a reader found one
    // Created on first access.
    TVxICC& IccProfile();
    TVxICC& OutputIccProfile();
    TVxImagingAnnot& ImagingAnnotations();
    bool HasIccProfile() const { return icc_profile_ != nullptr; }
    bool HasOutputIccProfile() const { return output_icc_profile_ != nullptr; }
    bool HasImagingAnnotations() const { return annotations_ != nullptr; }

    // Not touched by SetDefaults; the JPEG reader clears the warning fields at its start.
    int MediaFileFrameCount = 0;
    int MediaFileFrameDelay = 0;
    int JpegWarningCount = 0;  // not copied by Assign
    int JpegWarningCode = 0;   // not copied by Assign

private:
    ParamsOwner* owner_;
    int dpi_x_ = kDefaultDpiX;
    int dpi_y_ = kDefaultDpiY;
    int image_index_ = 0;
    int image_count_ = 0;
    bool get_thumbnail_ = false;
    int tiff_orientation_ = 1;
    int exif_orientation_ = 0;
    std::unique_ptr<TVxICC> icc_profile_;
    std::unique_ptr<TVxICC> output_icc_profile_;
    std::unique_ptr<TVxImagingAnnot> annotations_;
};

}  // namespace vx
