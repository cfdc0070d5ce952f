/*
 * Copies metadata from parsed TIFF directories into TIOParams. ReadMetadataBlocks takes the IPTC
 * records, XMP packet, imaging annotations and ICC profile from an image directory. ReadExifFields
 * fills the EXIF, UTF-16 and GPS fields, looking for EXIF tags first in the EXIF directory and
 * then in the image directory, and stores the maker note as a standalone little-endian directory
 * built by CopyMakerNote. ReadJpegExifBlock runs the TIFF reader twice over the TIFF stream inside
 * a JPEG Exif block: once for the first directory's tags and once for the thumbnail in the second
 * directory, then picks the resolution.
 */
#include "formats/tiff/tiff_metadata.h"

#include <cstring>
#include <string>
#include <vector>

#include "formats/tiff/tiff_reader.h"

namespace vx::tiff {
namespace {

// IPTC records (0x1C, record, data set, 16-bit big-endian length, data) in a block.
void ParseIptc(const std::vector<uint8_t>& data, TVxIPTCInfoList& iptc) {
    // The subtraction in the loop condition cannot wrap, because p only advances past records that
    // fit. For 1C 02 78 00 05 followed by 5 bytes, one record (2, 0x78) of 5 bytes is added and p
    // moves by 10.
    size_t p = 0;
    while (data.size() - p >= 5 && data[p] == 0x1C) {
        const size_t length = (size_t{data[p + 3]} << 8) | data[p + 4];
        // A length with the high bit set, or one running past the block, ends parsing. Records
        // read before it are kept.
        if ((length & 0x8000) != 0 || length > data.size() - p - 5) {
            break;  // extended data set sizes are not used in TIFF IPTC blocks
        }
        iptc.Add(data[p + 1], data[p + 2],
                 std::vector<uint8_t>(data.begin() + static_cast<ptrdiff_t>(p + 5),
                                      data.begin() + static_cast<ptrdiff_t>(p + 5 + length)));
        p += 5 + length;
    }
}

// Rewrites `count` values of `type` held in `bytes` from the file's byte order into
// little-endian order.
void ToLittleEndian(const TiffSource& source, uint16_t type, std::vector<uint8_t>& bytes) {
    // A little-endian file needs nothing. Otherwise each unit is byte-reversed in place, and
    // trailing bytes shorter than a unit are left as they are.
    if (source.Little()) {
        return;
    }
    int unit = TypeSize(type);
    // Each half of a rational is swapped separately. Reversing all 8 bytes would exchange
    // numerator and denominator.
    if (type == kRational || type == kSRational) {
        unit = 4;  // two 32-bit halves
    }
    if (unit <= 1) {
        return;
    }
    for (size_t at = 0; at + static_cast<size_t>(unit) <= bytes.size();
         at += static_cast<size_t>(unit)) {
        std::reverse(bytes.begin() + static_cast<ptrdiff_t>(at),
                     bytes.begin() + static_cast<ptrdiff_t>(at) + unit);
    }
}

// Little-endian writes. The caller must already have sized `out` to cover the bytes written.
void PutU16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// The maker note read as a directory in the file's byte order and written little-endian, each
// value longer than 4 bytes appended after the entries with its offset pointing at the copy.
std::vector<uint8_t> CopyMakerNote(const Ifd& ifd, const Entry& entry) {
    // The note is accepted only with 1 to 256 entries that all fit in its data. Anything else
    // yields an empty copy.
    const TiffSource& source = *ifd.Source();
    const std::vector<uint8_t> data = ifd.Bytes(entry);
    if (data.size() < 2) {
        return {};
    }
    const uint16_t n = source.U16(data.data());
    if (n == 0 || n > 256 || data.size() - 2 < size_t{n} * 12) {
        return {};
    }
    std::vector<uint8_t> entries(2);
    std::vector<uint8_t> values;
    uint16_t written = 0;
    for (uint16_t i = 0; i < n; ++i) {
        const uint8_t* p = data.data() + 2 + size_t{i} * 12;
        const uint16_t tag = source.U16(p);
        const uint16_t type = source.U16(p + 2);
        const uint32_t count = source.U32(p + 4);
        // An unknown type stops the copy. Entries copied before it are kept, and the count is
        // corrected below.
        if (type > 12) {
            break;
        }
        // The product is widened to 64 bits so that a huge count cannot wrap.
        const uint64_t size = uint64_t{count} * static_cast<uint64_t>(TypeSize(type));
        std::vector<uint8_t> value(p + 8, p + 12);
        uint32_t field = 0;
        // Inline values are cut to their real size, swapped, zero-padded back to 4 bytes and
        // packed little-endian.
        if (size <= 4) {
            value.resize(static_cast<size_t>(size));
            ToLittleEndian(source, type, value);
            value.resize(4, 0);
            field = uint32_t{value[0]} | (uint32_t{value[1]} << 8) | (uint32_t{value[2]} << 16) |
                    (uint32_t{value[3]} << 24);
        } else {
            std::vector<uint8_t> outside;
            // The offset is read in the source's own address space. The copy's offset is relative
            // to the note's start: with n = 3, the first outside value lands at 2 + 36 = 38. If
            // the read fails, the offset stays 0 and the entry is still written.
            if (source.ReadAt(source.U32(p + 8), size, outside)) {
                ToLittleEndian(source, type, outside);
                field = static_cast<uint32_t>(2 + size_t{n} * 12 + values.size());
                values.insert(values.end(), outside.begin(), outside.end());
            }
        }
        const size_t at = entries.size();
        entries.resize(at + 12);
        PutU16(entries, at, tag);
        PutU16(entries, at + 2, type);
        PutU32(entries, at + 4, count);
        PutU32(entries, at + 8, field);
        ++written;
    }
    PutU16(entries, 0, written);
    // Offsets were computed for n entries; pad so that they hold when fewer were written.
    entries.resize(2 + size_t{n} * 12, 0);
    entries.insert(entries.end(), values.begin(), values.end());
    return entries;
}

}  // namespace

void ReadMetadataBlocks(const Ifd& ifd, TIOParams& params) {
    // IPTC and XMP are cleared first, so a directory without them does not keep the previous
    // page's values. Annotations and the ICC profile are only set when present.
    params.IptcInfo.Clear();
    if (const std::vector<uint8_t> iptc = ifd.Raw(33723); !iptc.empty()) {
        ParseIptc(iptc, params.IptcInfo);
    }
    params.XmpPacket.clear();
    if (const Entry* xmp = ifd.Find(700);
        xmp != nullptr && (xmp->type == kByte || xmp->type == kUndefined)) {
        const std::vector<uint8_t> bytes = ifd.Bytes(*xmp);
        params.XmpPacket.assign(bytes.begin(), bytes.end());
    }
    if (std::vector<uint8_t> annotations = ifd.Raw(32932); !annotations.empty()) {
        params.ImagingAnnotations().AddBlock(std::move(annotations));
    }
    if (std::vector<uint8_t> icc = ifd.Raw(34675); !icc.empty()) {
        params.IccProfile().LoadFromBuffer(std::move(icc));
    }
}

// The integer helper defaults to 0 when a tag is missing. The real helper reads the index-th
// rational of a tag. UTF-16 fields are read from the image directory only, and GPS fields only
// from the GPS directory.
void ReadExifFields(const Ifd& ifd, const Ifd& exif, const Ifd& gps, TIOParams& p) {
    // A tag is looked for in the EXIF directory first, then in the image directory: writers put
    // a few of them in either.
    const auto pick = [&](uint16_t tag) -> const Ifd& { return exif.Has(tag) ? exif : ifd; };
    const auto text = [&](uint16_t tag) { return pick(tag).Text(tag); };
    const auto integer = [&](uint16_t tag) { return static_cast<int>(pick(tag).Int(tag, 0)); };
    const auto real = [&](uint16_t tag, uint32_t index = 0) {
        return pick(tag).Rational(tag, index);
    };

    p.ExifImageDescription = text(270);
    p.ExifMake = text(271);
    p.ExifModel = text(272);
    p.ExifSoftware = text(305);
    p.ExifDateTime = text(306);
    p.ExifArtist = text(315);
    p.ExifCopyright = text(33432);
    p.ExifExifVersion = text(36864);
    p.ExifDateTimeOriginal = text(36867);
    p.ExifDateTimeDigitized = text(36868);
    p.ExifSubsecTime = text(37520);
    p.ExifSubsecTimeOriginal = text(37521);
    p.ExifSubsecTimeDigitized = text(37522);
    p.ExifFlashPixVersion = text(40960);
    p.ExifRelatedSoundFile = text(40964);
    p.ExifImageUniqueID = text(42016);
    {
        const Ifd& holder = pick(37510);
        const Entry* comment = holder.Find(37510);
        std::vector<uint8_t> bytes;
        if (comment != nullptr && TypeSize(comment->type) == 1) {
            bytes = holder.Bytes(*comment, 1048575);
        }
        // The first 8 bytes are the character code and the rest is the comment. A 20-byte value
        // splits into 8 and 12 bytes, while a 5-byte value is all code with an empty comment. Only
        // 1-byte types are read, capped at 1048575 bytes.
        const size_t code = std::min<size_t>(8, bytes.size());
        p.ExifUserCommentCode.assign(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(code));
        p.ExifUserComment.assign(bytes.begin() + static_cast<ptrdiff_t>(code), bytes.end());
    }
    p.ExifYCbCrPositioning = integer(531);
    p.ExifExposureProgram = integer(34850);
    p.ExifMeteringMode = integer(37383);
    p.ExifLightSource = integer(37384);
    p.ExifFlash = integer(37385);
    p.ExifColorSpace = integer(40961);
    p.ExifPixelXDimension = integer(40962);
    p.ExifPixelYDimension = integer(40963);
    p.ExifFocalPlaneResolutionUnit = integer(41488);
    p.ExifSensingMethod = integer(41495);
    p.ExifFileSource = integer(41728);
    p.ExifSceneType = integer(41729);
    p.ExifExposureMode = integer(41986);
    p.ExifWhiteBalance = integer(41987);
    p.ExifFocalLengthIn35mmFilm = integer(41989);
    p.ExifSceneCaptureType = integer(41990);
    p.ExifGainControl = integer(41991);
    p.ExifContrast = integer(41992);
    p.ExifSaturation = integer(41993);
    p.ExifSharpness = integer(41994);
    p.ExifSubjectDistanceRange = integer(41996);
    // Both of the first two count values are kept, each read with IntAt.
    p.ExifISOSpeedRatings = {static_cast<int>(pick(34855).IntAt(34855, 0)),
                             static_cast<int>(pick(34855).IntAt(34855, 1))};
    p.ExifXResolution = real(282);
    p.ExifYResolution = real(283);
    p.ExifExposureTime = real(33434);
    p.ExifFNumber = real(33437);
    p.ExifCompressedBitsPerPixel = real(37122);
    p.ExifShutterSpeedValue = real(37377);
    p.ExifApertureValue = real(37378);
    p.ExifBrightnessValue = real(37379);
    p.ExifExposureBiasValue = real(37380);
    p.ExifMaxApertureValue = real(37381);
    p.ExifSubjectDistance = real(37382);
    p.ExifFocalLength = real(37386);
    p.ExifFocalPlaneXResolution = real(41486);
    p.ExifFocalPlaneYResolution = real(41487);
    p.ExifExposureIndex = real(41493);
    p.ExifDigitalZoomRatio = real(41988);
    for (uint32_t i = 0; i < 2; ++i) {
        p.ExifWhitePoint[i] = real(318, i);
    }
    for (uint32_t i = 0; i < 6; ++i) {
        p.ExifPrimaryChromaticities[i] = real(319, i);
        p.ExifReferenceBlackWhite[i] = real(532, i);
    }
    for (uint32_t i = 0; i < 3; ++i) {
        p.ExifYCbCrCoefficients[i] = real(529, i);
    }

    p.XpTitle = ifd.Utf16(40091);
    p.XpComment = ifd.Utf16(40092);
    p.XpAuthor = ifd.Utf16(40093);
    p.XpKeywords = ifd.Utf16(40094);
    p.XpSubject = ifd.Utf16(40095);

    p.GpsVersionID = gps.Text(0);
    p.GpsLatitudeRef = gps.Text(1);
    p.GpsLongitudeRef = gps.Text(3);
    p.GpsAltitudeRef = gps.Text(5);
    p.GpsSatellites = gps.Text(8);
    p.GpsStatus = gps.Text(9);
    p.GpsMeasureMode = gps.Text(10);
    p.GpsSpeedRef = gps.Text(12);
    p.GpsTrackRef = gps.Text(14);
    p.GpsImgDirectionRef = gps.Text(16);
    p.GpsMapDatum = gps.Text(18);
    p.GpsDestLatitudeRef = gps.Text(19);
    p.GpsDestLongitudeRef = gps.Text(21);
    p.GpsDestBearingRef = gps.Text(23);
    p.GpsDestDistanceRef = gps.Text(25);
    p.GpsDateStamp = gps.Text(29);
    p.GpsAltitude = gps.Rational(6);
    p.GpsDOP = gps.Rational(11);
    p.GpsSpeed = gps.Rational(13);
    p.GpsTrack = gps.Rational(15);
    p.GpsImgDirection = gps.Rational(17);
    p.GpsDestBearing = gps.Rational(24);
    p.GpsDestDistance = gps.Rational(26);
    for (uint32_t i = 0; i < 3; ++i) {
        p.GpsLatitude[i] = gps.Rational(2, i);
        p.GpsLongitude[i] = gps.Rational(4, i);
        p.GpsTimeStamp[i] = gps.Rational(7, i);
        p.GpsDestLatitude[i] = gps.Rational(20, i);
        p.GpsDestLongitude[i] = gps.Rational(22, i);
    }

    // Cleared first, so a directory without a maker note leaves it empty. It is copied only when
    // the holding directory has a source to read outside values from.
    p.ExifMakerNote.Clear();
    const Ifd& holder = pick(37500);
    if (const Entry* note = holder.Find(37500); note != nullptr && holder.Source() != nullptr) {
        p.ExifMakerNote.Data() = CopyMakerNote(holder, *note);
    }
}

}  // namespace vx::tiff

