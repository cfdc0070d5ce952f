/*
 * Stores a raster image in one of three places and gives the same pixel, palette and row access
 * over all of them: a 32-byte-aligned heap block whose rows are kept bottom-up, an unlinked
 * temporary file read and written one row at a time through TVxFileBuffer, or a platform bitmap
 * that is either owned or attached from outside. CreateStorage picks the place from the requested
 * location and the memory limit, and falls back to memory when a file cannot be made. For the
 * platform case the geometry and palette fields are caches that SyncWithPlatform refreshes, while
 * the accessors read the platform bitmap directly. An optional 8-bit companion bitmap holds the
 * alpha channel. Copies, resizes and location changes move the image into a temporary TVxBitmap
 * with MoveTo, rebuild storage, then copy rows and palette back.
 */
#include "image/vx_bitmap.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <utility>

#include "image/bitmap_internal.h"
#include "image/pixel_rules.h"
#include "platform/system.h"

namespace vx {

using internal::CopyModes;
using internal::PlatformAllows;
using internal::RaiseNotAllowed;

namespace {

constexpr int64_t kFallbackMemoryLimit = 33554432;  // 32 MiB when the system reports nothing
// CopyTo moves file data in pieces of this many bytes, so its buffer stays the same size however
// long the copy.
constexpr int64_t kCopyChunk = 1048576;

// Keeps a platform bitmap at a depth the image can address (1, 8 or 24 bits): other depths are
// redrawn as 24 bits so that rows always match the pixel format reported for them.
void NormaliseDepth(platform::PlatformBitmap& bitmap) {
    const int bits = bitmap.BitCount();
    if (bits == 1 || bits == 8 || bits == 24) {
        return;
    }
    // The old pixels are kept in a copy so they can be drawn back after the depth changes.
    platform::PlatformBitmap copy;
    copy.Assign(bitmap);
    bitmap.SetBitCount(24);
    bitmap.Canvas().Draw(0, 0, copy);
}

// Writes all length bytes at offset with pwrite, which leaves the descriptor's own position alone,
// and retries interrupted calls.
bool WriteAll(int fd, const uint8_t* data, int64_t length, int64_t offset) {
    // Cleared first so that a write returning 0, which sets no errno, reaches callers as errno 0;
    // they then report it as EIO.
    errno = 0;
    while (length > 0) {
        const ssize_t done = pwrite(fd, data, static_cast<size_t>(length), offset);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        data += done;
        length -= done;
        offset += done;
    }
    return true;
}

// Reads up to length bytes; returns the count read (short at the end of the file).
int64_t ReadAll(int fd, uint8_t* data, int64_t length, int64_t offset) {
    int64_t total = 0;
    while (total < length) {
        const ssize_t done =
            pread(fd, data + total, static_cast<size_t>(length - total), offset + total);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        // An error and the end of the file both stop the loop, so callers see only a short count
        // and cannot tell the two apart.
        if (done <= 0) {
            break;
        }
        total += done;
    }
    return total;
}

}  // namespace

// Bits one pixel takes in storage; 0 marks a format with no storage, which CreateStorage treats as
// nothing to allocate.
int FormatBitCount(TVxPixelFormat format) {
    switch (format) {
        case pf1g:
            return 1;
        case pf8p:
        case pf8g:
            return 8;
        case pf16g:
            return 16;
        case pf24RGB:
        case pfCIELab:
            return 24;
        case pf32f:
        case pfCMYK:
            return 32;
        case pfRGB48:
            return 48;
        default:
            return 0;
    }
}

// Channels per pixel: indexed, grey and float formats count as one, and unknown formats give 0.
int FormatChannelCount(TVxPixelFormat format) {
    switch (format) {
        case pf1g:
        case pf8p:
        case pf8g:
        case pf16g:
        case pf32f:
            return 1;
        case pf24RGB:
        case pfRGB48:
        case pfCIELab:
            return 3;
        case pfCMYK:
            return 4;
        default:
            return 0;
    }
}

// Bytes in one stored row, rounded up to a multiple of 4: 10 pixels at 24 bits give 240 + 31 =
// 271, / 32 = 8, * 4 = 32 bytes; at 1 bit, 41 / 32 = 1, * 4 = 4 bytes.
int64_t FormatRowLen(int64_t width, int bit_count) { return (width * bit_count + 31) / 32 * 4; }

// ---------------------------------------------------------------------------------------------
// TVxFileBuffer

TVxFileBuffer::TVxFileBuffer() = default;

// Close drops any fetched rows without writing them back, so rows still held at destruction are
// lost with the file.
TVxFileBuffer::~TVxFileBuffer() { Close(); }

bool TVxFileBuffer::IsOpen() const { return fd_ >= 0; }

// Makes an anonymous file for an image of size bytes: a random 8-digit hex name under the temp
// directory, opened exclusively, then unlinked at once so only the descriptor reaches it. A size
// of 0 gives an empty file and a negative size fails. Any open error other than EEXIST or EINTR
// ends the attempts, and up to 1000 names are tried in all.
bool TVxFileBuffer::CreateTempFile(const std::string& prefix, int64_t size) {
    Close();
    if (size < 0) {
        return false;
    }
    const std::string dir = platform::TempDirectory();
    std::random_device seed;
    std::mt19937 generator(seed());
    std::uniform_int_distribution<uint32_t> draw(0, 2147483646);
    // O_EXCL makes "a name nobody uses" and "create it" one step, so another process's file is
    // never truncated; a taken name draws a new number.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        char digits[9];
        // Eight digits plus the terminator fill the 9-byte buffer exactly.
        std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(draw(generator)));
        const std::string name = dir + prefix + "-" + digits + ".tmp";
        const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST || errno == EINTR) {
                continue;
            }
            return false;
        }
        // Gone from the directory as soon as it exists: nothing is left behind however the
        // process ends, even when it is killed.
        unlink(name.c_str());
        // The blocks are reserved now, so that a full disk refuses the file here (the image then
        // lives in memory) rather than failing the writes of its rows later.
        if (size > 0 && posix_fallocate(fd, 0, size) != 0) {
            close(fd);
            return false;
        }
        fd_ = fd;
        file_name_ = name;
        // write_error_ keeps the first failed write-back; a new file starts with none.
        write_error_ = 0;
        return true;
    }
    return false;
}

