// SHA-256 on POSIX systems: OpenSSL's digest, as the panel emulator uses.
#include "platform/Sha256.h"

#include <openssl/evp.h>

namespace velmor {

std::string Sha256Hex(const std::uint8_t* data, std::size_t count) {
    static const std::uint8_t kNothing = 0;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data ? data : &kNothing, count, digest, &length, EVP_sha256(), nullptr) != 1) return {};
    static const char* digits = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

}  // namespace velmor
