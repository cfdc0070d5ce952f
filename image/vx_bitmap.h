#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform_bitmap.h"

namespace vx {

// Pixel formats; the ordinal is the value stored.
enum TVxPixelFormat : uint8_t {
    pfNoFormat = 0,  // no image
    pf1g = 1,        // 1 bit, leftmost pixel in the most significant bit, 1 = white
    pf8p = 2,        // 8-bit index into the 256-entry palette
    pf8g = 3,        // 8-bit grey, 0 black .. 255 white
    pf16g = 4,       // 16-bit grey, little-endian
    pf24RGB = 5,     // bytes blue, green, red
    pf32f = 6,       // 32-bit float grey, 0.0 black .. 1.0 white
    pfCMYK = 7,      // bytes 255-C, 255-M, 255-Y, 255-K
    pfRGB48 = 8,     // 16-bit red, green, blue
    pfCIELab = 9,    // byte L (0..255 for 0..100), signed byte a, signed byte b
};

// Where a TVxBitmap keeps its pixels.
enum TVxLocation : uint8_t {
    locInMemory = 0,  // one heap block
    locTempFile = 1,  // a temporary file, one row in memory at a time
    locTBitmap = 2,   // a platform bitmap of 1, 8 or 24 bits
};

// A 3-byte colour in storage order (blue, green, red): pf24RGB pixels and palette entries.
struct Bgr24 {
    uint8_t b = 0;
    uint8_t g = 0;
    uint8_t r = 0;

    bool operator==(const Bgr24&) const = default;
};

// A 48-bit colour in storage order (red, green, blue): pfRGB48 pixels.
struct Rgb48 {
    uint16_t r = 0;
    uint16_t g = 0;
    uint16_t b = 0;

    bool operator==(const Rgb48&) const = default;
};

// Raised by Allocate (and the operations built on it) for a pixel format that a platform bitmap
// cannot hold: "pf32f pixel format not allowed when Location=locTBitmap" and the like.
class EVxBitmapError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bits per pixel and samples per pixel of a format (0 for pfNoFormat or an unknown value).
int FormatBitCount(TVxPixelFormat format);
int FormatChannelCount(TVxPixelFormat format);
// ((width x bits + 31) div 32) x 4 in 64 bits; negative for a negative width.
int64_t FormatRowLen(int64_t width, int bit_count);

// The common face of the pixel stores. Rows are addressed top-down (row 0 = top).
class TVxBaseBitmap {
public:
    TVxBaseBitmap() = default;
    virtual ~TVxBaseBitmap() = default;
    TVxBaseBitmap(const TVxBaseBitmap&) = delete;
    TVxBaseBitmap& operator=(const TVxBaseBitmap&) = delete;

    // Pointer to the RowLen bytes of row `row`, or nullptr when the row is outside the image.
    virtual uint8_t* Scanline(int32_t row) = 0;
    virtual int32_t BitCount() const = 0;
    virtual int32_t Height() const = 0;
    virtual int32_t Width() const = 0;
    virtual TVxPixelFormat PixelFormat() const = 0;
    virtual int32_t RowLen() const = 0;
    // Copies palette entry `index` into `color` when 0 <= index < PaletteCount; otherwise
    // `color` is left unchanged.
    virtual void PaletteColor(int32_t index, Bgr24& color) const = 0;
    // Stores palette entry `index` when 0 <= index < PaletteCount; otherwise nothing.
    virtual void SetPaletteColor(int32_t index, Bgr24 color) = 0;
    virtual int32_t PaletteCount() const = 0;
    virtual void Allocate(int32_t width, int32_t height, TVxPixelFormat format) = 0;
    // Copies another store; sources of an unsupported kind are ignored.
    virtual void Assign(TVxBaseBitmap& source) = 0;

    // Bit 0: rows are read from the backing store when fetched; bit 1: rows are written back
    // when released. Default 3.
    uint8_t AccessMode() const { return access_mode_; }
    void SetAccessMode(uint8_t mode) { access_mode_ = mode; }

private:
    uint8_t access_mode_ = 3;
};

// The temporary-file store of a file-backed TVxBitmap. Rows are fetched into memory buffers it
// owns and written back when released. The file is deleted by Close and by the destructor.
// The bitmap operations of the base class describe no image here: they report 0 and do nothing.
class TVxFileBuffer final : public TVxBaseBitmap {
public:
    TVxFileBuffer();
    ~TVxFileBuffer() override;