// Hands out a private buffer of length bytes for offset and records it in rows_ until ReleaseRow
// or ReleaseAll. Bit 1 of access fills it from the file, and bit 2 is kept so the buffer goes back
// to the file on release. Negative values, lengths past kMaxAddressableBytes and allocation
// failure return nullptr.
uint8_t* TVxFileBuffer::FetchRow(uint8_t access, int64_t length, int64_t offset) {
    if (length < 0 || offset < 0 || length > platform::kMaxAddressableBytes) {
        return nullptr;
    }
    FetchedRow row;
    row.offset = offset;
    row.length = length;
    row.access = access;
    try {
        row.buffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    int64_t got = 0;
    if ((access & 1) != 0 && IsOpen()) {
        got = ReadAll(fd_, row.buffer.get(), length, offset);
    }
    // Whatever the file did not provide reads as 0, never as stale memory.
    std::memset(row.buffer.get() + got, 0, static_cast<size_t>(length - got));
    uint8_t* result = row.buffer.get();
    rows_.push_back(std::move(row));
    return result;
}

// Only rows fetched with bit 2 are written, and only while the file is open. The first failure is
// kept in write_error_ and later ones leave it unchanged; errno 0 after a failed write becomes
// EIO.
void TVxFileBuffer::WriteBack(const FetchedRow& row) {
    if ((row.access & 2) != 0 && IsOpen() &&
        !WriteAll(fd_, row.buffer.get(), row.length, row.offset) && write_error_ == 0) {
        write_error_ = errno != 0 ? errno : EIO;
    }
}

// Searches from the newest fetch back; an unknown pointer is ignored. std::next(it).base() turns
// the reverse iterator into the forward iterator of the same element, which erase needs.
void TVxFileBuffer::ReleaseRow(uint8_t* buffer) {
    for (auto it = rows_.rbegin(); it != rows_.rend(); ++it) {
        if (it->buffer.get() == buffer) {
            WriteBack(*it);
            rows_.erase(std::next(it).base());
            return;
        }
    }
}

// Writes back and drops rows newest first, so where two fetched rows overlap, the older one is
// written last and its bytes win.
void TVxFileBuffer::ReleaseAll() {
    while (!rows_.empty()) {
        WriteBack(rows_.back());
        rows_.pop_back();
    }
}

// Copies length bytes at offset from this file to the same offset in other, one chunk at a time.
// Both sides release their fetched rows first, so pending edits are in the files before the raw
// copy and none is written over the copied bytes afterwards. A read that returns nothing stops the
// copy silently; a failed write is recorded in other's write_error_.
void TVxFileBuffer::CopyTo(TVxFileBuffer& other, int64_t length, int64_t offset) {
    if (!IsOpen() || !other.IsOpen() || &other == this || length <= 0 || offset < 0) {
        return;
    }
    ReleaseAll();
    other.ReleaseAll();
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min(length, kCopyChunk)));
    int64_t done = 0;
    while (done < length) {
        const int64_t want = std::min<int64_t>(kCopyChunk, length - done);
        const int64_t got = ReadAll(fd_, chunk.data(), want, offset + done);
        if (got <= 0) {
            return;
        }
        if (!WriteAll(other.fd_, chunk.data(), got, offset + done)) {
            if (other.write_error_ == 0) {
                other.write_error_ = errno != 0 ? errno : EIO;
            }
            return;
        }
        done += got;
    }
}

void TVxFileBuffer::Close() {
    // The file is about to be deleted: its rows need no writing back.
    rows_.clear();
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    // The name was unlinked when the file was made: it may belong to someone else by now.
    file_name_.clear();
}

// ---------------------------------------------------------------------------------------------
// TVxDibbitmap

uint8_t* TVxDibbitmap::Scanline(int32_t row) { return dib_.Scanline(row); }

// An empty DIB reports 0 bits, which CopyFromDibBitmap treats as nothing to copy.
int32_t TVxDibbitmap::BitCount() const { return dib_.IsEmpty() ? 0 : dib_.BitCount(); }

// Only 1- and 24-bit DIBs have a format here; any other depth, 8 bits included, reports pfNoFormat
// while BitCount still gives its depth.
TVxPixelFormat TVxDibbitmap::PixelFormat() const {
    if (dib_.IsEmpty()) {
        return pfNoFormat;
    }
    return dib_.BitCount() == 1 ? pf1g : dib_.BitCount() == 24 ? pf24RGB : pfNoFormat;
}

// A DIB exposes no palette: every index reads as all zero.
void TVxDibbitmap::PaletteColor(int32_t, Bgr24& color) const { color = Bgr24{}; }

// Only pf1g and pf24RGB with a positive size replace the DIB; any other request leaves it as it
// was.
void TVxDibbitmap::Allocate(int32_t width, int32_t height, TVxPixelFormat format) {
    if ((format != pf1g && format != pf24RGB) || width <= 0 || height <= 0) {
        return;
    }
    dib_ = platform::PlatformBitmap();
    dib_.SetBitCount(format == pf1g ? 1 : 24);
    dib_.SetSize(width, height);
}

// Copies only from another TVxDibbitmap; any other source is ignored.
void TVxDibbitmap::Assign(TVxBaseBitmap& source) {
    if (auto* dib = dynamic_cast<TVxDibbitmap*>(&source); dib != nullptr) {
        dib_.Assign(dib->dib_);
    }
}

// ---------------------------------------------------------------------------------------------
// TVxBitmap: construction and storage

int64_t TVxBitmap::DefaultMemoryLimit() {
    // Half of the reported free physical memory, clamped to int64_t; a report of 0 is taken as
    // unknown and gives kFallbackMemoryLimit.
    const uint64_t available = platform::AvailablePhysicalMemory();
    if (available == 0) {
        return kFallbackMemoryLimit;
    }
    return static_cast<int64_t>(
        std::min<uint64_t>(available / 2, std::numeric_limits<int64_t>::max()));
}

// Each bitmap owns a file buffer from the start, so the file-backed paths can use it without a
// null check, and it takes its memory limit from the system.
TVxBitmap::TVxBitmap()
    : file_buffer_(std::make_unique<TVxFileBuffer>()), memory_limit_(DefaultMemoryLimit()) {}

// Delegates so that the file buffer and memory limit exist before Allocate runs.
TVxBitmap::TVxBitmap(int32_t width, int32_t height, TVxPixelFormat format) : TVxBitmap() {
    Allocate(width, height, format);
}

TVxBitmap::~TVxBitmap() { FreeImage(true); }

// Builds a standalone alpha plane: 8-bit grey, every pixel 255, never kept in a platform bitmap
// (locTBitmap becomes locInMemory). is_alpha_ is set first, so the plane never gets an alpha
// companion of its own.
std::unique_ptr<TVxBitmap> TVxBitmap::CreateAlpha(int32_t width, int32_t height,
                                                  TVxLocation location) {
    auto alpha = std::make_unique<TVxBitmap>();
    alpha->is_alpha_ = true;
    alpha->location_ = location == locTBitmap ? locInMemory : location;
    alpha->Allocate(width, height, pf8g);
    alpha->Fill(255u);
    return alpha;
}

// An attached platform bitmap takes precedence over an owned one; attached bitmaps are only
// forgotten here, never deleted.
platform::PlatformBitmap* TVxBitmap::Platform() const {
    return attached_platform_ != nullptr ? attached_platform_ : owned_platform_.get();
}

// Hands the current file row back to the buffer, which writes it to the file if it was fetched
// with write access; any pointer from the last Scanline is invalid afterwards.
void TVxBitmap::ReleaseFetchedRow() {
    if (fetched_row_ != nullptr) {
        file_buffer_->ReleaseRow(fetched_row_);
        fetched_row_ = nullptr;
    }
}

// Drops all storage and cached geometry; with_alpha decides whether the alpha companion goes too.
// The file is closed without writing back the fetched row, and an attached platform bitmap is only
// forgotten. pixel_format_, location_ and is_alpha_ stay as they were.
void TVxBitmap::FreeImage(bool with_alpha) {
    if (with_alpha) {
        alpha_.reset();
    }
    palette_.reset();
    palette_count_ = 0;
    fetched_row_ = nullptr;
    file_buffer_->Close();
    block_.reset();
    data_ = nullptr;
    owned_platform_.reset();
    attached_platform_ = nullptr;
    ForgetPlatformCache();
    width_ = height_ = bit_count_ = channel_count_ = row_len_ = 0;
    alpha_full_ = false;
}

// The PlatformFormat and palette caches are keyed on a platform bitmap's address; clearing the
// keys makes both rebuild, which is needed whenever the bitmap behind Platform() may have changed.
void TVxBitmap::ForgetPlatformCache() {
    format_key_ = nullptr;
    palette_key_ = nullptr;
}

// Empties the image after a failure but keeps its alpha companion.
void TVxBitmap::ClearGeometry() {
    const bool keep_alpha = alpha_ != nullptr;
    auto alpha = std::move(alpha_);
    FreeImage(false);
    if (keep_alpha) {
        alpha_ = std::move(alpha);
    }
}

// Reads through the accessors, so a platform-backed image is empty exactly when its platform
// bitmap is.
bool TVxBitmap::IsEmpty() const {
    return Width() <= 0 || Height() <= 0 || RowLen() == 0 || BitCount() == 0;
}

