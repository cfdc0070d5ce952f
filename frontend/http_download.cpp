/*
 * Downloads an HTTP or HTTPS address into a memory stream with libcurl. SplitHttpAddress takes a
 * name apart into an HttpAddress; HttpDownload rebuilds the URL from it, configures one easy
 * handle and runs the transfer. OnBody, installed as curl's write callback, receives each block
 * through a Transfer record holding the options, the target stream, the handle and the running
 * count. It stops the transfer by returning a short count and records why in the Transfer flags,
 * which HttpDownload reads after the perform to tell an abort from a failure.
 */
#include "frontend/http_download.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

namespace vx {
namespace {

// The size check comes first so that std::equal never reads past the end of the text.
bool StartsWithNoCase(const std::string& text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// Lets the handle be released on every return path of HttpDownload.
struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// Shared between HttpDownload and the callback during one perform; `received` counts bytes already
// written to the stream.
struct Transfer {
    const HttpDownloadOptions* options = nullptr;
    TMemoryStream* body = nullptr;
    CURL* curl = nullptr;
    int64_t received = 0;
    bool too_large = false;
    bool cancelled = false;
};

// curl hands over size * count bytes; returning any other number ends the transfer with a write
// error, so each early return first sets a flag naming the reason.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (t.options->cancelled && t.options->cancelled()) {
        t.cancelled = true;
        return 0;  // a short count makes the transfer stop
    }
    // curl reports -1 when the server gave no length, which leaves only the running total to
    // check.
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // Checking the announced length as well stops an oversized body at its first block instead of
    // after max_bytes have arrived.
    if (t.received + static_cast<int64_t>(bytes) > t.options->max_bytes ||
        length > t.options->max_bytes) {
        t.too_large = true;
        return 0;
    }
    t.body->WriteBuffer({reinterpret_cast<const uint8_t*>(data), bytes});
    t.received += static_cast<int64_t>(bytes);
    // Percent is received * 100 / length, for example 50000 of 200000 gives 25, capped at 100 when
    // more arrives than announced.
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
    // What follows the scheme: host, optional port, then the path.
    const std::string rest = name.substr(rest_at);
    const size_t slash = rest.find('/');
    // A name with no "/" after the host is refused, so a bare host gives false.
    if (slash == std::string::npos) {
        return false;
    }
    address.host = rest.substr(0, slash);
    address.path = rest.substr(slash);
    address.port = address.secure ? 443 : 80;
    // The colon part is always removed from the host, but the port changes only if the whole text
    // is a number from 1 to 65535; "99x" or "70000" leave the scheme's default.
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

HttpOutcome HttpDownload(const HttpAddress& address, const HttpDownloadOptions& options,
                         TMemoryStream& body) {
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        return HttpOutcome::kFailed;
    }
    // The port is always written out, even when it is the default.
    const std::string url = std::string(address.secure ? "https://" : "http://") + address.host +
                            ":" + std::to_string(address.port) + address.path;
    Transfer transfer;
    transfer.options = &options;
    transfer.body = &body;
    transfer.curl = curl.get();
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(c, CURLOPT_USERAGENT, options.agent.c_str());
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 65536L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    // An HTTP error status makes the perform fail, which ends as kFailed.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    // Keeps curl from using signals for its timeouts, which matters when it runs off the main
    // thread.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // A server that stops sending ends the transfer instead of hanging the load.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    // curl refuses bodies whose announced size exceeds the cap, reported as
    // CURLE_FILESIZE_EXCEEDED and mapped to kAborted below.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Requests bypass caches: ask intermediaries not to answer from theirs either.
    struct curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    if (options.proxy.empty()) {
        // An empty proxy string makes curl connect directly, ignoring any proxy set in the
        // environment.
        curl_easy_setopt(c, CURLOPT_PROXY, "");
    } else {
        curl_easy_setopt(c, CURLOPT_PROXY, options.proxy.c_str());
        curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, options.proxy_user.c_str());
        curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, options.proxy_password.c_str());
    }
    const CURLcode code = curl_easy_perform(c);
    // The header list must outlive the perform, so it is freed only now.
    curl_slist_free_all(headers);
    // The flags are checked before the code because a stop from the callback surfaces as a write
    // error, which would otherwise read as kFailed.
    if (transfer.cancelled || transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        return HttpOutcome::kAborted;
    }
    return code == CURLE_OK ? HttpOutcome::kComplete : HttpOutcome::kFailed;
}

}  // namespace vx
