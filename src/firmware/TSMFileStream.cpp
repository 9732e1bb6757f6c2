/*
 * Descrambles a firmware file while it is read, keeping two cyclic key positions in step with the
 * file position. Read advances them and SetPosition recomputes them.
 */
#include "firmware/TSMFileStream.h"

#include "firmware/ScrambleTables.h"

namespace velmor {

TSMFileStream::TSMFileStream(const std::string& fileName, std::uint16_t mode)
    : FileStream(fileName, mode) {}

std::int32_t TSMFileStream::Read(void* buffer, std::int32_t count) {
    if (count <= 0) return 0;
    const std::int32_t n = ReadRaw(buffer, count);
    auto* p = static_cast<std::uint8_t*>(buffer);
    unsigned a = posA_, b = posB_;
    for (std::int32_t i = 0; i < n; ++i) {
        // The order matters, and the subtraction wraps within 8 bits: a substituted 0x10 with key
        // A 0x20 and key B 0x0F gives 0xF0, then 0xFF.
        std::uint8_t v = scramble::kSubstitution[p[i]];
        v = static_cast<std::uint8_t>(v - scramble::KeyA(a));
        v = static_cast<std::uint8_t>(v ^ scramble::KeyB(b));
        p[i] = v;
        if (++a == scramble::kKeyALength) a = 0;
        if (++b == scramble::kKeyBLength) b = 0;
    }
    posA_ = static_cast<std::uint16_t>(a);
    posB_ = static_cast<std::uint16_t>(b);
    return n;
}

std::int32_t TSMFileStream::Write(const void* buffer, std::int32_t count) {
    return FileStream::Write(buffer, count);
}

std::int64_t TSMFileStream::SetPosition(std::int32_t offset) {
    const std::int64_t pos = Seek(offset, Origin::Beginning);
    if (pos < 0) return pos;
    // Positions before the start offset wrap like positions after it.
    const std::int64_t rel = pos - startOffset_;
    // The % operator keeps the sign of v, so m is added: -1 with length 29 gives 28.
    const auto mod = [](std::int64_t v, std::int64_t m) { return ((v % m) + m) % m; };
    posA_ = static_cast<std::uint16_t>(mod(rel, scramble::kKeyALength));
    posB_ = static_cast<std::uint16_t>(mod(rel, scramble::kKeyBLength));
    return pos;
}

}  // namespace velmor