    // Creates "<temp dir><prefix>-XXXXXXXX.tmp" (8 uppercase hex digits of a random number) as a
    // new file of `size` bytes, readable and writable only by this user, and unlinks it at once
    // (it lives on through the open descriptor only); closes any previous file first. The
    // file's blocks are reserved up front. Returns false on any failure, a full disk included
    // (nothing is left behind).
    bool CreateTempFile(const std::string& prefix, int64_t size);
    // A new buffer of `length` bytes, owned by this store until ReleaseRow or ReleaseAll; filled
    // from the file at `offset` when bit 0 of `access` is set and the file is open (bytes past
    // the end of the file read as 0). nullptr for a negative offset or length or when the
    // buffer cannot be allocated.
    uint8_t* FetchRow(uint8_t access, int64_t length, int64_t offset);
    // Writes the buffer back at its offset when it was fetched with bit 1 set, then frees it.
    // Unknown buffers are ignored.
    void ReleaseRow(uint8_t* buffer);
    // Releases every fetched row, last first.
    void ReleaseAll();
    // Copies `length` bytes starting at `offset` from this file into `other`'s file at the same
    // offset; only when both files are open. Fetched rows of both are released first.
    void CopyTo(TVxFileBuffer& other, int64_t length, int64_t offset);
    // Releases all rows, closes the file and deletes it.
    void Close();

    bool IsOpen() const;
    // The name the temporary file was created under (already unlinked); empty when no file is
    // open.
    const std::string& FileName() const { return file_name_; }
    // The system's error number of the first row that could not be written back to the file;
    // 0 while every write succeeded. The image then no longer holds what was written to it.
    int WriteError() const { return write_error_; }

    uint8_t* Scanline(int32_t) override { return nullptr; }
    int32_t BitCount() const override { return 0; }
    int32_t Height() const override { return 0; }
    int32_t Width() const override { return 0; }
    TVxPixelFormat PixelFormat() const override { return pfNoFormat; }
    int32_t RowLen() const override { return 0; }
    void PaletteColor(int32_t, Bgr24&) const override {}
    void SetPaletteColor(int32_t, Bgr24) override {}
    int32_t PaletteCount() const override { return 0; }
    void Allocate(int32_t, int32_t, TVxPixelFormat) override {}
    void Assign(TVxBaseBitmap&) override {}

private:
    struct FetchedRow {
        int64_t offset = 0;
        int64_t length = 0;
        std::unique_ptr<uint8_t[]> buffer;
        uint8_t access = 0;
    };
    void WriteBack(const FetchedRow& row);

    int fd_ = -1;
    std::string file_name_;
    int write_error_ = 0;
    std::vector<FetchedRow> rows_;
};

// A device-independent bitmap into which metafiles and video frames are rendered. Only pf1g
// (1 bit, colour table black and white) and pf24RGB (24 bits) are kept.
class TVxDibbitmap final : public TVxBaseBitmap {
public:
    TVxDibbitmap() = default;

    // Rows top-down over the bottom-up bits; nullptr outside the bitmap.
    uint8_t* Scanline(int32_t row) override;
    int32_t BitCount() const override;
    int32_t Height() const override { return dib_.Height(); }
    int32_t Width() const override { return dib_.Width(); }
    // pf1g for 1 bit, pf24RGB for 24 bits, pfNoFormat when nothing is allocated.
    TVxPixelFormat PixelFormat() const override;
    int32_t RowLen() const override { return dib_.RowLen(); }
    // Always black: a DIB of this kind has no palette to speak of.
    void PaletteColor(int32_t index, Bgr24& color) const override;
    void SetPaletteColor(int32_t, Bgr24) override {}
    int32_t PaletteCount() const override { return 0; }
    // Only pf1g and pf24RGB with a positive size are honoured; anything else does nothing. The
    // new pixels are 0. A size that cannot be stored leaves the bitmap empty.
    void Allocate(int32_t width, int32_t height, TVxPixelFormat format) override;
    // Only from another TVxDibbitmap: the same size, depth and bits.
    void Assign(TVxBaseBitmap& source) override;

