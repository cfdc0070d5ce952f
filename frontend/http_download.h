#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "io/stream.h"

namespace vx {

// An "http://" or "https://" image name taken apart: the host, the port (80, or 443 for https,
// when none or a non-number is given) and the path with its leading "/".
struct HttpAddress {
    bool secure = false;
    std::string host;
    int port = 80;
    std::string path;
};

// Splits a name that starts with "http://" or "https://" (any case). False when there is no "/"
// after the host: such a name names nothing to download.
bool SplitHttpAddress(const std::string& name, HttpAddress& address);

struct HttpDownloadOptions {
    std::string agent = "Mozilla/4.*";
    std::string proxy;  // empty: direct
    std::string proxy_user;
    std::string proxy_password;
    int64_t max_bytes = int64_t{256} << 20;
    // Redirects followed (never from https to http).
    int max_redirects = 5;
    // A download slower than min_bytes_per_second for low_speed_seconds in a row, or not done
    // after total_seconds, is given up (kFailed): a server that trickles cannot hold a run.
    int min_bytes_per_second = 1024;
    int low_speed_seconds = 30;
    int total_seconds = 600;
    // Called with the percentage received when the server gives the length.
    std::function<void(int percent)> progress;
    // Checked between blocks; the download stops when it becomes true.
    std::function<bool()> cancelled;
};

enum class HttpOutcome {
    kComplete,  // the whole body is in the stream
    kFailed,    // could not connect, request or read, too slow or too long, too many redirects,
                // a redirect from https to http, or the server answered with an error
    kAborted,   // cancelled, the body exceeds max_bytes, or the answer is a web page
};

// A download's body: in memory up to `memory_bytes`, then moved to a temporary file that is
// unlinked as soon as it is open (so a large answer costs disk, not memory, and leaves nothing
// behind). A write the file cannot take raises EVxStreamError with the system's reason.
class HttpBody final : public TStream {
public:
    explicit HttpBody(int64_t memory_bytes = int64_t{16} << 20);
    ~HttpBody() override;

    size_t Read(std::span<uint8_t> buffer) override;
    size_t Write(std::span<const uint8_t> buffer) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Size() const override;

    // True once the body moved to its temporary file.
    bool InFile() const { return fd_ >= 0; }

private:
    int64_t memory_bytes_;
    TMemoryStream memory_;
    int fd_ = -1;
    int64_t size_ = 0;
    int64_t position_ = 0;
};

// GETs the address with HTTP/1.1 into `body`, without any cache, in blocks of up to 65536 bytes.
// `message`, when given, receives why a download did not complete (empty when it did).
HttpOutcome HttpDownload(const HttpAddress& address, const HttpDownloadOptions& options,
                         TStream& body, std::string* message = nullptr);

}  // namespace vx
