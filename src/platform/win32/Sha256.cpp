// SHA-256 on Windows: the system's hash provider (CNG, bcrypt.dll).
#include "platform/Sha256.h"

#include <windows.h>
#include <bcrypt.h>

namespace velmor {

namespace {

// The provider and hash handles closed however the computation ends.
struct Provider {
    BCRYPT_ALG_HANDLE h = nullptr;
    ~Provider() {
        if (h) BCryptCloseAlgorithmProvider(h, 0);
    }
};
struct Hash {
    BCRYPT_HASH_HANDLE h = nullptr;
    ~Hash() {
        if (h) BCryptDestroyHash(h);
    }
};

bool Ok(NTSTATUS s) { return s >= 0; }

}  // namespace

std::string Sha256Hex(const std::uint8_t* data, std::size_t count) {
    static const std::uint8_t kNothing = 0;
    if (data == nullptr) data = &kNothing;
    Provider alg;
    Hash hash;
    if (!Ok(BCryptOpenAlgorithmProvider(&alg.h, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !Ok(BCryptCreateHash(alg.h, &hash.h, nullptr, 0, nullptr, 0, 0)))
        return {};
    // BCryptHashData takes at most 4 GiB - 1 at a time.
    while (count > 0) {
        const ULONG part = count > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<ULONG>(count);
        if (!Ok(BCryptHashData(hash.h, const_cast<PUCHAR>(data), part, 0))) return {};
        data += part;
        count -= part;
    }
    UCHAR digest[32];
    if (!Ok(BCryptFinishHash(hash.h, digest, sizeof digest, 0))) return {};
    static const char* digits = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * sizeof digest);
    for (UCHAR b : digest) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

}  // namespace velmor