    // The drawing surface (stands in for the device context).
    platform::PlatformCanvas Canvas() { return dib_.Canvas(); }
    // The underlying bitmap, for drawing and reading.
    platform::PlatformBitmap& Dib() { return dib_; }
    const platform::PlatformBitmap& Dib() const { return dib_; }

private:
    platform::PlatformBitmap dib_;
};

// The image container every reader fills and every writer reads: a rectangle of pixels in one
// of the TVxPixelFormat formats, an optional 256-entry palette (pf8p) and an optional alpha
// companion (a pf8g TVxBitmap of the same size, 255 = opaque).
//
// Rows are stored bottom-up and padded to 4 bytes; every user addresses them through Scanline
// (0 = top). The pixels live in one heap block (locInMemory, first stored row 32-byte aligned),
// a temporary file with one row in memory at a time (locTempFile), or a platform bitmap
// (locTBitmap). Images whose pixel data exceeds MemoryLimit go to the temporary file.
//
// Safety: sizes are computed in 64 bits. An Allocate that cannot be stored or addressed leaves
// the image empty (IsEmpty() true); no operation reads or writes outside the storage whatever
// its arguments. One thread at a time.
class TVxBitmap final : public TVxBaseBitmap {
public:
    // An empty bitmap: pfNoFormat, 0 x 0, Location locTempFile, MemoryLimit from the system.
    TVxBitmap();
    // An empty bitmap, then Allocate(width, height, format).
    TVxBitmap(int32_t width, int32_t height, TVxPixelFormat format);
    ~TVxBitmap() override;

    // An alpha companion: IsAlpha, the given location (locTBitmap becomes locInMemory),
    // allocated as pf8g and filled with 255.
    static std::unique_ptr<TVxBitmap> CreateAlpha(int32_t width, int32_t height,
                                                  TVxLocation location);

    // ---- storage ----

    // Gives the image storage for width x height pixels of `format`. Does nothing when the image
    // already has exactly that geometry (its pixels are kept). Otherwise the old image (and the
    // alpha companion) is freed and the new pixels read as 0. A zero or negative size or
    // pfNoFormat allocates nothing. The location follows the size (above MemoryLimit:
    // locTempFile; otherwise locInMemory) unless it is locTBitmap; a temporary file that cannot
    // be made falls back to memory. Storage that cannot be computed or allocated leaves the image
    // empty. With locTBitmap, pf16g becomes pf8g and pf32f, pfCMYK, pfRGB48 and pfCIELab raise
    // EVxBitmapError (the image is left empty).
    void Allocate(int32_t width, int32_t height, TVxPixelFormat format) override;
    // Releases all storage; width, height, BitCount, ChannelCount, RowLen and PaletteCount
    // become 0. PixelFormat and Location keep their values. The alpha companion is freed only
    // when `with_alpha`.
    void FreeImage(bool with_alpha = true);
    // True when width, height, RowLen or BitCount is 0.
    bool IsEmpty() const;
    // Frees `other`'s image and hands it this bitmap's whole image (storage, palette, alpha
    // companion, platform bitmap, flags, BilevelMethod). This bitmap is left empty.
    void MoveTo(TVxBitmap& other);
    // Moves the pixels to another location (see Allocate for the formats locTBitmap refuses).
    void SetLocation(TVxLocation location);
    // Change one dimension keeping the content anchored at the top-left corner; new pixels are
    // undefined (0 for locTBitmap). The alpha companion follows.
    void SetWidth(int32_t width);
    void SetHeight(int32_t height);

    // ---- geometry (locTBitmap reads it from the platform bitmap) ----

    int32_t Width() const override;
    int32_t Height() const override;
    TVxPixelFormat PixelFormat() const override;
    int32_t BitCount() const override;
    int32_t ChannelCount() const;
    int32_t RowLen() const override;
    TVxLocation Location() const { return location_; }

    // ---- pixels ----

    // Row `row` (0 = top), RowLen bytes; nullptr when the row is outside the image or the image
    // is empty. For locTempFile the pointer stays valid only until the next Scanline call on
    // this bitmap (the previous row is written back first when AccessMode bit 1 is set).
    uint8_t* Scanline(int32_t row) override;

    void PaletteColor(int32_t index, Bgr24& color) const override;
    // Also copies the palette into the platform bitmap for locTBitmap.
    void SetPaletteColor(int32_t index, Bgr24 color) override;
    // 256 for pf8p, 0 otherwise.
    int32_t PaletteCount() const override;

