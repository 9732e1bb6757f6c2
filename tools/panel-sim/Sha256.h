#pragma once
// SHA-256 fingerprints of the panel's memory in the report (OpenSSL).
#include <cstddef>
#include <cstdint>
#include <string>

namespace panelsim {

// Lower-case hex digest of the bytes.
std::string Sha256Hex(const std::uint8_t* data, std::size_t count);

}  // namespace panelsim
