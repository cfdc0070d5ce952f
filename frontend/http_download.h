#pragma once

#include <cstdint>
#include <functional>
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
    // Called with the percentage received when the server gives the length.
    std::function<void(int percent)> progress;
    // Checked between blocks; the download stops when it becomes true.
    std::function<bool()> cancelled;
};

enum class HttpOutcome {
    kComplete,  // the whole body is in the stream
    kFailed,    // could not connect, request or read, or the server answered with an error
    kAborted,   // cancelled, or the body exceeds max_bytes
};

// GETs the address with HTTP/1.1 into `body`, without any cache, in blocks of up to 65536 bytes.
HttpOutcome HttpDownload(const HttpAddress& address, const HttpDownloadOptions& options,
                         TMemoryStream& body);

}  // namespace vx
