/*
 * Implements byte streams over a stdio file, over an owned growable vector and over borrowed
 * read-only memory. Each stream keeps its own position, and every Seek computes its target through
 * ClampedTarget. The base class builds whole-count reads and writes, string writes and chunked
 * copying on the virtual Read, Write, Seek and Size. TFileStream keeps the first failed write or
 * flush in write_error_, and its constructor raises an open or create error that carries the
 * system's reason.
 */
#include "io/stream.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vx {
namespace {

// The target is base plus offset, with base 0, the position or the size by origin; a sum above
// INT64_MAX is held there and a negative one is raised to 0, so (-100, kCurrent) at 11 gives 0 and
// (5, kEnd) on 11 bytes gives 16, past the end.
int64_t ClampedTarget(int64_t offset, SeekOrigin origin, int64_t position, int64_t size) {
    int64_t base = origin == SeekOrigin::kBegin     ? 0
                   : origin == SeekOrigin::kCurrent ? position
                                                    : size;
    if (offset > 0 && base > INT64_MAX - offset) {
        return INT64_MAX;
    }
    return std::max<int64_t>(0, base + offset);
}

// Reads from bytes held in memory at `position`, advancing it.
size_t ReadFromMemory(std::span<const uint8_t> bytes, size_t& position, std::span<uint8_t> buffer) {
    // An empty buffer returns before memcpy sees its possibly null data, and a position at or
    // beyond the end, which Seek allows, reads nothing.
    if (buffer.empty() || position >= bytes.size()) {
        return 0;
    }
    const size_t count = std::min(buffer.size(), bytes.size() - position);
    std::memcpy(buffer.data(), bytes.data() + position, count);
    position += count;
    return count;
}

}  // namespace

int64_t TStream::Remaining() { return std::max<int64_t>(0, Size() - Position()); }

void TStream::ReadBuffer(std::span<uint8_t> buffer) {
    if (Read(buffer) != buffer.size()) {
        throw EVxStreamError("Stream read error");
    }
}

std::string StreamWriteErrorText(int error_number) {
    std::string text = "Stream write error";
    if (error_number != 0) {
        text += ": ";
        text += std::strerror(error_number);
    }
    // With a file size limit on the process, that limit is the likelier cause than the file
    // system's largest file.
    rlimit limit{};
    if (error_number == EFBIG && getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
        limit.rlim_cur != RLIM_INFINITY) {
        text += " (file too large for the limit set on this process)";
    }
    return text;
}

void TStream::WriteBuffer(std::span<const uint8_t> buffer) {
    // errno is cleared first so that a short write that sets no errno gives the bare text instead
    // of an earlier reason.
    errno = 0;
    if (Write(buffer) != buffer.size()) {
        throw EVxStreamError(StreamWriteErrorText(errno));
    }
}

void TStream::WriteString(std::string_view text) {
    WriteBuffer({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    // The buffer is at most 1 MiB and no bigger than count; a count of 0 allocates nothing and the
    // loop never runs.
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)));
    int64_t copied = 0;
    while (copied < count) {
        const auto want = static_cast<size_t>(std::min<int64_t>(count - copied, chunk.size()));
        const size_t got = source.Read({chunk.data(), want});
        if (got == 0) {
            break;
        }
        WriteBuffer({chunk.data(), got});
        copied += static_cast<int64_t>(got);
    }
    return copied;
}

TFileStream::TFileStream(const std::string& file_name, FileMode mode) : file_name_(file_name) {
    // "e": close-on-exec, so that no program started later inherits the file.
    const char* how = mode == FileMode::kOpenRead        ? "rbe"
                      : mode == FileMode::kOpenReadWrite ? "r+be"
                                                         : "w+be";
    file_ = std::fopen(file_name.c_str(), how);
    // A directory opens for reading but holds no bytes: it is refused like a file that is missing.
    struct stat info {};
    if (file_ != nullptr && fstat(fileno(file_), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file_);
        file_ = nullptr;
        errno = EISDIR;
    }
    if (file_ == nullptr) {
        const std::string reason = std::strerror(errno);
        if (mode == FileMode::kCreate) {
            throw EVxFileCreateError("Cannot create file \"" + file_name + "\". " + reason);
        }
        throw EVxFileOpenError("Cannot open file \"" + file_name + "\". " + reason);
    }
    buffer_ = std::make_unique<char[]>(kFileStreamBuffer);
    // setvbuf must come before any other operation on the stream; buffer_ is destroyed only after
    // the destructor body has closed the file, so the buffer outlives its use.
    std::setvbuf(file_, buffer_.get(), _IOFBF, kFileStreamBuffer);
    // Only regular files opened read-only get a fixed size; anything else is measured by seeking
    // each time Size is called.
    if (mode == FileMode::kOpenRead && S_ISREG(info.st_mode)) {
        fixed_size_ = static_cast<int64_t>(info.st_size);
    }
}

