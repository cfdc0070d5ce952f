/*
 * Keeps the IO parameter record's coupled fields in step and manages the metadata objects it owns.
 * SetDefaults and Assign reset or copy the plain value blocks by assigning through base-class
 * references. They then replay the coupled setters, so each main value is written again into its
 * per-format copies and, for resolution, reported to the owner. ClearFileInfo and ClearExif drop
 * only what describes the last file, and the ICC profiles and annotations are created on first
 * access.
 */
#include "io/io_params.h"

#include <ctime>

#include "image/vx_bitmap.h"

namespace vx {
namespace {

// Today as a whole number of days since 1899-12-30, the epoch of stored date values.
double Today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_hour = 12;  // noon keeps daylight-saving shifts from moving the day
    local.tm_min = local.tm_sec = 0;
    // timegm reads the local calendar fields as UTC, so noon divided by 86400 counts whole local
    // days since the Unix epoch; the local day one after the epoch gives 129600 / 86400 = 1, plus
    // 25569 = 25570.
    const std::time_t noon = timegm(&local);
    constexpr int64_t kDaysFrom1899To1970 = 25569;
    return static_cast<double>(static_cast<int64_t>(noon) / 86400 + kDaysFrom1899To1970);
}

}  // namespace

TIOParams::TIOParams(ParamsOwner* owner) : owner_(owner) { SetDefaults(); }

TIOParams::~TIOParams() = default;

void TIOParams::SetDefaults() {
    // Assigning through the base reference resets only the IoParamValues block; the EXIF block is
    // reset by ClearExif below and the private fields by the setters.
    static_cast<IoParamValues&>(*this) = IoParamValues{};
    int width = 0;
    int height = 0;
    // A size from the owner's platform bitmap replaces the zero defaults only when the owner
    // reports one.
    if (owner_ != nullptr && owner_->PlatformBitmapSize(width, height)) {
        Width = width;
        Height = height;
    }
    SetDpiX(kDefaultDpiX);
    // The owner hears twice, first with the new x and the old y, then with both new values.
    SetDpiY(kDefaultDpiY);
    SetImageIndex(0);
    image_count_ = 0;
    SetGetThumbnail(false);
    SetTiffOrientation(1);
    JpegMarkers.Clear();
    TgaDate = Today();
    IptcInfo.Clear();
    ClearExif();
    annotations_.reset();
    icc_profile_.reset();
    output_icc_profile_.reset();
}

void TIOParams::ClearFileInfo() {
    IptcInfo.Clear();
    annotations_.reset();
    JpegMarkers.Clear();
    ClearExif();
    GifComments.clear();
    PngTextKeys.clear();
    PngTextValues.clear();
    TiffDocumentName.clear();
    TiffImageDescription.clear();
    TiffPageName.clear();
    TgaImageId.clear();
    TgaAuthor.clear();
    TgaJobName.clear();
    PnmComments.clear();
    XmpPacket.clear();
    icc_profile_.reset();
}

void TIOParams::ClearExif() {
    static_cast<ExifGpsValues&>(*this) = ExifGpsValues{};
    exif_orientation_ = 0;
    ExifThumbnail.reset();
    ExifMakerNote.Clear();
    // FindExif returns -1 when there is no EXIF marker, and Delete ignores that index, so nothing
    // is removed then; otherwise only the first such marker goes.
    JpegMarkers.Delete(JpegMarkers.FindExif());
}

void TIOParams::Assign(const TIOParams& source) {
    if (&source == this) {
        return;
    }
    static_cast<IoParamValues&>(*this) = source;
    static_cast<ExifGpsValues&>(*this) = source;
    image_count_ = source.image_count_;
    exif_orientation_ = source.exif_orientation_;
    MediaFileFrameCount = source.MediaFileFrameCount;
    MediaFileFrameDelay = source.MediaFileFrameDelay;
    JpegMarkers = source.JpegMarkers;
    IptcInfo = source.IptcInfo;
    ExifMakerNote = source.ExifMakerNote;
    if (source.annotations_) {
        // ImagingAnnotations creates the object with this record as parent, so only the blocks
        // come from the source.
        ImagingAnnotations().CopyFrom(*source.annotations_);
    } else {
        annotations_.reset();
    }
    icc_profile_ = source.icc_profile_ ? std::make_unique<TVxICC>(*source.icc_profile_) : nullptr;
    output_icc_profile_ = source.output_icc_profile_
                              ? std::make_unique<TVxICC>(*source.output_icc_profile_)
                              : nullptr;
    if (source.ExifThumbnail) {
        ExifThumbnail = std::make_unique<TVxBitmap>();
        ExifThumbnail->Assign(*source.ExifThumbnail);
    } else {
        ExifThumbnail.reset();
    }
    // The setters run last and rewrite the coupled copies from the source's main values:
    // ExifXResolution becomes the integer dpi, and exif_orientation_ is overwritten with the
    // source's TIFF orientation, whatever was copied above; this record's owner is notified.
    SetDpiX(source.dpi_x_);
    SetDpiY(source.dpi_y_);
    SetImageIndex(source.image_index_);
    SetTiffOrientation(source.tiff_orientation_);
    SetGetThumbnail(source.get_thumbnail_);
}

void TIOParams::SetDpiX(int dpi) {
    dpi_x_ = dpi;
    ExifXResolution = dpi;
    if (owner_ != nullptr) {
        owner_->ViewResolutionChanged(dpi_x_, dpi_y_);
    }
}

void TIOParams::SetDpiY(int dpi) {
    dpi_y_ = dpi;
    ExifYResolution = dpi;
    if (owner_ != nullptr) {
        owner_->ViewResolutionChanged(dpi_x_, dpi_y_);
    }
}

void TIOParams::SetImageIndex(int index) {
    image_index_ = index;
    TiffImageIndex = GifImageIndex = DcxImageIndex = IcoImageIndex = CurImageIndex = index;
}

void TIOParams::SetImageCount(int count) {
    image_count_ = count;
    TiffImageCount = GifImageCount = AviFrameCount = MediaFileFrameCount = count;
}

void TIOParams::SetGetThumbnail(bool value) {
    get_thumbnail_ = value;
    GetExifThumbnail = value;
}

void TIOParams::SetTiffOrientation(int value) {
    tiff_orientation_ = value;
    exif_orientation_ = value;
}

void TIOParams::SetExifOrientation(int value) {
    tiff_orientation_ = value;
    exif_orientation_ = value;
}

void TIOParams::SetColorMap(std::vector<Bgr24> entries) {
    ColorMap = std::move(entries);
    // The count follows the vector's size, so after this call the two agree.
    ColorMapCount = static_cast<int>(ColorMap.size());
}

void TIOParams::FreeColorMap() {
    ColorMap.clear();
    ColorMapCount = 0;
}

TVxICC& TIOParams::IccProfile() {
    if (!icc_profile_) {
        icc_profile_ = std::make_unique<TVxICC>();
    }
    return *icc_profile_;
}

TVxICC& TIOParams::OutputIccProfile() {
    // No system colour management is used, so the output profile starts empty.
    if (!output_icc_profile_) {
        output_icc_profile_ = std::make_unique<TVxICC>();
    }
    return *output_icc_profile_;
}

TVxImagingAnnot& TIOParams::ImagingAnnotations() {
    if (!annotations_) {
        annotations_ = std::make_unique<TVxImagingAnnot>(this);
    }
    return *annotations_;
}

}  // namespace vx
