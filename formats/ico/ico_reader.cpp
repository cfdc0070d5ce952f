/*
 * Decodes one chosen image of an icon or cursor file into a bitmap, puts its transparency into a
 * separate 8-bit mask, and records its facts in the I/O parameters. One IconReader per call walks
 * the header, then the directory, then the chosen entry's data. An entry that starts with the PNG
 * signature goes to the PNG reader. Any other entry is parsed as a bitmap: a 40-byte info header,
 * a colour table, bottom-up colour rows and a 1-bit AND mask. Icons and cursors share every step;
 * the cursor flag chooses the index, the background colour, the colour-table size and whether an
 * opaque mask is kept.
 */
#include "formats/ico/ico_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "formats/bmp/bmp_reader.h"
#include "formats/png/png_reader.h"
#include "io/byte_cursor.h"
#include "io/byte_order.h"
#include "io/checked_size.h"
#include "io/image_format.h"

namespace vx {
namespace {

constexpr size_t kFileHeaderSize = 6;
constexpr size_t kEntrySize = 16;
constexpr size_t kInfoHeaderSize = 40;
// Icons report sizes and bit counts for at most this many directory entries; the same bound limits
// how much of an icon's directory is read.
constexpr size_t kIcoSizeSlots = 16;

// One 16-byte directory entry with its fields as stored; offset counts from the reader's start
// position, not from the entry.
struct DirectoryEntry {
    int width = 0;   // 0 in the file (256 or "see the bitmap header")
    int height = 0;  // likewise
    int colour_count = 0;
    uint16_t word4 = 0;  // planes of an icon, hot spot x of a cursor
    uint16_t word6 = 0;  // bit count of an icon, hot spot y of a cursor
    uint32_t bytes = 0;
    uint32_t offset = 0;
};

// Reads the fields at their fixed little-endian positions; the caller passes a span that starts at
// the entry and holds at least 16 bytes.
DirectoryEntry ParseEntry(std::span<const uint8_t> bytes) {
    DirectoryEntry e;
    e.width = GetU8(bytes, 0);
    e.height = GetU8(bytes, 1);
    e.colour_count = GetU8(bytes, 2);
    e.word4 = GetU16LE(bytes, 4);
    e.word6 = GetU16LE(bytes, 6);
    e.bytes = GetU32LE(bytes, 8);
    e.offset = GetU32LE(bytes, 12);
    return e;
}

// The smallest b with 2^b >= count (0 for a count of 0).
int BitsForColours(int count) {
    // Worked values: 2 colours give 1, 3 give 2, 16 give 4, 255 give 8; the loop stops at 16, so
    // any larger count gives 16.
    int bits = 0;
    while (bits < 16 && (1 << bits) < count) {
        ++bits;
    }
    return count == 0 ? 0 : bits;
}

// Rounds to the nearest dot per inch: 3780 ppm gives 3780 / 100 * 2.54 = 96.01, so 96. A zero or
// negative ppm, or a result outside 1 to just under INT32_MAX, gives the fallback.
int DpiFromPixelsPerMetre(int32_t ppm, int fallback) {
    if (ppm <= 0) {
        return fallback;
    }
    const double dpi = std::nearbyint(static_cast<double>(ppm) / 100.0 * 2.54);
    return dpi >= 1.0 && dpi < 2147483647.0 ? static_cast<int>(dpi) : fallback;
}

bool IsWhite(Bgr24 c) { return c.r == 255 && c.g == 255 && c.b == 255; }

// Holds references to the caller's stream, image, params, mask slot and progress for a single
// read. Run records the file start and must come first, because the private steps rely on it and
// on the stream sitting at the entry data.
class IconReader {
public:
    IconReader(TStream& stream, TVxBitmap& image, TIOParams& params, bool discard_alpha,
               std::unique_ptr<TVxMask>& alpha_mask, ProgressRec& progress, bool cursor)
        : stream_(stream),
          image_(image),
          params_(params),
          discard_alpha_(discard_alpha),
          alpha_mask_(alpha_mask),
          progress_(progress),
          cursor_(cursor) {}