namespace vx {

bool ReadJpegExifBlock(std::span<const uint8_t> app1, TIOParams& params, int jfif_dpi_x,
                       int jfif_dpi_y) {
    static constexpr uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0};
    // Requires "Exif" followed by a zero byte and at least a sixth byte. The TIFF stream starts
    // right after those 6 bytes.
    if (app1.size() < 6 || std::memcmp(app1.data(), kExifHeader, sizeof kExifHeader) != 0) {
        return false;
    }
    TBorrowedStream block(app1.subspan(6));
    std::unique_ptr<TVxMask> no_mask;

    // First directory: its tags only.
    TIOParams tags;
    // Both passes inherit the caller's limits.
    tags.Limits = params.Limits;
    tags.SetImageIndex(0);
    bool tags_aborted = false;
    ProgressRec tags_progress(tags_aborted);
    int pages = 0;
    TiffReadOptions options;
    options.no_alpha_mask = true;
    options.params_only = true;
    (void)ReadTiffStream(nullptr, block, pages, options, no_mask, tags_progress, &tags);
    if (pages == 0) {
        return false;
    }
    // Copies only the EXIF and GPS part of the tags. The maker note and the orientation from the
    // TIFF orientation tag are set separately.
    static_cast<ExifGpsValues&>(params) = static_cast<const ExifGpsValues&>(tags);
    params.HasExif = true;
    params.ExifMakerNote = tags.ExifMakerNote;
    params.SetExifOrientation(tags.TiffOrientation());

