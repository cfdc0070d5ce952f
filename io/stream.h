#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vx {

// A file that cannot be opened for reading: "Cannot open file "name". reason".
class EVxFileOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file that cannot be created: "Cannot create file "name". reason".
class EVxFileCreateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A read or write that the stream could not complete (ReadBuffer / WriteBuffer).
class EVxStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class SeekOrigin { kBegin, kCurrent, kEnd };

// A seekable byte stream. Read and Write move as many bytes as they can and return the count;
// ReadBuffer and WriteBuffer insist on the whole count and raise EVxStreamError otherwise.
class TStream {
public:
    virtual ~TStream() = default;
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    virtual size_t Read(std::span<uint8_t> buffer) = 0;
    virtual size_t Write(std::span<const uint8_t> buffer) = 0;
    // Returns the new position; a position before the start is clamped to 0.
    virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
    virtual int64_t Size() const = 0;

    int64_t Position() { return Seek(0, SeekOrigin::kCurrent); }
    void SetPosition(int64_t position) { Seek(position, SeekOrigin::kBegin); }
    // Bytes between the position and the end (0 when the position is past the end).
    int64_t Remaining();

    void ReadBuffer(std::span<uint8_t> buffer);
    void WriteBuffer(std::span<const uint8_t> buffer);
    void WriteString(std::string_view text);
    // Copies count bytes from source's position into this stream; returns the count copied.
    int64_t CopyFrom(TStream& source, int64_t count);
};

enum class FileMode { kOpenRead, kOpenReadWrite, kCreate };

inline constexpr size_t kFileStreamBuffer = 256 * 1024;

// A stream over a file. kCreate creates or truncates the file for reading and writing. Reads and
// writes go through a buffer of kFileStreamBuffer bytes. A file opened with kOpenRead is taken
// not to change while it is open: its size is read once.
class TFileStream final : public TStream {
public:
    TFileStream(const std::string& file_name, FileMode mode);
    ~TFileStream() override;

    size_t Read(std::span<uint8_t> buffer) override;
    size_t Write(std::span<const uint8_t> buffer) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Size() const override;

    const std::string& FileName() const { return file_name_; }
    // Sets the file's length; the position is left where it was.
    bool SetSize(int64_t size);
    // Pushes buffered writes to the operating system; false on a write error.
    bool Flush();
    // The system's error number of the first write or flush that failed; 0 when none did.
    int WriteError() const { return write_error_; }

private:
    std::string file_name_;
    std::FILE* file_ = nullptr;
    std::unique_ptr<char[]> buffer_;  // the stdio buffer: large, so that small reads stay cheap
    int64_t fixed_size_ = -1;         // the size of a file opened for reading only; else -1
    int64_t position_ = 0;            // kept here: asking the library costs a system call
    mutable int write_error_ = 0;     // Size() flushes, and a flush may be what fails
};

// The text of a failed write: "Stream write error", followed by the system's reason when
// `error_number` is not 0 ("Stream write error: No space left on device").
std::string StreamWriteErrorText(int error_number);

// A growable in-memory stream that owns its bytes.
class TMemoryStream final : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    explicit TMemoryStream(std::span<const uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}

    size_t Read(std::span<uint8_t> buffer) override;
    size_t Write(std::span<const uint8_t> buffer) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }

    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    std::vector<uint8_t>& Bytes() { return bytes_; }
    void Clear();

private:
    std::vector<uint8_t> bytes_;
    size_t position_ = 0;
};

// A read-only stream over memory the caller keeps alive.
class TBorrowedStream final : public TStream {
public:
    explicit TBorrowedStream(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    size_t Read(std::span<uint8_t> buffer) override;
    size_t Write(std::span<const uint8_t>) override { return 0; }
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }

private:
    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
};

}  // namespace vx
