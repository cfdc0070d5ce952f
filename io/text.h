#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace vx {

// `text` with its ASCII capitals made small: extensions, option values, URL schemes.
inline std::string AsciiLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A name fetched over HTTP rather than opened as a file: "http://" or "https://", in any case.
inline bool IsHttpName(std::string_view name) {
    const std::string head = AsciiLower(std::string(name.substr(0, 8)));
    return head.starts_with("http://") || head.starts_with("https://");
}

}  // namespace vx