// Created once, zeroed, and kept until FreeImage or Reallocate resets it; entries take 3 bytes
// each, blue, green, red, at index * 3.
void TVxBitmap::EnsurePalette() {
    if (!palette_) {
        palette_ = std::make_unique<std::array<uint8_t, 1024>>();
        palette_->fill(0);
    }
}

// Keeps the existing storage when size and format already match and the image is not empty;
// needs_allocation_ forces a rebuild regardless. SyncWithPlatform runs first so the comparison
// sees the platform bitmap's current state.
void TVxBitmap::Allocate(int32_t width, int32_t height, TVxPixelFormat format) {
    SyncWithPlatform();
    if (!needs_allocation_ && width == Width() && height == Height() && format == PixelFormat() &&
        !IsEmpty()) {
        return;
    }
    Reallocate(width, height, format, true);
}

// An attached platform bitmap is kept and resized in place by CreateStorage, losing only its
// palette and, with with_alpha, the alpha companion; otherwise all storage is freed first.
// with_alpha false keeps the alpha companion, as a pixel-only copy needs.
void TVxBitmap::Reallocate(int32_t width, int32_t height, TVxPixelFormat format, bool with_alpha) {
    if (attached_platform_ != nullptr) {
        if (with_alpha) {
            alpha_.reset();
        }
        palette_.reset();
        palette_count_ = 0;
    } else {
        FreeImage(with_alpha);
    }
    width_ = width;
    height_ = height;
    pixel_format_ = format;
    needs_allocation_ = false;
    CreateStorage();
}

// Builds storage for width_, height_ and pixel_format_. When that is impossible it leaves
// bit_count_, channel_count_ and row_len_ at 0, which makes IsEmpty true. Platform storage refuses
// formats PlatformAllows rejects and keeps 16-bit grey as 8-bit, and indexed images always get 256
// palette entries.
void TVxBitmap::CreateStorage() {
    alpha_full_ = false;
    bit_count_ = channel_count_ = row_len_ = 0;
    if (width_ <= 0 || height_ <= 0 || FormatBitCount(pixel_format_) == 0) {
        return;
    }
    if (location_ == locTBitmap) {
        if (!PlatformAllows(pixel_format_)) {
            const TVxPixelFormat refused = pixel_format_;
            // The geometry is cleared before the refusal is reported, so the bitmap does not keep
            // the refused size.
            ClearGeometry();
            RaiseNotAllowed(refused);
        }
        if (pixel_format_ == pf16g) {
            pixel_format_ = pf8g;
        }
    }
    if (pixel_format_ == pf8p) {
        EnsurePalette();
        palette_count_ = 256;
    }
    const int bits = FormatBitCount(pixel_format_);
    const int64_t row_len = FormatRowLen(width_, bits);
    // Row lengths are kept in int32_t, so a longer row leaves the image empty.
    if (row_len > std::numeric_limits<int32_t>::max()) {
        ClearGeometry();
        return;
    }
    const int64_t size = row_len * height_;  // at most 2^31 x 2^31: no overflow in 64 bits
    bit_count_ = bits;
    channel_count_ = FormatChannelCount(pixel_format_);
    row_len_ = static_cast<int32_t>(row_len);

    // The location follows the size: a requested temp file under the memory limit is made in
    // memory, a memory image over it goes to a file, and a size equal to the limit keeps the
    // requested place. For example 8000 x 8000 at 24 bits gives rows of 24000 bytes, 192,000,000
    // bytes in all, above the 32 MiB fallback limit, so it goes to a file.
    if (location_ == locTempFile && size < memory_limit_) {
        location_ = locInMemory;
    } else if (location_ == locInMemory && size > memory_limit_) {
        location_ = locTempFile;
    }
    // A file that cannot be created or reserved leaves the image in memory instead.
    if (location_ == locTempFile && !file_buffer_->CreateTempFile("IMG", size)) {
        location_ = locInMemory;
    }
    if (location_ == locInMemory) {
        // calloc hands out zeroed pages, so no stale memory can reach a page; the block is
        // over-allocated by 32 bytes to start the first stored row on a 32-byte boundary.
        if (size > platform::kMaxAddressableBytes) {
            ClearGeometry();
            return;
        }
        block_.reset(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size) + 32, 1)));
        if (!block_) {
            ClearGeometry();
            return;
        }
        const auto address = reinterpret_cast<uintptr_t>(block_.get());
        // Skips to the next 32-byte boundary: a block whose address is 8 past a multiple of 32
        // starts its data 24 bytes in, an aligned block starts at 0, and the extra 32 bytes cover
        // the skip.
        data_ = block_.get() + ((32 - address % 32) % 32);
    } else if (location_ == locTBitmap) {
        if (attached_platform_ == nullptr && !owned_platform_) {
            owned_platform_ = std::make_unique<platform::PlatformBitmap>();
        }
        platform::PlatformBitmap* bitmap = Platform();
        // Any depth other than 1 or 8 is asked for as 24 bits.
        bitmap->SetBitCount(bits == 1 ? 1 : bits == 8 ? 8 : 24);
        if (!bitmap->SetSize(width_, height_)) {
            ClearGeometry();
            return;
        }
        // A grey image gets the exact ramp i -> (i, i, i), which PlatformFormat reads back as
        // pf8g.
        if (pixel_format_ == pf8g) {
            for (int i = 0; i < 256; ++i) {
                const auto v = static_cast<uint8_t>(i);
                bitmap->SetColor(i, {v, v, v});
            }
        } else if (pixel_format_ == pf8p) {
            // An all-black table marks the bitmap as indexed, not as a grey ramp.
            for (int i = 0; i < 256; ++i) {
                bitmap->SetColor(i, {0, 0, 0});
            }
        }
        // The platform may pad rows its own way, so its row length replaces the computed one.
        row_len_ = bitmap->RowLen();
    }
}

// ---------------------------------------------------------------------------------------------
// Geometry

TVxPixelFormat TVxBitmap::PlatformFormat() const {
    // Derives the format from the platform bitmap: 1 bit is pf1g, any depth other than 1 or 8 is
    // pf24RGB, and 8 bits is pf8g for an alpha plane or a colour table that is exactly the grey
    // ramp, else pf8p. The 256-entry scan is cached against the bitmap's address, its ColorVersion
    // and is_alpha_, and reruns when any of these differ. Callers check that Platform() is not
    // null first.
    const platform::PlatformBitmap* bitmap = Platform();
    switch (bitmap->BitCount()) {
        case 1:
            return pf1g;
        case 8: {
            if (is_alpha_) {
                return pf8g;
            }
            if (format_key_ == bitmap && format_version_ == bitmap->ColorVersion() &&
                format_alpha_ == is_alpha_) {
                return format_cached_;
            }
            TVxPixelFormat format = pf8g;
            for (int i = 0; i < 256; ++i) {
                const auto v = static_cast<uint8_t>(i);
                if (!(bitmap->Color(i) == platform::ColorEntry{v, v, v})) {
                    format = pf8p;
                    break;
                }
            }
            format_key_ = bitmap;
            format_version_ = bitmap->ColorVersion();
            format_alpha_ = is_alpha_;
            format_cached_ = format;
            return format;
        }
        default:
            return pf24RGB;
    }
}

// Platform-backed images report the platform bitmap's live values here and in the accessors below,
// so direct changes to it show before SyncWithPlatform updates the cached fields.
int32_t TVxBitmap::Width() const {
    return location_ == locTBitmap && Platform() != nullptr ? Platform()->Width() : width_;
}

int32_t TVxBitmap::Height() const {
    return location_ == locTBitmap && Platform() != nullptr ? Platform()->Height() : height_;
}

TVxPixelFormat TVxBitmap::PixelFormat() const {
    return location_ == locTBitmap && Platform() != nullptr ? PlatformFormat() : pixel_format_;
}