    // Second directory: the thumbnail.
    params.ExifThumbnail.reset();
    if (pages > 1) {
        TIOParams thumb_params;
        thumb_params.Limits = params.Limits;
        thumb_params.SetImageIndex(1);
        bool thumb_aborted = false;
        ProgressRec thumb_progress(thumb_aborted);
        auto thumbnail = std::make_unique<TVxBitmap>();
        // Rewinds the stream, because the first pass has advanced it.
        block.SetPosition(0);
        TiffReadOptions thumb_options;
        thumb_options.no_alpha_mask = true;
        thumb_options.thumbnail_mode = true;
        int ignored = 0;
        const ReadStatus thumb_status = ReadTiffStream(
            thumbnail.get(), block, ignored, thumb_options, no_mask, thumb_progress, &thumb_params);
        // A thumbnail is kept only when the read succeeds, is not aborted and yields pixels. It is
        // turned by its own directory's orientation.
        if (thumb_status && !thumb_aborted && !thumbnail->IsEmpty()) {
            ApplyTiffOrientation(*thumbnail, thumb_params.TiffOrientation());
            params.ExifThumbnail = std::move(thumbnail);
        }
    }

    // A JFIF density of 1 × 1 is taken as giving no resolution, so the EXIF resolution is used.
    // Any other density wins over EXIF.
    if (jfif_dpi_x == 1 && jfif_dpi_y == 1) {
        params.SetDpiX(tags.DpiX());
        params.SetDpiY(tags.DpiY());
    } else {
        params.SetDpiX(jfif_dpi_x);
        params.SetDpiY(jfif_dpi_y);
    }
    return true;
}

}  // namespace vx