    // Per-sample access by (column, row). Each accessor addresses the sample at byte offset
    // x * (its own size) in the row: the byte accessor serves pf8p and pf8g (and gives the bit,
    // 0 or 1, of a pf1g pixel), the 16-bit one pf16g, the float one pf32f, the 32-bit one pfCMYK,
    // the 3-byte one pf24RGB and pfCIELab, the 48-bit one pfRGB48. Reads outside the row give
    // 0; writes outside are ignored. Writing a byte other than 255, a 16-bit value other than
    // 65535, a float below 1.0 or a 48-bit colour other than all ones clears AlphaFull.
    uint8_t GetPixel8(int32_t x, int32_t y);
    void SetPixel8(int32_t x, int32_t y, uint8_t value);
    uint16_t GetPixel16(int32_t x, int32_t y);
    void SetPixel16(int32_t x, int32_t y, uint16_t value);
    float GetPixelFloat(int32_t x, int32_t y);
    void SetPixelFloat(int32_t x, int32_t y, float value);
    uint32_t GetPixel32(int32_t x, int32_t y);
    void SetPixel32(int32_t x, int32_t y, uint32_t value);
    Bgr24 GetPixelRGB(int32_t x, int32_t y);
    void SetPixelRGB(int32_t x, int32_t y, Bgr24 value);
    Rgb48 GetPixelRGB48(int32_t x, int32_t y);
    void SetPixelRGB48(int32_t x, int32_t y, Rgb48 value);

    // Sets every pixel. Sample formats: pf1g any non-zero value sets every bit; pf8p, pf8g and
    // pf16g store the value (truncated to the sample size); pf32f the value as a float; colour
    // formats the grey (v, v, v) with v = min(value, 255). AlphaFull becomes true exactly when
    // the value is white.
    void Fill(uint32_t value);
    // pf32f: the float sample; other formats: Fill(trunc(value x 255)) limited to 0..255.
    void Fill(float value);
    // Colour formats: pf24RGB as is, pfRGB48 each component x 257, pfCMYK and pfCIELab by the
    // conversion rules. Grey formats: the grey of the colour by the conversion weights (pf1g:
    // white when the 8-bit grey is at least 128); pf8p: index = the 8-bit grey.
    void Fill(Bgr24 color);

    // ---- copies ----

    // From a TVxBitmap: a full copy including the alpha companion, AlphaFull and BilevelMethod.
    // Other sources are ignored.
    void Assign(TVxBaseBitmap& source) override;
    // A platform bitmap: ImportTBitmap.
    void Assign(const platform::PlatformBitmap& source) { ImportTBitmap(source); }
    // The pixels, palette and geometry of `source`, leaving this bitmap's alpha companion and
    // BilevelMethod alone. Does nothing when the source is empty.
    void CopyFrom(TVxBitmap& source);
    // Copies a platform bitmap of any supported depth (1 bit to pf1g or pf8p, 4 and 8 bits to
    // pf8p, 15, 16, 24 and 32 bits to pf24RGB). With locTBitmap the platform bitmap is copied
    // as it is.
    void ImportTBitmap(const platform::PlatformBitmap& source);
    // Uses `bitmap` in place as the locTBitmap storage without owning it: the caller keeps it
    // alive until this image is freed or re-attached. `free_first` frees the current image
    // with its alpha companion. A null bitmap only frees. A depth other than 1, 8 or 24 bits is
    // redrawn as 24 bits in place, so that rows always match the reported format.
    void AttachTBitmap(platform::PlatformBitmap* bitmap, bool free_first = true);
    // Allocates the source's size as pf1g, pf8g or pf24RGB (by its depth) and copies its rows.
    void CopyFromDibBitmap(TVxDibbitmap& source);
    // Copies a rectangle of this bitmap into `destination`, clipped to both: pf1g to pf1g,
    // pf1g to pf24RGB (bit 1 white, bit 0 black) and any format to itself; other pairs copy
    // nothing. A negative destination corner skips the matching source columns/rows.
    void CopyRectTo(TVxBitmap& destination, int32_t source_x, int32_t source_y,
                    int32_t destination_x, int32_t destination_y, int32_t width, int32_t height);

    // ---- conversions ----

    // Converts every pixel to `format` in place (nothing when it is already the format). The
    // alpha companion is kept. With locTBitmap the image converts by the same rules and stays in
    // the platform bitmap (pf16g becomes pf8g; formats the platform bitmap cannot hold raise
    // EVxBitmapError before anything changes). pfNoFormat frees the pixels.
    void ConvertTo(TVxPixelFormat format);
    // Fills this bitmap, already allocated with the target format and the source's size, from
    // `source` (which may itself be converted to pf24RGB on the way). Sizes that differ or a
    // locTBitmap destination leave this bitmap untouched. Takes over the source's alpha
    // companion.
    void ConvertFrom(TVxBitmap& source);

    // ---- alpha companion ----