int32_t TVxBitmap::BitCount() const {
    return location_ == locTBitmap && Platform() != nullptr ? FormatBitCount(PlatformFormat())
                                                            : bit_count_;
}

int32_t TVxBitmap::ChannelCount() const {
    return location_ == locTBitmap && Platform() != nullptr ? FormatChannelCount(PlatformFormat())
                                                            : channel_count_;
}

int32_t TVxBitmap::RowLen() const {
    return location_ == locTBitmap && Platform() != nullptr ? Platform()->RowLen() : row_len_;
}

// Brings the cached fields in line with the platform bitmap: unsupported depths are first redrawn
// at 24 bits, then size and format are refreshed, and the alpha companion is reallocated when
// either changed. An indexed colour table is copied into palette_ in blue, green, red order,
// unless the bitmap and its ColorVersion match the last copy. Other locations are left alone.
void TVxBitmap::SyncWithPlatform() {
    platform::PlatformBitmap* bitmap = Platform();
    if (location_ != locTBitmap || bitmap == nullptr) {
        return;
    }
    NormaliseDepth(*bitmap);
    const TVxPixelFormat format = PlatformFormat();
    if (bitmap->Width() != width_ || bitmap->Height() != height_ || format != pixel_format_) {
        width_ = bitmap->Width();
        height_ = bitmap->Height();
        pixel_format_ = format;
        bit_count_ = FormatBitCount(format);
        channel_count_ = FormatChannelCount(format);
        if (alpha_) {
            alpha_->Allocate(width_, height_, pf8g);
        }
    }
    row_len_ = bitmap->RowLen();
    if (format == pf8p) {
        palette_count_ = 256;
        if (palette_ && palette_key_ == bitmap && palette_version_ == bitmap->ColorVersion()) {
            return;
        }
        EnsurePalette();
        palette_key_ = bitmap;
        palette_version_ = bitmap->ColorVersion();
        for (int i = 0; i < 256; ++i) {
            const platform::ColorEntry c = bitmap->Color(i);
            (*palette_)[static_cast<size_t>(i) * 3] = c.blue;
            (*palette_)[static_cast<size_t>(i) * 3 + 1] = c.green;
            (*palette_)[static_cast<size_t>(i) * 3 + 2] = c.red;
        }
    } else {
        palette_count_ = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Pixels

uint8_t* TVxBitmap::Scanline(int32_t row) {
    // Returns one stored row, or nullptr when out of range or without storage. In memory, rows are
    // stored bottom-up: with height 3, row 0 lies 2 * row_len_ past data_. A temp file holds one
    // row at a time: each call releases the previous row, writing it back if it was fetched with
    // bit 2, and fetches the new one with the current AccessMode, so an earlier pointer must not
    // be used after the next call.
    if (location_ == locTBitmap) {
        SyncWithPlatform();
        platform::PlatformBitmap* bitmap = Platform();
        return bitmap != nullptr ? bitmap->Scanline(row) : nullptr;
    }
    if (row < 0 || row >= height_ || row_len_ <= 0) {
        return nullptr;
    }
    if (location_ == locInMemory) {
        return data_ == nullptr ? nullptr
                                : data_ + static_cast<int64_t>(row_len_) * (height_ - row - 1);
    }
    if (!file_buffer_->IsOpen()) {
        return nullptr;
    }
    ReleaseFetchedRow();
    fetched_row_ =
        file_buffer_->FetchRow(AccessMode(), row_len_, static_cast<int64_t>(row) * row_len_);
    return fetched_row_;
}

// Platform-backed images report 256 entries for an indexed table and 0 otherwise, read live rather
// than from palette_count_.
int32_t TVxBitmap::PaletteCount() const {
    if (location_ == locTBitmap && Platform() != nullptr) {
        return PlatformFormat() == pf8p ? 256 : 0;
    }
    return palette_count_;
}

// An index outside the palette leaves color unchanged; a platform bitmap's entry comes from its
// colour table, any other from palette_.
void TVxBitmap::PaletteColor(int32_t index, Bgr24& color) const {
    if (index < 0 || index >= PaletteCount()) {
        return;
    }
    if (location_ == locTBitmap && Platform() != nullptr) {
        const platform::ColorEntry c = Platform()->Color(index);
        color = {c.blue, c.green, c.red};
        return;
    }
    if (palette_) {
        const size_t at = static_cast<size_t>(index) * 3;
        color = {(*palette_)[at], (*palette_)[at + 1], (*palette_)[at + 2]};
    }
}

// Writes the entry to palette_ and, for a platform bitmap, to its colour table too, so both copies
// agree; out-of-range indices are ignored.
void TVxBitmap::SetPaletteColor(int32_t index, Bgr24 color) {
    if (index < 0 || index >= PaletteCount()) {
        return;
    }
    EnsurePalette();
    const size_t at = static_cast<size_t>(index) * 3;
    (*palette_)[at] = color.b;
    (*palette_)[at + 1] = color.g;
    (*palette_)[at + 2] = color.r;
    if (location_ == locTBitmap && Platform() != nullptr) {
        Platform()->SetColor(index, {color.r, color.g, color.b});
    }
}

// Pushes palette_ into the platform colour table, as many entries as both hold; the table takes
// red, green, blue while palette_ stores blue, green, red.
void TVxBitmap::PaletteToPlatform() {
    platform::PlatformBitmap* bitmap = Platform();
    if (location_ != locTBitmap || bitmap == nullptr || !palette_ || palette_count_ < 1) {
        return;
    }
    const int count = std::min(palette_count_, bitmap->ColorCount());
    for (int i = 0; i < count; ++i) {
        const size_t at = static_cast<size_t>(i) * 3;
        bitmap->SetColor(i, {(*palette_)[at + 2], (*palette_)[at + 1], (*palette_)[at]});
    }
}

// Points at bytes bytes for pixel-unit x in row y and refuses anything that would pass the end of
// the row. The row test catches a pixel size wider than the stored one: at width 10 in pf8g
// (12-byte rows), 3 bytes at x = 5 need bytes 15 to 17 and fail. The pointer comes from Scanline,
// so for a file-backed image it lasts only until the next row fetch.
bool TVxBitmap::ByteOffset(int32_t x, int32_t y, int bytes, uint8_t*& pointer) {
    if (x < 0 || y < 0 || y >= Height() || x >= Width()) {
        return false;
    }
    const int64_t offset = static_cast<int64_t>(x) * bytes;
    if (offset + bytes > RowLen()) {
        return false;
    }
    uint8_t* row = Scanline(y);
    if (row == nullptr) {
        return false;
    }
    pointer = row + offset;
    return true;
}

// pf1g packs 8 pixels per byte, most significant bit first: x = 10 reads bit 5 of byte 1. Other
// formats return the first byte of the pixel, and failures read as 0.
uint8_t TVxBitmap::GetPixel8(int32_t x, int32_t y) {
    uint8_t* p = nullptr;
    if (PixelFormat() == pf1g) {
        if (x < 0 || x >= Width() || !ByteOffset(x / 8, y, 1, p)) {
            return 0;
        }
        return static_cast<uint8_t>((*p >> (7 - (x & 7))) & 1);
    }
    return ByteOffset(x, y, 1, p) ? *p : 0;
}

// In pf1g any non-zero value sets the bit. alpha_full_ is only cleared here, never set: a value
// other than 255 clears it, while 255 leaves it as it was.
void TVxBitmap::SetPixel8(int32_t x, int32_t y, uint8_t value) {
    uint8_t* p = nullptr;
    if (PixelFormat() == pf1g) {
        if (x < 0 || x >= Width() || !ByteOffset(x / 8, y, 1, p)) {
            return;
        }
        const auto mask = static_cast<uint8_t>(0x80 >> (x & 7));
        *p = static_cast<uint8_t>(value != 0 ? *p | mask : *p & ~mask);
    } else if (ByteOffset(x, y, 1, p)) {
        *p = value;
    } else {
        return;
    }
    if (value != 255) {
        alpha_full_ = false;
    }
}

// Two bytes, low byte first.
uint16_t TVxBitmap::GetPixel16(int32_t x, int32_t y) {
    uint8_t* p = nullptr;
    return ByteOffset(x, y, 2, p) ? static_cast<uint16_t>(p[0] | (p[1] << 8)) : 0;
}

void TVxBitmap::SetPixel16(int32_t x, int32_t y, uint16_t value) {
    uint8_t* p = nullptr;
    if (!ByteOffset(x, y, 2, p)) {
        return;
    }
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    if (value != 65535) {
        alpha_full_ = false;
    }
}

// memcpy reads the float bytewise, so the pixel needs no float alignment.
float TVxBitmap::GetPixelFloat(int32_t x, int32_t y) {
    uint8_t* p = nullptr;
    float value = 0;
    if (ByteOffset(x, y, 4, p)) {
        std::memcpy(&value, p, 4);
    }
    return value;
}

void TVxBitmap::SetPixelFloat(int32_t x, int32_t y, float value) {
    uint8_t* p = nullptr;
    if (!ByteOffset(x, y, 4, p)) {
        return;
    }
    std::memcpy(p, &value, 4);
    if (value < 1.0f) {
        alpha_full_ = false;
    }
}

uint32_t TVxBitmap::GetPixel32(int32_t x, int32_t y) {
    uint8_t* p = nullptr;
    if (!ByteOffset(x, y, 4, p)) {
        return 0;
    }
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Stores the four bytes low byte first and leaves alpha_full_ as it is.
void TVxBitmap::SetPixel32(int32_t x, int32_t y, uint32_t value) {
    uint8_t* p = nullptr;
    if (ByteOffset(x, y, 4, p)) {
        for (int i = 0; i < 4; ++i) {
            p[i] = static_cast<uint8_t>(value >> (8 * i));
        }
    }
}

// 24-bit pixels are stored blue, green, red.
Bgr24 TVxBitmap::GetPixelRGB(int32_t x, int32_t y) {
    uint8_t* p = nullptr;
    return ByteOffset(x, y, 3, p) ? Bgr24{p[0], p[1], p[2]} : Bgr24{};
}

void TVxBitmap::SetPixelRGB(int32_t x, int32_t y, Bgr24 value) {
    uint8_t* p = nullptr;
    if (ByteOffset(x, y, 3, p)) {
        p[0] = value.b;
        p[1] = value.g;
        p[2] = value.r;
    }
}

// 48-bit pixels are stored red, green, blue, each channel low byte first, the reverse channel
// order of 24-bit pixels.
Rgb48 TVxBitmap::GetPixelRGB48(int32_t x, int32_t y) {
    uint8_t* p = nullptr;
    if (!ByteOffset(x, y, 6, p)) {
        return {};
    }
    return {static_cast<uint16_t>(p[0] | (p[1] << 8)), static_cast<uint16_t>(p[2] | (p[3] << 8)),
            static_cast<uint16_t>(p[4] | (p[5] << 8))};
}

void TVxBitmap::SetPixelRGB48(int32_t x, int32_t y, Rgb48 value) {
    uint8_t* p = nullptr;
    if (!ByteOffset(x, y, 6, p)) {
        return;
    }
    const uint16_t v[3] = {value.r, value.g, value.b};
    for (int i = 0; i < 3; ++i) {
        p[2 * i] = static_cast<uint8_t>(v[i]);
        p[2 * i + 1] = static_cast<uint8_t>(v[i] >> 8);
    }
    if (value.r != 65535 || value.g != 65535 || value.b != 65535) {
        alpha_full_ = false;
    }
}

// Fill writes one prepared row into every row.
namespace {

// Writes pattern into every row with AccessMode 2, so file-backed rows are not read before being
// overwritten but are written back on release, then restores the caller's mode. The last row stays
// fetched with its write flag, so it is written back whenever it is released.
void FillRows(TVxBitmap& bitmap, const std::vector<uint8_t>& pattern) {
    const uint8_t mode = bitmap.AccessMode();
    bitmap.SetAccessMode(2);
    const int32_t height = bitmap.Height();
    for (int32_t y = 0; y < height; ++y) {
        if (uint8_t* row = bitmap.Scanline(y); row != nullptr) {
            std::memcpy(row, pattern.data(), pattern.size());
        }
    }
    bitmap.SetAccessMode(mode);
}

// Builds one row from an N-byte pixel repeated width times, stopping where a whole pixel no longer
// fits, and leaves the padding 0: row_len 32, width 10 and N 3 give 30 pattern bytes and 2 zeros.
template <size_t N>
std::vector<uint8_t> Repeat(int32_t row_len, int32_t width, const uint8_t (&pixel)[N]) {
    std::vector<uint8_t> row(static_cast<size_t>(row_len), 0);
    for (size_t x = 0; x < static_cast<size_t>(width) && (x + 1) * N <= row.size(); ++x) {
        std::memcpy(row.data() + x * N, pixel, N);
    }
    return row;
}

}  // namespace

// Fills every pixel from an integer. Any non-zero value sets all bits of a pf1g image, padding
// included; 8- and 16-bit formats take the low 8 or 16 bits; pf32f gets the value as a float, so
// 255u becomes 255.0f; other formats take min(value, 255) as a grey colour.
void TVxBitmap::Fill(uint32_t value) {
    if (IsEmpty()) {
        return;
    }
    const TVxPixelFormat format = PixelFormat();
    const int32_t row_len = RowLen();
    const int32_t width = Width();
    switch (format) {
        case pf1g:
            FillRows(*this,
                     std::vector<uint8_t>(static_cast<size_t>(row_len), value != 0 ? 0xFF : 0x00));
            alpha_full_ = value != 0;
            return;
        case pf8p:
        case pf8g: {
            const uint8_t pixel[1] = {static_cast<uint8_t>(value)};
            FillRows(*this, Repeat(row_len, width, pixel));
            alpha_full_ = pixel[0] == 255;
            return;
        }
        case pf16g: {
            const uint8_t pixel[2] = {static_cast<uint8_t>(value),
                                      static_cast<uint8_t>(value >> 8)};
            FillRows(*this, Repeat(row_len, width, pixel));
            alpha_full_ = static_cast<uint16_t>(value) == 65535;
            return;
        }
        case pf32f:
            Fill(static_cast<float>(value));
            return;
        default: {
            const auto v = static_cast<uint8_t>(std::min<uint32_t>(value, 255));
            Fill(Bgr24{v, v, v});
            return;
        }
    }
}

// Formats other than pf32f get the value converted by rules::TruncScaled with 255.0, clamped to
// 0..255 and filled as an integer; pf32f stores the float bytewise.
void TVxBitmap::Fill(float value) {
    if (IsEmpty()) {
        return;
    }
    if (PixelFormat() != pf32f) {
        const int64_t v = rules::TruncScaled(value, 255.0);
        Fill(static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 255)));
        return;
    }
    uint8_t pixel[4];
    std::memcpy(pixel, &value, 4);
    FillRows(*this, Repeat(RowLen(), Width(), pixel));
    alpha_full_ = value >= 1.0f;
}

// Converts the colour to the stored form of each format through the rules conversions: grey for
// 1-, 8-, 16-bit and float images, with pf1g thresholding the 8-bit grey at 128; BGR bytes for
// pf24RGB; 16-bit channels for pfRGB48; CMYK or Lab bytes for those formats. Formats without a
// case leave both pixels and alpha_full_ untouched.
void TVxBitmap::Fill(Bgr24 color) {
    if (IsEmpty()) {
        return;
    }
    const int32_t row_len = RowLen();
    const int32_t width = Width();
    const uint8_t grey = rules::Grey8(color.r, color.g, color.b);
    switch (PixelFormat()) {
        case pf1g:
            FillRows(*this,
                     std::vector<uint8_t>(static_cast<size_t>(row_len), grey >= 128 ? 0xFF : 0));
            break;
        case pf8p:
        case pf8g: {
            const uint8_t pixel[1] = {grey};
            FillRows(*this, Repeat(row_len, width, pixel));
            break;
        }
        case pf16g: {
            const uint16_t v = rules::Grey16(color.r, color.g, color.b);
            const uint8_t pixel[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
            FillRows(*this, Repeat(row_len, width, pixel));
            break;
        }
        case pf32f: {
            const float v = rules::GreyFloat(color.r, color.g, color.b);
            uint8_t pixel[4];
            std::memcpy(pixel, &v, 4);
            FillRows(*this, Repeat(row_len, width, pixel));
            break;
        }
        case pf24RGB: {
            const uint8_t pixel[3] = {color.b, color.g, color.r};
            FillRows(*this, Repeat(row_len, width, pixel));
            break;
        }
        case pfRGB48: {
            // Multiplying by 257 spreads 0..255 over the whole 16-bit range exactly: 0 stays 0,
            // 128 becomes 32896 and 255 becomes 65535.
            const uint16_t r = color.r * 257;
            const uint16_t g = color.g * 257;
            const uint16_t b = color.b * 257;
            const uint8_t pixel[6] = {static_cast<uint8_t>(r), static_cast<uint8_t>(r >> 8),
                                      static_cast<uint8_t>(g), static_cast<uint8_t>(g >> 8),
                                      static_cast<uint8_t>(b), static_cast<uint8_t>(b >> 8)};
            FillRows(*this, Repeat(row_len, width, pixel));
            break;
        }
        case pfCMYK: {
            const rules::Cmyk c = rules::RgbToCmyk(color.r, color.g, color.b);
            const uint8_t pixel[4] = {c.c0, c.c1, c.c2, c.c3};
            FillRows(*this, Repeat(row_len, width, pixel));
            break;
        }
        case pfCIELab: {
            const rules::Lab lab = rules::RgbToLab(color.r, color.g, color.b);
            const uint8_t pixel[3] = {lab.l, static_cast<uint8_t>(lab.a),
                                      static_cast<uint8_t>(lab.b)};
            FillRows(*this, Repeat(row_len, width, pixel));
            break;
        }
        default:
            return;
    }
    // alpha_full_ is true only for white.
    alpha_full_ = color.r == 255 && color.g == 255 && color.b == 255;
}

// ---------------------------------------------------------------------------------------------
// Moving and copying

void TVxBitmap::MoveTo(TVxBitmap& other) {
    // Frees other's image, then hands it all storage, the palette, the alpha companion and the
    // geometry, leaving this image empty with a fresh file buffer. location_ is copied but kept
    // here, so this image still knows where its next storage goes, and needs_allocation_ makes the
    // next Allocate rebuild. Both platform caches are cleared because the bitmap behind Platform()
    // changed on each side. memory_limit_ is not moved.
    if (&other == this) {
        return;
    }
    other.FreeImage(true);
    other.file_buffer_ = std::move(file_buffer_);
    file_buffer_ = std::make_unique<TVxFileBuffer>();
    other.fetched_row_ = std::exchange(fetched_row_, nullptr);
    other.palette_ = std::move(palette_);
    other.palette_count_ = std::exchange(palette_count_, 0);
    other.alpha_ = std::move(alpha_);
    other.is_alpha_ = is_alpha_;
    other.data_ = std::exchange(data_, nullptr);
    other.block_ = std::move(block_);
    other.owned_platform_ = std::move(owned_platform_);
    other.attached_platform_ = std::exchange(attached_platform_, nullptr);
    other.ForgetPlatformCache();
    ForgetPlatformCache();
    other.width_ = std::exchange(width_, 0);
    other.height_ = std::exchange(height_, 0);
    other.bit_count_ = std::exchange(bit_count_, 0);
    other.channel_count_ = std::exchange(channel_count_, 0);
    other.row_len_ = std::exchange(row_len_, 0);
    other.pixel_format_ = std::exchange(pixel_format_, pfNoFormat);
    other.location_ = location_;
    other.alpha_full_ = std::exchange(alpha_full_, false);
    other.bilevel_method_ = bilevel_method_;
    other.needs_allocation_ = needs_allocation_;
    needs_allocation_ = true;
}

// Copies what both images share: the smaller height and the shorter row length. Two file-backed
// images with equal row lengths are copied file to file; otherwise rows go one by one through
// Scanline, and the last destination row is released at the end so it reaches the file.
void TVxBitmap::CopyRows(TVxBitmap& source) {
    CopyModes modes(source, *this);
    const int32_t rows = std::min(Height(), source.Height());
    const int64_t bytes = std::min(RowLen(), source.RowLen());
    if (location_ == locTempFile && source.location_ == locTempFile &&
        RowLen() == source.RowLen()) {
        // Clearing fetched_row_ on both sides keeps it from pointing at a row the buffer's
        // ReleaseAll is about to free.
        ReleaseFetchedRow();
        source.ReleaseFetchedRow();
        source.file_buffer_->CopyTo(*file_buffer_, bytes * rows, 0);
        return;
    }
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* from = source.Scanline(y);
        uint8_t* to = Scanline(y);
        if (from != nullptr && to != nullptr && bytes > 0) {
            std::memcpy(to, from, static_cast<size_t>(bytes));
        }
    }
    ReleaseFetchedRow();
}

// Copies as many entries as this image's own PaletteCount, so a destination without a palette
// copies none, and source indices past its own palette read as zero. The result is pushed to the
// platform table.
void TVxBitmap::CopyPalette(const TVxBitmap& source) {
    const int32_t count = PaletteCount();
    if (count <= 0) {
        return;
    }
    EnsurePalette();
    for (int32_t i = 0; i < count; ++i) {
        Bgr24 color{};
        source.PaletteColor(i, color);
        const size_t at = static_cast<size_t>(i) * 3;
        (*palette_)[at] = color.b;
        (*palette_)[at + 1] = color.g;
        (*palette_)[at + 2] = color.r;
    }
    palette_count_ = count;
    PaletteToPlatform();
}

// Full copy from another TVxBitmap, including its alpha companion and bilevel method; other base
// types and self-assignment are ignored.
void TVxBitmap::Assign(TVxBaseBitmap& source) {
    if (auto* bitmap = dynamic_cast<TVxBitmap*>(&source); bitmap != nullptr && bitmap != this) {
        AssignBitmap(*bitmap, true);
    }
}

// Pixel and palette copy only: this image's alpha companion and bilevel method stay, and an empty
// source changes nothing.
void TVxBitmap::CopyFrom(TVxBitmap& source) {
    if (&source == this || source.IsEmpty()) {
        return;
    }
    AssignBitmap(source, false);
}

// Rebuilds this image to the source's size and format at this image's own location, then copies
// rows and palette; full decides whether the alpha companion and bilevel method follow. A
// platform-backed destination ignores an empty source and takes a 16-bit source through an 8-bit
// grey copy.
void TVxBitmap::AssignBitmap(TVxBitmap& source, bool full) {
    // The source is synced first so its cached width, height and palette match its platform bitmap
    // before they are read.
    source.SyncWithPlatform();
    needs_allocation_ = true;
    if (location_ == locTBitmap) {
        if (source.IsEmpty()) {
            return;
        }
        if (source.PixelFormat() == pf16g) {
            // A platform bitmap keeps 8-bit grey: convert instead of copying 16-bit rows into it.
            TVxBitmap grey;
            grey.SetMemoryLimit(memory_limit_);
            grey.AssignBitmap(source, full);
            grey.ConvertTo(pf8g);
            AssignBitmap(grey, full);
            if (full) {
                alpha_full_ = source.alpha_full_;
            }
            return;
        }
    }
    Reallocate(source.Width(), source.Height(), source.PixelFormat(), full);
    // Reallocate cleared the flag; setting it again makes the next Allocate rebuild storage even
    // when size and format match.
    needs_allocation_ = true;
    alpha_full_ = full ? source.alpha_full_ : false;
    if (!IsEmpty()) {
        CopyRows(source);
    }
    // An alpha plane never has a companion of its own, so only ordinary images copy or drop one.
    if (full && !is_alpha_) {
        if (source.alpha_) {
            AlphaChannel()->AssignBitmap(*source.alpha_, true);
        } else {
            RemoveAlphaChannel();
        }
    }
    CopyPalette(source);
    if (full) {
        bilevel_method_ = source.bilevel_method_;
    }
}

// Rebuilds the image at a new location: everything moves into a temporary, storage is made at the
// new place, and rows, palette and alpha companion come back. Platform storage is checked before
// anything moves, and 16-bit grey is converted to 8-bit for it.
void TVxBitmap::SetLocation(TVxLocation location) {
    if (location == location_) {
        return;
    }
    if (location == locTBitmap && !IsEmpty() && !PlatformAllows(PixelFormat())) {
        RaiseNotAllowed(PixelFormat());
    }
    needs_allocation_ = true;
    TVxBitmap old;
    // The temporary gets this image's limit because MoveTo does not carry memory_limit_ over.
    old.memory_limit_ = memory_limit_;
    MoveTo(old);
    if (location == locTBitmap && old.PixelFormat() == pf16g) {
        old.ConvertTo(pf8g);
    }
    location_ = location;
    Allocate(old.Width(), old.Height(), old.PixelFormat());
    if (!IsEmpty()) {
        CopyRows(old);
    }
    CopyPalette(old);
    is_alpha_ = old.is_alpha_;
    alpha_ = std::move(old.alpha_);
    alpha_full_ = old.alpha_full_;
}

void TVxBitmap::SetWidth(int32_t width) { ResizeTo(width, Height()); }

void TVxBitmap::SetHeight(int32_t height) { ResizeTo(Width(), height); }

// Resizes while keeping the rows and row bytes both sizes share; the alpha companion is resized
// first. A platform bitmap is resized in place, and an image with no format or size yet only
// records the new numbers. Otherwise the image is rebuilt through a temporary, and alpha_full_
// ends false.
void TVxBitmap::ResizeTo(int32_t width, int32_t height) {
    if (width == Width() && height == Height()) {
        return;
    }
    if (alpha_) {
        alpha_->ResizeTo(width, height);
    }
    if (location_ == locTBitmap && Platform() != nullptr) {
        if (!Platform()->SetSize(width, height)) {
            ClearGeometry();
        }
        SyncWithPlatform();
        return;
    }
    // With no storage to keep, only the numbers change; the next Allocate sees an empty image and
    // builds storage.
    if (pixel_format_ == pfNoFormat || width_ <= 0 || height_ <= 0) {
        width_ = width;
        height_ = height;
        return;
    }
    TVxBitmap old;
    MoveTo(old);
    Allocate(width, height, old.pixel_format_);
    if (!IsEmpty()) {
        CopyRows(old);
    }
    // Unlike a bare row copy this keeps the colours of an indexed image.
    CopyPalette(old);
    alpha_ = std::move(old.alpha_);
    is_alpha_ = old.is_alpha_;
    alpha_full_ = false;
}

// Copies a platform bitmap in. A platform-backed image takes it whole and syncs. Otherwise the
// depth picks the format: monochrome 1-bit stays pf1g; coloured 1-bit, 4-bit and 8-bit become pf8p
// with one index per byte; 15-, 16-, 24- and 32-bit become pf24RGB. Other depths leave the image
// unchanged, and indexed results also take the source palette.
void TVxBitmap::ImportTBitmap(const platform::PlatformBitmap& source) {
    if (location_ == locTBitmap) {
        if (attached_platform_ == nullptr && !owned_platform_) {
            owned_platform_ = std::make_unique<platform::PlatformBitmap>();
        }
        // Assigning the bitmap to itself is skipped.
        if (Platform() != &source) {
            Platform()->Assign(source);
        }
        SyncWithPlatform();
        alpha_full_ = false;
        return;
    }
    const int bits = source.BitCount();
    TVxPixelFormat format = pfNoFormat;
    switch (bits) {
        case 1:
            format = source.Monochrome() ? pf1g : pf8p;
            break;
        case 4:
        case 8:
            format = pf8p;
            break;
        case 15:
        case 16:
        case 24:
        case 32:
            format = pf24RGB;
            break;
        default:
            return;
    }
    needs_allocation_ = true;
    Allocate(source.Width(), source.Height(), format);
    alpha_full_ = false;
    if (IsEmpty()) {
        return;
    }
    if (format == pf8p) {
        // SetPaletteColor ignores indices at or past 256, so only entries this image can hold are
        // taken.
        for (int i = 0; i < source.ColorCount(); ++i) {
            const platform::ColorEntry c = source.Color(i);
            SetPaletteColor(i, {c.blue, c.green, c.red});
        }
    }
    const uint8_t mode = AccessMode();
    // Mode 2 writes destination rows back without reading them first.
    SetAccessMode(2);
    const int32_t width = Width();
    const int32_t height = Height();
    const int64_t bytes = std::min(RowLen(), source.RowLen());
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = source.Scanline(y);
        uint8_t* d = Scanline(y);
        if (s == nullptr || d == nullptr) {
            continue;
        }
        switch (bits) {
            case 1:
                if (format == pf1g) {
                    std::memcpy(d, s, static_cast<size_t>(bytes));
                } else {
                    for (int32_t x = 0; x < width; ++x) {
                        // One bit per pixel, most significant first, becomes index 0 or 1: x = 10
                        // reads bit 5 of byte 1.
                        d[x] = (s[x >> 3] >> (7 - (x & 7))) & 1;
                    }
                }
                break;
            case 4:
                for (int32_t x = 0; x < width; ++x) {
                    // Two pixels per byte, high nibble first: x = 3 takes the low nibble of byte
                    // 1.
                    d[x] = (x & 1) == 0 ? s[x >> 1] >> 4 : s[x >> 1] & 15;
                }
                break;
            case 8:
            case 24:
                std::memcpy(d, s, static_cast<size_t>(bytes));
                break;
            case 15:
            case 16:
                for (int32_t x = 0; x < width; ++x) {
                    // 15- and 16-bit pixels are decoded by the platform, one PixelColor call each.
                    const platform::ColorEntry c = source.PixelColor(x, y);
                    d[3 * x] = c.blue;
                    d[3 * x + 1] = c.green;
                    d[3 * x + 2] = c.red;
                }
                break;
            default:
                // Only 32-bit sources reach here; the fourth byte of each pixel is dropped.
                for (int32_t x = 0; x < width; ++x) {
                    std::memcpy(d + 3 * x, s + 4 * x, 3);
                }
                break;
        }
    }
    ReleaseFetchedRow();
    SetAccessMode(mode);
}

