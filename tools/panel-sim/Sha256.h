#pragma once
// SHA-256 (FIPS 180-4), for the fingerprints of the panel's memory in the
// report.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace panelsim {

class Sha256 {
public:
    Sha256();
    void Update(const std::uint8_t* data, std::size_t count);
    std::array<std::uint8_t, 32> Final();

private:
    void Block(const std::uint8_t* p);
    std::array<std::uint32_t, 8> h_;
    std::array<std::uint8_t, 64> buf_{};
    std::size_t used_ = 0;
    std::uint64_t bits_ = 0;
};

// Lower-case hex digest of the bytes.
std::string Sha256Hex(const std::uint8_t* data, std::size_t count);

}  // namespace panelsim