    ReadStatus Run(bool params_only) {
        // Every entry offset is added to this position, so an icon that starts partway into a
        // stream still resolves.
        start_ = stream_.Position();
        const std::vector<uint8_t> header = ReadUpTo(stream_, kFileHeaderSize);
        // 0x4D42 is "BM" read little-endian; only icons take this detour, and the stream is
        // rewound so the bitmap reader sees its own file header.
        if (!cursor_ && header.size() >= 2 && GetU16LE(header, 0) == 0x4D42) {
            // An ".ico" that is really a bitmap file.
            stream_.SetPosition(start_);
            return ReadBmpStream(stream_, image_, stream_.Size() - start_, params_, progress_,
                                 params_only, false, alpha_mask_, discard_alpha_);
        }
        if (header.size() < kFileHeaderSize) {
            return ReadStatus::Fail(ReadError::kTruncated, "icon file header");
        }
        const int count = GetU16LE(header, 4);
        const int index = cursor_ ? params_.CurImageIndex : params_.IcoImageIndex;
        // An index outside the directory is not an error: nothing past the header is read, and the
        // image and the size tables stay as they were.
        if (index < 0 || index >= count) {
            return ReadStatus::Ok();
        }
        // Icons read at least the first 16 entries so FillSizes can report them; cursors read only
        // up to the chosen one. An icon with count 3 and index 1 reads 3 entries (48 bytes); a
        // cursor with index 1 reads 2.
        const size_t wanted = static_cast<size_t>(
            std::max(index + 1, cursor_ ? 0 : std::min(count, static_cast<int>(kIcoSizeSlots))));
        // The request is capped at what remains, with a negative Remaining counted as 0, so a
        // directory that claims more than the stream holds is caught as truncated just below.
        const std::vector<uint8_t> directory = ReadUpTo(
            stream_, std::min<size_t>(wanted * kEntrySize, static_cast<size_t>(std::max<int64_t>(
                                                               stream_.Remaining(), 0))));
        if (directory.size() < wanted * kEntrySize) {
            return ReadStatus::Fail(ReadError::kTruncated, "icon directory");
        }
        if (!cursor_) {
            FillSizes(directory, std::min(count, static_cast<int>(kIcoSizeSlots)));
        }
        const DirectoryEntry entry =
            ParseEntry(std::span(directory).subspan(static_cast<size_t>(index) * kEntrySize));
        if (cursor_) {
            params_.CurXHotSpot = entry.word4;
            params_.CurYHotSpot = entry.word6;
        }
        // CheckedAdd catches overflow. An offset landing exactly at the end passes here and fails
        // later, when the 40-byte bitmap header cannot be read.
        const std::optional<int64_t> data_at = CheckedAdd(start_, entry.offset);
        if (!data_at || *data_at > stream_.Size()) {
            return ReadStatus::Fail(ReadError::kTruncated, "icon image data offset");
        }
        stream_.SetPosition(*data_at);
        // The first 8 bytes are peeked and the position restored, so either decoder starts at the
        // entry's first byte.
        const std::vector<uint8_t> signature = ReadUpTo(stream_, 8);
        stream_.SetPosition(*data_at);
        if (HasBytesAt(signature, 0, "\x89PNG\r\n\x1a\n")) {
            return ReadPngEntry(params_only);
        }
        return ReadBitmapEntry(entry, params_only);
    }

private:
    // Clears every slot first, so slots beyond the directory read as zero sizes and bit counts,
    // then fills the first `slots`. The bit count comes from word6, else from the colour count,
    // else defaults to 24: word6 0 with 16 colours gives 4.
    void FillSizes(std::span<const uint8_t> directory, int slots) {
        for (auto& size : params_.IcoSizes) {
            size = {0, 0};
        }
        for (auto& bits : params_.IcoBitCounts) {
            bits = 0;
        }
        for (int i = 0; i < slots; ++i) {
            const DirectoryEntry e =
                ParseEntry(directory.subspan(static_cast<size_t>(i) * kEntrySize));
            // A 0 in the directory stands for 256 pixels.
            params_.IcoSizes[i] = {e.width == 0 ? 256 : e.width, e.height == 0 ? 256 : e.height};
            int bits = e.word6;
            if (bits == 0) {
                bits = BitsForColours(e.colour_count);
            }
            params_.IcoBitCounts[i] = bits != 0 ? bits : 24;
        }
    }

