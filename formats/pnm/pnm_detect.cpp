#include "formats/pnm/pnm_detect.h"

#include <cctype>
#include <charconv>
#include <string>
#include <vector>

#include "io/byte_order.h"

namespace vx {
namespace {

// Splits PNM header text into tokens, dropping "#" comments up to the end of their line.
class PnmTokens {
public:
    explicit PnmTokens(TStream& stream) : stream_(stream) {}

    // The next token, or empty when the stream ends or the token budget is spent.
    std::string Next() {
        constexpr int kMaxTokens = 501;
        constexpr size_t kMaxTokenLength = 64;
        while (tokens_read_ < kMaxTokens) {
            int c = Get();
            while (c >= 0 && std::isspace(c)) {
                c = Get();
            }
            if (c < 0) {
                return {};
            }
            ++tokens_read_;
            if (c == '#') {
                while (c >= 0 && c != '\n' && c != '\r') {
                    c = Get();
                }
                continue;
            }
            std::string token;
            while (c >= 0 && !std::isspace(c) && c != '#' && token.size() < kMaxTokenLength) {
                token.push_back(static_cast<char>(c));
                c = Get();
            }
            if (c == '#') {
                --pos_;  // the comment starts the next token
            }
            return token;
        }
        return {};
    }

private:
    int Get() {
        if (pos_ >= buffer_.size()) {
            buffer_ = ReadUpTo(stream_, 512);
            pos_ = 0;
            if (buffer_.empty()) {
                return -1;
            }
        }
        return buffer_[pos_++];
    }

    TStream& stream_;
    std::vector<uint8_t> buffer_;
    size_t pos_ = 0;
    int tokens_read_ = 0;
};

int ParsePositive(const std::string& token) {
    int value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    return error == std::errc() && end == token.data() + token.size() ? value : 0;
}

}  // namespace

bool IsPnmStream(TStream& stream) {
    const ScopedStreamPosition keep(stream);
    PnmTokens tokens(stream);
    const std::string magic = tokens.Next();
    if (magic == "P7") {
        // PAM: keyword lines, each keyword followed by its value, up to ENDHDR. (An older "P7 332"
        // thumbnail has no ENDHDR and is no PAM.)
        int width = 0;
        int height = 0;
        for (std::string token = tokens.Next(); !token.empty(); token = tokens.Next()) {
            if (token == "ENDHDR") {
                return width > 0 && height > 0;
            }
            if (token == "WIDTH") {
                width = ParsePositive(tokens.Next());
            } else if (token == "HEIGHT") {
                height = ParsePositive(tokens.Next());
            }
        }
        return false;
    }
    if (magic.size() != 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '6') {
        return false;
    }
    const int width = ParsePositive(tokens.Next());
    const int height = ParsePositive(tokens.Next());
    if (magic[1] != '1' && magic[1] != '4' && tokens.Next().empty()) {
        return false;
    }
    return width > 0 && height > 0;
}

}  // namespace vx
