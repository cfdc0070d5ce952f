/*
 * Computes SHA-256 through nettle, whose context lives in a heap-held State so callers never see
 * nettle's types; Update feeds bytes in any number of pieces and Digest finishes. HexText spells
 * bytes as lower-case hexadecimal.
 */
#include "io/sha256.h"

#include <nettle/sha2.h>

namespace vx {

struct Sha256::State {
    sha256_ctx context;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { sha256_init(&state_->context); }

Sha256::~Sha256() = default;

void Sha256::Update(std::span<const uint8_t> bytes) {
    sha256_update(&state_->context, bytes.size(), bytes.data());
}

std::array<uint8_t, 32> Sha256::Digest() {
    std::array<uint8_t, 32> digest{};
    sha256_digest(&state_->context, digest.size(), digest.data());
    return digest;
}

std::string HexText(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) {
        // High nibble first, so 0xA5 becomes "a5".
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

}  // namespace vx
