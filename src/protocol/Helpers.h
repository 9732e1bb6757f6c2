#pragma once
#include <cstdint>
#include <string>

#include "platform/Window.h"

namespace velmor {

struct Context;

constexpr std::size_t kMaxText = 255;
// Texts are short strings: longer ones are cut, never overflow.
inline std::string Cut255(std::string s) {
    if (s.size() > kMaxText) s.resize(kMaxText);
    return s;
}

bool AskBox(Context& ctx, const std::string& text, BoxType type, bool okOnly);
// Stop-aware pumped wait; at most 55 ms counted per round, sleeps between
// rounds in short OS waits.
void WaitMs(Context& ctx, std::uint16_t ms);

std::string HexText(std::uint32_t value, int digits);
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

// Copies into / out of the firmware image buffer. Offsets outside the buffer
// are clipped: nothing is written or read past its end.
void ImageStore(Context& ctx, std::uint32_t offset, const std::uint8_t* src, std::uint16_t count);
void ImageFetch(Context& ctx, std::uint32_t offset, std::uint8_t* dst, std::uint16_t count);

}  // namespace velmor
