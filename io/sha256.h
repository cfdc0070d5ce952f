#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace vx {

// SHA-256 (FIPS 180-4) over bytes given in pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(std::span<const uint8_t> bytes);
    // The digest of everything given so far; the object starts afresh afterwards.
    std::array<uint8_t, 32> Digest();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Bytes as lower-case hexadecimal.
std::string HexText(std::span<const uint8_t> bytes);

}  // namespace vx