// Makes the image use a caller's platform bitmap, which is only forgotten later, never deleted
// here. With free_first the whole image, alpha companion included, is freed first, and a null
// bitmap then leaves it empty.
void TVxBitmap::AttachTBitmap(platform::PlatformBitmap* bitmap, bool free_first) {
    if (free_first) {
        FreeImage(true);
    }
    if (bitmap == nullptr) {
        return;
    }
    // The old storage goes; the palette and alpha companion stay as they were.
    fetched_row_ = nullptr;
    file_buffer_->Close();
    block_.reset();
    data_ = nullptr;
    // The owned bitmap is kept when it is the one being attached; resetting it would free the
    // bitmap just attached.
    if (owned_platform_.get() != bitmap) {
        owned_platform_.reset();
    }
    attached_platform_ = bitmap;
    ForgetPlatformCache();
    location_ = locTBitmap;
    SyncWithPlatform();
}

// Only 1-, 8- and 24-bit DIBs are copied, as pf1g, pf8g and pf24RGB; other depths leave the image
// unchanged. Rows go up to the shorter row length, and the last destination row is released so it
// reaches a file.
void TVxBitmap::CopyFromDibBitmap(TVxDibbitmap& source) {
    const int32_t bits = source.BitCount();
    const TVxPixelFormat format = bits == 1    ? pf1g
                                  : bits == 8  ? pf8g
                                  : bits == 24 ? pf24RGB
                                               : pfNoFormat;
    if (format == pfNoFormat) {
        return;
    }
    Allocate(source.Width(), source.Height(), format);
    if (IsEmpty()) {
        return;
    }
    CopyModes modes(source, *this);
    const int32_t rows = std::min(Height(), source.Height());
    const int64_t bytes = std::min(RowLen(), source.RowLen());
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* s = source.Scanline(y);
        uint8_t* d = Scanline(y);
        if (s != nullptr && d != nullptr) {
            std::memcpy(d, s, static_cast<size_t>(bytes));
        }
    }
    ReleaseFetchedRow();
}

