#include "frontend/http_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <memory>
#include <string>
#include <vector>

#include "platform/system.h"

namespace vx {
namespace {

bool StartsWithNoCase(const std::string& text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct Transfer {
    const HttpDownloadOptions* options = nullptr;
    TStream* body = nullptr;
    CURL* curl = nullptr;
    int64_t received = 0;
    bool too_large = false;
    bool cancelled = false;
    bool web_page = false;
    std::string write_failure;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (t.options->cancelled && t.options->cancelled()) {
        t.cancelled = true;
        return 0;  // a short count makes the transfer stop
    }
    // A web page is refused at its first bytes rather than downloaded whole.
    const char* content_type = nullptr;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_TYPE, &content_type);
    if (content_type != nullptr && StartsWithNoCase(content_type, "text/html")) {
        t.web_page = true;
        return 0;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (t.received + static_cast<int64_t>(bytes) > t.options->max_bytes ||
        length > t.options->max_bytes) {
        t.too_large = true;
        return 0;
    }
    try {
        t.body->WriteBuffer({reinterpret_cast<const uint8_t*>(data), bytes});
    } catch (const EVxStreamError& e) {  // no exception may pass through the library's frames
        t.write_failure = e.what();
        return 0;
    }
    t.received += static_cast<int64_t>(bytes);
    if (length > 0 && t.options->progress) {
        t.options->progress(static_cast<int>(std::min<int64_t>(t.received * 100 / length, 100)));
    }
    return bytes;
}

}  // namespace

bool SplitHttpAddress(const std::string& name, HttpAddress& address) {
    size_t rest_at = 0;
    if (StartsWithNoCase(name, "http://")) {
        rest_at = 7;
        address.secure = false;
    } else if (StartsWithNoCase(name, "https://")) {
        rest_at = 8;
        address.secure = true;
    } else {
        return false;
    }
    const std::string rest = name.substr(rest_at);
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) {
        return false;
    }
    address.host = rest.substr(0, slash);
    address.path = rest.substr(slash);
    address.port = address.secure ? 443 : 80;
    if (const size_t colon = address.host.find(':'); colon != std::string::npos) {
        const std::string port_text = address.host.substr(colon + 1);
        address.host.resize(colon);
        int port = 0;
        const auto [end, error] =
            std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        if (error == std::errc() && end == port_text.data() + port_text.size() && port > 0 &&
            port < 65536) {
            address.port = port;
        }
    }
    return true;
}

HttpBody::HttpBody(int64_t memory_bytes) : memory_bytes_(memory_bytes) {}

HttpBody::~HttpBody() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

size_t HttpBody::Read(std::span<uint8_t> buffer) {
    if (fd_ < 0) {
        return memory_.Read(buffer);
    }
    size_t total = 0;
    while (total < buffer.size() && position_ < size_) {
        const ssize_t got =
            pread(fd_, buffer.data() + total, buffer.size() - total, static_cast<off_t>(position_));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        total += static_cast<size_t>(got);
        position_ += got;
    }
    return total;
}

size_t HttpBody::Write(std::span<const uint8_t> buffer) {
    if (fd_ < 0 && memory_.Size() + static_cast<int64_t>(buffer.size()) <= memory_bytes_) {
        return memory_.Write(buffer);
    }
    if (fd_ < 0) {
        std::string name = platform::TempDirectory() + "vellumex-http-XXXXXX";
        const int fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) {
            throw EVxStreamError(StreamWriteErrorText(errno));
        }
        unlink(name.c_str());
        fd_ = fd;
        position_ = memory_.Position();
        const std::vector<uint8_t> held = std::move(memory_.Bytes());
        memory_.Clear();
        size_ = 0;
        const int64_t keep = position_;
        position_ = 0;
        Write(held);
        position_ = keep;
    }
    const uint8_t* data = buffer.data();
    size_t left = buffer.size();
    while (left > 0) {
        const ssize_t done = pwrite(fd_, data, left, static_cast<off_t>(position_));
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            throw EVxStreamError(StreamWriteErrorText(done < 0 ? errno : ENOSPC));
        }
        data += done;
        left -= static_cast<size_t>(done);
        position_ += done;
        size_ = std::max(size_, position_);
    }
    return buffer.size();
}

