#pragma once
// Number-to-text helpers and wrapping arithmetic on fixed-width values.
#include <cstddef>
#include <cstdint>
#include <string>

namespace velmor {

constexpr std::size_t kMaxText = 255;
// Texts are short strings: longer ones are cut after 255 characters, never
// overflow. Texts are UTF-8: a letter is a whole sequence and is never split;
// a byte that begins no valid sequence counts as one character.
std::string Cut255(std::string s);

// The lowest `digits` hexadecimal digits, upper case, leading zeros.
std::string HexText(std::uint32_t value, int digits);
// Decimal, right-aligned in at least `width` characters; never cut.
std::string DecText(long long value, std::uint16_t width);
bool BitSet(long long value, int bit);

inline void AddByte(std::uint8_t& v, std::uint32_t a) { v = static_cast<std::uint8_t>(v + a); }
inline void AddWord(std::uint16_t& v, std::uint32_t a) { v = static_cast<std::uint16_t>(v + a); }
inline void AddLong(std::uint32_t& v, std::uint32_t a) { v = v + a; }
inline void SubByte(std::uint8_t& v, std::uint32_t a) { v = static_cast<std::uint8_t>(v - a); }
inline void SubWord(std::uint16_t& v, std::uint32_t a) { v = static_cast<std::uint16_t>(v - a); }
inline void SubLong(std::uint32_t& v, std::uint32_t a) { v = v - a; }

inline std::uint8_t RotateByte(std::uint8_t b) {
    return static_cast<std::uint8_t>((b << 1) | (b >> 7));
}
inline void RotateLong(std::uint32_t& v) { v = (v << 1) | (v >> 31); }

}  // namespace velmor