// Copies a width x height rectangle between two images, clipped to both. A negative destination
// offset moves the source start by the same amount and shrinks the size: destination_x = -3,
// source_x = 5 and width 10 give dx 0, sx 8 and w 7 before the edge limits. Equal formats copy
// bytewise, pf1g to pf1g bit by bit, pf1g to pf24RGB as 0 or 255 triples; any other pair copies
// nothing.
void TVxBitmap::CopyRectTo(TVxBitmap& destination, int32_t source_x, int32_t source_y,
                           int32_t destination_x, int32_t destination_y, int32_t width,
                           int32_t height) {
    if (IsEmpty() || destination.IsEmpty()) {
        return;
    }
    const int64_t sw = Width();
    const int64_t sh = Height();
    const int64_t dw = destination.Width();
    const int64_t dh = destination.Height();
    const int64_t dx = std::clamp<int64_t>(destination_x, 0, dw - 1);
    const int64_t dy = std::clamp<int64_t>(destination_y, 0, dh - 1);
    const int64_t sx = std::clamp<int64_t>(
        int64_t{source_x} + (destination_x < 0 ? -int64_t{destination_x} : 0), 0, sw - 1);
    const int64_t sy = std::clamp<int64_t>(
        int64_t{source_y} + (destination_y < 0 ? -int64_t{destination_y} : 0), 0, sh - 1);
    int64_t w = int64_t{width} + (destination_x < 0 ? destination_x : 0);
    int64_t h = int64_t{height} + (destination_y < 0 ? destination_y : 0);
    w = std::min({w, sw - sx, dw - dx});
    h = std::min({h, sh - sy, dh - dy});
    if (w <= 0 || h <= 0) {
        return;
    }
    const TVxPixelFormat sf = PixelFormat();
    const TVxPixelFormat df = destination.PixelFormat();
    int bytes_per_pixel = 0;
    const bool bits = sf == pf1g && df == pf1g;
    const bool expand = sf == pf1g && df == pf24RGB;
    if (!bits && !expand) {
        if (sf != df) {
            return;
        }
        bytes_per_pixel = FormatBitCount(sf) / 8;
    }
    // The source row is copied out first: with a file-backed image, fetching the destination row
    // may release the source row (when both are the same bitmap).
    std::vector<uint8_t> row(static_cast<size_t>(RowLen()));
    const uint8_t source_mode = AccessMode();
    // Source rows are fetched with mode 1, read but never written back.
    SetAccessMode(1);
    for (int64_t i = 0; i < h; ++i) {
        const uint8_t* s = Scanline(static_cast<int32_t>(sy + i));
        if (s == nullptr) {
            continue;
        }
        std::memcpy(row.data(), s, row.size());
        // The destination fetch uses the caller's mode, which matters when destination is this
        // image and reads its AccessMode; mode 1 is then restored for the next source row.
        SetAccessMode(source_mode);
        uint8_t* d = destination.Scanline(static_cast<int32_t>(dy + i));
        SetAccessMode(1);
        if (d == nullptr) {
            continue;
        }
        if (bits) {
            for (int64_t x = 0; x < w; ++x) {
                const int64_t from = sx + x;
                const int64_t to = dx + x;
                const int bit = (row[static_cast<size_t>(from >> 3)] >> (7 - (from & 7))) & 1;
                const auto mask = static_cast<uint8_t>(0x80 >> (to & 7));
                d[to >> 3] = static_cast<uint8_t>(bit ? d[to >> 3] | mask : d[to >> 3] & ~mask);
            }
        } else if (expand) {
            for (int64_t x = 0; x < w; ++x) {
                const int64_t from = sx + x;
                const uint8_t v =
                    ((row[static_cast<size_t>(from >> 3)] >> (7 - (from & 7))) & 1) ? 255 : 0;
                std::memset(d + (dx + x) * 3, v, 3);
            }
        } else {
            std::memcpy(d + dx * bytes_per_pixel, row.data() + sx * bytes_per_pixel,
                        static_cast<size_t>(w * bytes_per_pixel));
        }
    }
    SetAccessMode(source_mode);
    // Releasing the destination's last row sends it to its file; the last source row was fetched
    // read-only and needs no write.
    destination.ReleaseFetchedRow();
}