    // PNG data in an entry: the PNG reader fills the image; its alpha channel becomes the mask.
    ReadStatus ReadPngEntry(bool params_only) {
        // With params_only the call returns right after the PNG reader, so no mask is built and
        // the image keeps whatever that reader left.
        const ReadStatus status = ReadPngStream(stream_, image_, params_, params_only, progress_);
        if (params_only) {
            return status;
        }
        if (image_.HasAlphaChannel()) {
            TVxBitmap* alpha = image_.AlphaChannel();
            // The PNG's alpha rows are copied byte for byte into an 8-bit mask of the same size.
            // With discard_alpha, or if the mask allocation fails, the caller's mask slot is left
            // unchanged.
            if (!discard_alpha_ && !image_.IsEmpty()) {
                auto mask = std::make_unique<TVxMask>();
                if (mask->Allocate(image_.Width(), image_.Height(), 8)) {
                    for (int32_t y = 0; y < image_.Height(); ++y) {
                        const uint8_t* from = alpha->Scanline(y);
                        if (from != nullptr) {
                            std::memcpy(mask->Row(y), from, static_cast<size_t>(image_.Width()));
                        }
                    }
                    alpha_mask_ = std::move(mask);
                }
            }
            // The alpha channel is removed in every case, so the returned image never carries one;
            // transparency survives only in the mask.
            image_.RemoveAlphaChannel();
        }
        FinishMask();
        return status;
    }

    ReadStatus ReadBitmapEntry(const DirectoryEntry& entry, bool params_only) {
        // The stream sits at the entry data here. Only the first 40 bytes of the info header are
        // read, and the colour table is taken to follow them directly.
        const std::vector<uint8_t> info = ReadUpTo(stream_, kInfoHeaderSize);
        if (info.size() < kInfoHeaderSize) {
            return ReadStatus::Fail(ReadError::kTruncated, "icon bitmap header");
        }
        const int32_t header_width = GetI32LE(info, 4);
        // The header height counts colour rows and AND mask rows together, which is why it is
        // halved below: 12 in the header means 6 image rows.
        const int32_t header_height = GetI32LE(info, 8);
        const int header_bits = GetU16LE(info, 14);
        // Resolution comes only from the bitmap header; a zero or negative ppm falls back to the
        // default dpi.
        params_.SetDpiX(DpiFromPixelsPerMetre(GetI32LE(info, 24), kDefaultDpiX));
        params_.SetDpiY(DpiFromPixelsPerMetre(GetI32LE(info, 28), kDefaultDpiY));

        // Bit count precedence: the bitmap header first, then (for icons only) the directory's
        // word6, then the directory's colour count. A cursor's word6 holds the hot spot y and is
        // never used as a bit count.
        int bits = 0;
        if (cursor_) {
            bits = header_bits != 0 ? header_bits : BitsForColours(entry.colour_count);
        } else {
            bits = header_bits != 0 ? header_bits : entry.word6;
            if (bits == 0) {
                bits = BitsForColours(entry.colour_count);
            }
        }
        if (bits == 0) {
            return ReadStatus::Fail(ReadError::kBadData, "icon bit count");
        }
        if (bits > 32) {
            return ReadStatus::Fail(ReadError::kUnsupported, "icon bit count above 32");
        }
        // Icons describe deep entries as 8-bit samples, e.g. 24 bits become 8 x 3 and 32 bits
        // become 8 x 4; cursors report the raw bit count as one sample.
        if (cursor_) {
            params_.BitsPerSample = bits;
            params_.SamplesPerPixel = 1;
        } else {
            params_.BitsPerSample = bits <= 8 ? bits : 8;
            params_.SamplesPerPixel = bits <= 8 ? 1 : bits == 32 ? 4 : 3;
        }

        // A 0 in the directory means the size comes from the bitmap header.
        int64_t width = entry.width != 0 ? entry.width : header_width;
        int64_t height = entry.height != 0 ? entry.height : header_height / 2;
        // The bitmap describes its own rows: where the directory names another size in either
        // direction, the bitmap's header wins (writers leave stale or rounded sizes there).
        const bool header_sized = header_width > 0 && header_height / 2 > 0 &&
                                  header_width < 2048 && header_height < 2048;
        // Cursors never take this override and keep the directory size whenever it is non-zero.
        if (!cursor_ && header_sized && (width != header_width || height != header_height / 2)) {
            width = header_width;
            height = header_height / 2;
        }

        // Depths of 8 bits or less read a table of 2^bits four-byte entries (b, g, r, unused). A
        // cursor with a non-zero colour count reads that many entries instead, with 255 read as
        // 256. Deeper entries read no table and leave an empty map.
        params_.FreeColorMap();
        int table_entries = 0;
        if (bits <= 8) {
            table_entries = 1 << bits;
            if (cursor_ && entry.colour_count != 0) {
                table_entries = entry.colour_count == 255 ? 256 : entry.colour_count;
            }
        }
        // The whole table must be present before any pixel work starts.
        const std::vector<uint8_t> table =
            ReadUpTo(stream_, static_cast<size_t>(table_entries) * 4);
        if (table.size() < static_cast<size_t>(table_entries) * 4) {
            return ReadStatus::Fail(ReadError::kTruncated, "icon colour table");
        }
        std::vector<Bgr24> map;
        for (int i = 0; i < table_entries; ++i) {
            const size_t at = static_cast<size_t>(i) * 4;
            map.push_back(Bgr24{table[at], table[at + 1], table[at + 2]});
        }
        params_.SetColorMap(std::move(map));
        // The clamp only lets params hold the value; the unclamped 64-bit sizes go on to the
        // dimension check.
        params_.Width = static_cast<int>(std::clamp<int64_t>(width, INT32_MIN, INT32_MAX));
        params_.Height = static_cast<int>(std::clamp<int64_t>(height, INT32_MIN, INT32_MAX));
        // params_only stops before the limits check and before any allocation, so an oversized
        // entry still reports its size.
        if (params_only) {
            return ReadStatus::Ok();
        }
        // Limits are enforced here, before DecodeBitmap allocates anything.
        if (ReadStatus status = CheckDimensions(width, height, params_.Limits); !status) {
            return status;
        }
        return DecodeBitmap(bits, static_cast<int32_t>(width), static_cast<int32_t>(height));
    }