int64_t HttpBody::Seek(int64_t offset, SeekOrigin origin) {
    if (fd_ < 0) {
        return memory_.Seek(offset, origin);
    }
    const int64_t base = origin == SeekOrigin::kBegin     ? 0
                         : origin == SeekOrigin::kCurrent ? position_
                                                          : size_;
    position_ = std::max<int64_t>(0, base + offset);
    return position_;
}

int64_t HttpBody::Size() const { return fd_ < 0 ? memory_.Size() : size_; }

HttpOutcome HttpDownload(const HttpAddress& address, const HttpDownloadOptions& options,
                         TStream& body, std::string* message) {
    std::string why;
    const auto finish = [&](HttpOutcome outcome) {
        if (message != nullptr) {
            *message = why;
        }
        return outcome;
    };
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        why = "the download could not be started";
        return finish(HttpOutcome::kFailed);
    }
    const std::string url = std::string(address.secure ? "https://" : "http://") + address.host +
                            ":" + std::to_string(address.port) + address.path;
    Transfer transfer;
    transfer.options = &options;
    transfer.body = &body;
    transfer.curl = curl.get();
    CURL* c = curl.get();
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(c, CURLOPT_USERAGENT, options.agent.c_str());
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 65536L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // A few redirects, and an https address is never followed to plain http.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, address.secure ? "https" : "http,https");
    // A server that stops sending or trickles ends the transfer instead of hanging the load.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options.min_bytes_per_second));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed_seconds));
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(options.total_seconds));
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Requests bypass caches: ask intermediaries not to answer from theirs either.
    struct curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    if (options.proxy.empty()) {
        curl_easy_setopt(c, CURLOPT_PROXY, "");
    } else {
        curl_easy_setopt(c, CURLOPT_PROXY, options.proxy.c_str());
        curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, options.proxy_user.c_str());
        curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, options.proxy_password.c_str());
    }
    const CURLcode code = curl_easy_perform(c);
    curl_slist_free_all(headers);
    if (transfer.cancelled) {
        why = "the download was cancelled";
        return finish(HttpOutcome::kAborted);
    }
    if (transfer.web_page) {
        why = "the server answered with a web page, not an image";
        return finish(HttpOutcome::kAborted);
    }
    if (!transfer.write_failure.empty()) {
        why = transfer.write_failure;
        return finish(HttpOutcome::kFailed);
    }
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        why = "the answer is larger than " + std::to_string(options.max_bytes) + " bytes";
        return finish(HttpOutcome::kAborted);
    }
    if (code != CURLE_OK) {
        switch (code) {
            case CURLE_OPERATION_TIMEDOUT:
                why = "the server sent too slowly or took too long (" +
                      std::string(error_text[0] != 0 ? error_text : curl_easy_strerror(code)) + ")";
                break;
            case CURLE_TOO_MANY_REDIRECTS:
                why = "more than " + std::to_string(options.max_redirects) + " redirects";
                break;
            case CURLE_UNSUPPORTED_PROTOCOL:
                why = address.secure
                          ? "redirected from https to a plain http address; not followed"
                          : std::string(error_text[0] != 0 ? error_text : curl_easy_strerror(code));
                break;
            default:
                why = error_text[0] != 0 ? error_text : curl_easy_strerror(code);
                break;
        }
        return finish(HttpOutcome::kFailed);
    }
    const char* content_type = nullptr;
    curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &content_type);
    if (content_type != nullptr && StartsWithNoCase(content_type, "text/html")) {
        why = "the server answered with a web page, not an image";
        return finish(HttpOutcome::kAborted);
    }
    return finish(HttpOutcome::kComplete);
}

}  // namespace vx