TFileStream::~TFileStream() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

size_t TFileStream::Read(std::span<uint8_t> buffer) {
    const size_t got = buffer.empty() ? 0 : std::fread(buffer.data(), 1, buffer.size(), file_);
    position_ += static_cast<int64_t>(got);
    return got;
}

size_t TFileStream::Write(std::span<const uint8_t> buffer) {
    if (buffer.empty()) {
        return 0;
    }
    errno = 0;
    const size_t written = std::fwrite(buffer.data(), 1, buffer.size(), file_);
    if (written != buffer.size()) {
        if (write_error_ == 0) {
            // Only the first failure is kept, and EIO is used when the library left errno at 0.
            write_error_ = errno != 0 ? errno : EIO;
        }
        position_ = ftello(file_);  // how much of a failed write counts is the library's call
    } else {
        position_ += static_cast<int64_t>(written);
    }
    return written;
}

int64_t TFileStream::Seek(int64_t offset, SeekOrigin origin) {
    if (origin == SeekOrigin::kCurrent && offset == 0) {
        return position_;
    }
    const int64_t target = ClampedTarget(offset, origin, position_, Size());
    fseeko(file_, target, SEEK_SET);
    // The position is read back rather than set to target, so after a failed seek position_ still
    // matches the file.
    position_ = ftello(file_);
    return position_;
}

int64_t TFileStream::Size() const {
    if (fixed_size_ >= 0) {
        return fixed_size_;
    }
    errno = 0;
    // Buffered writes are flushed first so the measured end includes them; a failed flush is
    // recorded like a failed write.
    if (std::fflush(file_) != 0 && write_error_ == 0) {
        write_error_ = errno != 0 ? errno : EIO;
    }
    const off_t here = ftello(file_);
    fseeko(file_, 0, SEEK_END);
    const off_t size = ftello(file_);
    fseeko(file_, here, SEEK_SET);
    return size;
}

bool TFileStream::SetSize(int64_t size) {
    return std::fflush(file_) == 0 && ftruncate(fileno(file_), size) == 0;
}

bool TFileStream::Flush() {
    errno = 0;
    const bool flushed = std::fflush(file_) == 0;
    if (!flushed && write_error_ == 0) {
        write_error_ = errno != 0 ? errno : EIO;
    }
    // ferror reports an error flagged on the file at any earlier point, which the result of this
    // flush alone can miss.
    if (std::ferror(file_) != 0 && write_error_ == 0) {
        write_error_ = EIO;
    }
    return flushed && std::ferror(file_) == 0;
}

size_t TMemoryStream::Read(std::span<uint8_t> buffer) {
    return ReadFromMemory(bytes_, position_, buffer);
}

size_t TMemoryStream::Write(std::span<const uint8_t> buffer) {
    if (buffer.empty()) {
        return 0;
    }
    // Writing past the end grows the vector and zero-fills the gap: at position 4 of an empty
    // stream, "ab" leaves 6 bytes, the first 4 of them zero.
    if (position_ + buffer.size() > bytes_.size()) {
        bytes_.resize(position_ + buffer.size());
    }
    std::memcpy(bytes_.data() + position_, buffer.data(), buffer.size());
    position_ += buffer.size();
    return buffer.size();
}

int64_t TMemoryStream::Seek(int64_t offset, SeekOrigin origin) {
    position_ =
        static_cast<size_t>(ClampedTarget(offset, origin, static_cast<int64_t>(position_), Size()));
    return static_cast<int64_t>(position_);
}

void TMemoryStream::Clear() {
    bytes_.clear();
    position_ = 0;
}

size_t TBorrowedStream::Read(std::span<uint8_t> buffer) {
    return ReadFromMemory(bytes_, position_, buffer);
}

int64_t TBorrowedStream::Seek(int64_t offset, SeekOrigin origin) {
    position_ =
        static_cast<size_t>(ClampedTarget(offset, origin, static_cast<int64_t>(position_), Size()));
    return static_cast<int64_t>(position_);
}

}  // namespace vx