// ---------------------------------------------------------------------------------------------
// Alpha companion and platform bitmap

TVxBitmap* TVxBitmap::AlphaChannel() {
    // Returns the alpha companion, creating it on first use at the image's size and memory limit,
    // filled with 255 and never platform-backed. An alpha plane has none and gets nullptr.
    if (is_alpha_) {
        return nullptr;
    }
    if (!alpha_) {
        auto alpha = std::make_unique<TVxBitmap>();
        alpha->is_alpha_ = true;
        alpha->memory_limit_ = memory_limit_;
        alpha->location_ = location_ == locTBitmap ? locInMemory : location_;
        alpha->Allocate(Width(), Height(), pf8g);
        alpha->Fill(255u);
        alpha_ = std::move(alpha);
    }
    return alpha_.get();
}

void TVxBitmap::RemoveAlphaChannel() {
    if (!is_alpha_) {
        alpha_.reset();
    }
}

// Goes through AlphaChannel, so reading alpha creates the companion when missing; an alpha plane
// reads 0 everywhere.
uint8_t TVxBitmap::GetAlpha(int32_t x, int32_t y) {
    TVxBitmap* alpha = AlphaChannel();
    return alpha != nullptr ? alpha->GetPixel8(x, y) : 0;
}

// A value other than 255 clears alpha_full_ on this image as well as on the companion.
void TVxBitmap::SetAlpha(int32_t x, int32_t y, uint8_t value) {
    TVxBitmap* alpha = AlphaChannel();
    if (alpha == nullptr) {
        return;
    }
    alpha->SetPixel8(x, y, value);
    if (value != 255) {
        alpha_full_ = false;
    }
}

// Moves the image into a platform bitmap if it is not there already, which can be refused for
// formats PlatformAllows rejects. An empty owned bitmap is made when none exists, so a reference
// can always be returned.
platform::PlatformBitmap& TVxBitmap::GetPlatformBitmap() {
    if (location_ != locTBitmap) {
        SetLocation(locTBitmap);
    }
    if (Platform() == nullptr) {
        owned_platform_ = std::make_unique<platform::PlatformBitmap>();
    }
    SyncWithPlatform();
    return *Platform();
}

}  // namespace vx
