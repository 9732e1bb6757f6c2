#pragma once
// SHA-256 from the system's own cryptography: OpenSSL on POSIX systems
// (platform/posix), CNG (bcrypt.dll) on Windows (platform/win32).
#include <cstddef>
#include <cstdint>
#include <string>

namespace velmor {

// The digest of `count` bytes as 64 lower-case hex digits; empty when the
// system could not compute it.
std::string Sha256Hex(const std::uint8_t* data, std::size_t count);

}  // namespace velmor