    ReadStatus DecodeBitmap(int bits, int32_t width, int32_t height) {
        // Rows are padded to 4 bytes: width 3 at 24 bits is 9 bytes, stored as 12, and its AND row
        // is 1 byte, stored as 4. Any overflow in a row or image size yields nullopt and a
        // too-large failure.
        const std::optional<int64_t> colour_row = RowBytes(width, bits, 4);
        const std::optional<int64_t> mask_row = RowBytes(width, 1, 4);
        const std::optional<int64_t> colour_bytes =
            colour_row ? ImageBytes(*colour_row, height) : std::nullopt;
        const std::optional<int64_t> mask_bytes =
            mask_row ? ImageBytes(*mask_row, height) : std::nullopt;
        if (!colour_bytes || !mask_bytes) {
            return ReadStatus::Fail(ReadError::kTooLarge, "icon bitmap size");
        }
        // Only these depths have pixel code below; for any other depth no bytes are read.
        const bool decoded_depth = bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32;
        // The colour rows must be in the stream before anything is allocated for them; a
        // missing AND mask is tolerated where it is not needed.
        const int64_t remaining = std::max<int64_t>(stream_.Remaining(), 0);
        if (decoded_depth && *colour_bytes > remaining) {
            return ReadStatus::Fail(ReadError::kTruncated, "icon colour rows");
        }
        // The colour rows are known to be complete, so the read may end anywhere inside the AND
        // mask.
        const int64_t to_read =
            decoded_depth ? std::min(*colour_bytes + *mask_bytes, remaining) : 0;
        std::vector<uint8_t> data = ReadUpTo(stream_, static_cast<size_t>(to_read));
        ByteCursor cursor(data);
        std::span<const uint8_t> colour;
        if (decoded_depth) {
            if (ReadStatus s = cursor.Take(*colour_bytes, colour, "icon colour rows"); !s) {
                return s;
            }
        }
        std::span<const uint8_t> and_mask;
        // A short mask is taken as far as it goes. The loop treats its missing bits as opaque, and
        // the truncation is reported only after the picture is built.
        const bool mask_complete = cursor.Take(*mask_bytes, and_mask, "icon AND mask").ok();
        if (!mask_complete) {
            (void)cursor.Take(cursor.Remaining(), and_mask, "icon AND mask");
        }

        image_.FreeImage(true);
        // 1-bit entries keep their bits in a 1-bit image and do not use the colour table for
        // pixels. Every other decoded depth becomes 24-bit, with palette indexes resolved.
        image_.Allocate(width, height, bits == 1 ? pf1g : pf24RGB);
        // A failed or reduced allocation shows as an empty image or a different size.
        if (image_.IsEmpty() || image_.Width() != width || image_.Height() != height) {
            return ReadStatus::Fail(ReadError::kTooLarge, "image storage");
        }
        std::unique_ptr<TVxMask> mask;
        // The mask starts fully opaque and only transparent pixels are lowered. With discard_alpha
        // no mask is built and every per-pixel alpha write is skipped.
        if (!discard_alpha_) {
            mask = std::make_unique<TVxMask>();
            if (!mask->Allocate(width, height, 8)) {
                return ReadStatus::Fail(ReadError::kTooLarge, "alpha mask storage");
            }
            mask->Fill(255);
        }
        if (!decoded_depth) {
            alpha_mask_ = std::move(mask);
            FinishMask();
            return ReadStatus::Ok();
        }

        // AND bit of (x, stored row k); missing mask bytes count as opaque.
        auto and_bit = [&](int32_t x, int64_t k) {
            // Mask rows are stored bottom-up like the colour rows, so k indexes stored rows and x
            // / 8 picks the byte, with the leftmost pixel in the high bit: x = 9 reads bit 6 of
            // byte 1.
            const int64_t at = k * *mask_row + x / 8;
            if (at >= static_cast<int64_t>(and_mask.size())) {
                return false;
            }
            return ((and_mask[static_cast<size_t>(at)] >> (7 - x % 8)) & 1) != 0;
        };
        bool any_alpha = false;
        // The scan stops at the first non-zero alpha byte; a single one switches the whole entry
        // from the AND mask to its own alpha bytes.
        if (bits == 32) {
            for (int64_t k = 0; k < height && !any_alpha; ++k) {
                const uint8_t* in = colour.data() + k * *colour_row;
                for (int32_t x = 0; x < width; ++x) {
                    if (in[4 * x + 3] != 0) {
                        any_alpha = true;
                        break;
                    }
                }
            }
        }
        // 32-bit entries carry their own transparency; those whose alpha bytes are all zero
        // (older writers) fall back to the AND mask like every other depth.
        const bool uses_and_mask = !(bits == 32 && any_alpha);
        // Transparent pixels of AND-masked entries are painted this colour, so a caller sees it
        // wherever the mask is 0.
        const Bgr24 background = cursor_ ? params_.CurBackground : params_.IcoBackground;
        // An index past the colour table reads as this black.
        const Bgr24 black{};
        for (int64_t k = 0; k < height; ++k) {
            // Stored row k = 0 is the bottom row: for height 6 it fills y = 5.
            const int32_t y = static_cast<int32_t>(height - 1 - k);
            uint8_t* out = image_.Scanline(y);
            uint8_t* alpha = mask ? mask->Row(y) : nullptr;
            const uint8_t* in = colour.data() + k * *colour_row;
            if (out == nullptr) {
                return ReadStatus::Fail(ReadError::kInternal, "image row");
            }
            if (bits == 1) {
                // 1-bit rows are copied whole; (width + 7) / 8 bytes covers a partial last byte.
                std::memcpy(out, in, static_cast<size_t>((width + 7) / 8));
            }
            for (int32_t x = 0; x < width; ++x) {
                if (bits == 4 || bits == 8) {
                    const int index =
                        bits == 8 ? in[x] : (in[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F;
                    const Bgr24& c =
                        index < params_.ColorMapCount ? params_.ColorMap[index] : black;
                    out[3 * x] = c.b;
                    out[3 * x + 1] = c.g;
                    out[3 * x + 2] = c.r;
                } else if (bits == 24) {
                    // The stored colour bytes are already b, g, r, the same order as the 24-bit
                    // scanline.
                    std::memcpy(out + 3 * x, in + 3 * x, 3);
                } else if (bits == 32) {
                    std::memcpy(out + 3 * x, in + 4 * x, 3);
                    // Alpha bytes are copied only once any_alpha is set; otherwise the AND mask
                    // decides below.
                    if (alpha != nullptr && any_alpha) {
                        alpha[x] = in[4 * x + 3];
                    }
                }
                if (!uses_and_mask || !and_bit(x, k)) {
                    continue;
                }
                if (alpha != nullptr) {
                    alpha[x] = 0;
                }
                // A 1-bit image can only show the background by changing the bit. With a white
                // background the bit is flipped (black 0 becomes white 1); any other background
                // leaves the bit, and only the mask marks the pixel.
                if (bits == 1) {
                    if (IsWhite(background)) {
                        out[x / 8] ^= static_cast<uint8_t>(0x80 >> (x % 8));
                    }
                } else {
                    out[3 * x] = background.b;
                    out[3 * x + 1] = background.g;
                    out[3 * x + 2] = background.r;
                }
            }
        }
        alpha_mask_ = std::move(mask);
        FinishMask();
        // The decoded image and mask stay in place even though truncation is reported. A missing
        // mask is no failure for 32-bit entries that use their own alpha.
        if (uses_and_mask && !mask_complete) {
            return ReadStatus::Fail(ReadError::kTruncated, "icon AND mask");
        }
        return ReadStatus::Ok();
    }

    // A fully opaque icon returns no mask; a cursor always returns its mask.
    void FinishMask() {
        if (!alpha_mask_) {
            return;
        }
        // The bounding box and the full flag are refreshed once the mask is final, so Full()
        // reflects it; for an opaque icon the caller's slot is then emptied.
        alpha_mask_->UpdateBoundingBox();
        alpha_mask_->UpdateFull();
        if (!cursor_ && alpha_mask_->Full()) {
            alpha_mask_.reset();
        }
    }

    TStream& stream_;
    TVxBitmap& image_;
    TIOParams& params_;
    bool discard_alpha_;
    // A reference to the caller's slot: assigning or resetting it here changes what the caller
    // receives.
    std::unique_ptr<TVxMask>& alpha_mask_;
    ProgressRec& progress_;
    bool cursor_;
    // The file start recorded by Run; entry offsets are added to it.
    int64_t start_ = 0;
};

ReadStatus ReadIconOrCursor(TStream& stream, TVxBitmap& image, TIOParams& params,
                            bool discard_alpha, std::unique_ptr<TVxMask>& alpha_mask,
                            ProgressRec& progress, bool params_only, bool cursor) {
    // A fresh reader per call, so no state carries over between reads.
    IconReader reader(stream, image, params, discard_alpha, alpha_mask, progress, cursor);
    const ReadStatus status = reader.Run(params_only);
    if (!status) {
        progress.SetAborted();
    }
    return status;
}

ReadResult ReadIcoEntry(TStream& stream, TVxBitmap& image, TIOParams& params, ProgressRec& progress,
                        const ReadRequest& request) {
    ReadResult result;
    // The count is read first and the position restored, so the decode starts at the same place.
    // discard_alpha is false, so transparency always comes back in result.mask.
    result.count = IcoImageCount(stream);
    result.status =
        ReadIcoStream(stream, image, params, false, result.mask, progress, request.params_only);
    return result;
}

ReadResult ReadCurEntry(TStream& stream, TVxBitmap& image, TIOParams& params, ProgressRec& progress,
                        const ReadRequest& request) {
    ReadResult result;
    // Cursors take their count from IcoImageCount too, since both formats share the same header
    // layout.
    result.count = IcoImageCount(stream);
    result.status =
        ReadCurStream(stream, image, params, false, result.mask, progress, request.params_only);
    return result;
}

}  // namespace

ReadStatus ReadIcoStream(TStream& stream, TVxBitmap& image, TIOParams& params, bool discard_alpha,
                         std::unique_ptr<TVxMask>& alpha_mask, ProgressRec& progress,
                         bool params_only) {
    return ReadIconOrCursor(stream, image, params, discard_alpha, alpha_mask, progress, params_only,
                            false);
}

ReadStatus ReadCurStream(TStream& stream, TVxBitmap& image, TIOParams& params, bool discard_alpha,
                         std::unique_ptr<TVxMask>& alpha_mask, ProgressRec& progress,
                         bool params_only) {
    return ReadIconOrCursor(stream, image, params, discard_alpha, alpha_mask, progress, params_only,
                            true);
}

int IcoImageCount(TStream& stream) {
    const ScopedStreamPosition keep(stream);
    const std::vector<uint8_t> header = ReadUpTo(stream, kFileHeaderSize);
    // The count word sits at byte 4 of the 6-byte header; the scoped guard restores the position
    // on return.
    return header.size() < kFileHeaderSize ? 0 : GetU16LE(header, 4);
}

const ReaderInfo kIcoReader{
    .format = fmtICO,
    .read = ReadIcoEntry,
    .header_tag = nullptr,
    .alpha_mask = true,
    .view_dpi = true,
    .adjust_dpi = true,
    .dpi_defaults = true,
};

const ReaderInfo kCurReader{
    .format = fmtCUR,
    .read = ReadCurEntry,
    .header_tag = nullptr,
    .alpha_mask = true,
    .view_dpi = true,
    .adjust_dpi = true,
    .dpi_defaults = true,
};

}  // namespace vx