    // The companion, created on first use (filled with 255) unless this bitmap IsAlpha; nullptr
    // for an alpha bitmap.
    TVxBitmap* AlphaChannel();
    bool HasAlphaChannel() const { return alpha_ != nullptr; }
    void RemoveAlphaChannel();
    // Alpha sample of (x, y) through the companion (created on demand); 0 for an alpha bitmap
    // itself or outside the image.
    uint8_t GetAlpha(int32_t x, int32_t y);
    // A value other than 255 clears AlphaFull.
    void SetAlpha(int32_t x, int32_t y, uint8_t value);

    // ---- platform bitmap ----

    // Moves the image to locTBitmap (see SetLocation) and returns the platform bitmap; the
    // reference stays valid until the image is freed, moved or re-allocated elsewhere.
    platform::PlatformBitmap& GetPlatformBitmap();
    platform::PlatformCanvas Canvas() { return GetPlatformBitmap().Canvas(); }

    // ---- settings and flags ----

    bool IsAlpha() const { return is_alpha_; }
    bool AlphaFull() const { return alpha_full_; }
    void SetAlphaFull(bool full) { alpha_full_ = full; }
    // Pixel data above this many bytes goes to a temporary file.
    int64_t MemoryLimit() const { return memory_limit_; }
    void SetMemoryLimit(int64_t limit) { memory_limit_ = limit; }
    // 0 ordered dither, 1 (default) threshold at the mean grey.
    uint8_t BilevelMethod() const { return bilevel_method_; }
    void SetBilevelMethod(uint8_t method) { bilevel_method_ = method; }
    // Colours asked of the quantiser for pf24RGB to pf8p (default 256).
    int32_t QuantizeColors() const { return quantize_colors_; }
    void SetQuantizeColors(int32_t colors) { quantize_colors_ = colors; }
    // The temporary file of locTempFile (for inspection).
    const TVxFileBuffer& FileBuffer() const { return *file_buffer_; }

private:
    struct AlignedFree {
        void operator()(uint8_t* p) const { std::free(p); }
    };

    void Reallocate(int32_t width, int32_t height, TVxPixelFormat format, bool with_alpha);
    void CreateStorage();
    void AssignBitmap(TVxBitmap& source, bool full);
    void Bilevel(TVxBitmap& source);
    void Quantize(TVxBitmap& source);
    void ClearGeometry();
    void ReleaseFetchedRow();
    platform::PlatformBitmap* Platform() const;
    void SyncWithPlatform();
    void ForgetPlatformCache();
    TVxPixelFormat PlatformFormat() const;
    void PaletteToPlatform();
    void CopyRows(TVxBitmap& source);
    void CopyPalette(const TVxBitmap& source);
    void ConvertInPlatform(TVxPixelFormat format);
    void ResizeTo(int32_t width, int32_t height);
    bool ByteOffset(int32_t x, int32_t y, int bytes, uint8_t*& pointer);
    void EnsurePalette();
    static int64_t DefaultMemoryLimit();

    std::unique_ptr<TVxFileBuffer> file_buffer_;
    uint8_t* fetched_row_ = nullptr;
    std::unique_ptr<std::array<uint8_t, 1024>> palette_;
    int32_t palette_count_ = 0;
    std::unique_ptr<TVxBitmap> alpha_;
    uint8_t* data_ = nullptr;
    std::unique_ptr<uint8_t, AlignedFree> block_;
    std::unique_ptr<platform::PlatformBitmap> owned_platform_;
    platform::PlatformBitmap* attached_platform_ = nullptr;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t bit_count_ = 0;
    int32_t channel_count_ = 0;
    int32_t row_len_ = 0;
    TVxPixelFormat pixel_format_ = pfNoFormat;
    bool is_alpha_ = false;
    TVxLocation location_ = locTempFile;
    bool alpha_full_ = false;
    int64_t memory_limit_ = 0;
    uint8_t bilevel_method_ = 1;
    int32_t quantize_colors_ = 256;
    bool needs_allocation_ = true;
    // What the colour table of the platform bitmap said when last looked at: the format test
    // and the palette copy run again only when the bitmap or its table version changes.
    mutable const platform::PlatformBitmap* format_key_ = nullptr;
    mutable uint64_t format_version_ = 0;
    mutable bool format_alpha_ = false;
    mutable TVxPixelFormat format_cached_ = pfNoFormat;
    const platform::PlatformBitmap* palette_key_ = nullptr;
    uint64_t palette_version_ = 0;
};

}  // namespace vx
