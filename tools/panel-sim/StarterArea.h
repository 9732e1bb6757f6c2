#pragma once
// The Starter area of the panel's flash (0x70000-0x7FFFF) and the values the
// panel computes over its memory: block check values, the Starter check sum,
// the check value of a Starter image, the settings page sums.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace panelsim {

constexpr std::uint32_t kFlashSize = 0x80000;
constexpr std::uint32_t kSectorSize = 0x10000;
constexpr std::uint32_t kMainAreaSize = 0x60000;     // sectors 0-5
constexpr std::uint32_t kStarterBase = 0x70000;      // sector 7
constexpr std::uint32_t kStarterCodeSize = 0x2000;   // what a Starter occupies
constexpr std::uint32_t kStarterImageSize = 0x2100;  // an image as the tool carries it
constexpr std::uint32_t kRegOffset = 0x10;
constexpr std::uint32_t kLanguageOffset = 0x1FF9;
constexpr std::uint32_t kDigitsOffset = 0x1FFA;
constexpr std::uint32_t kSumOffset = 0x1FFC;

using Reg = std::array<std::uint8_t, 12>;

struct BlockCheck {
    std::uint16_t s = 0;
    std::uint8_t x = 0;
    std::uint8_t y = 0;
    bool operator==(const BlockCheck&) const = default;
};
// S from 0xB094 plus each byte, X from 0x7A xor each byte, Y from 0x3E:
// t = Y + b, Y = t with its nibbles swapped.
BlockCheck ComputeBlockCheck(const std::uint8_t* data, std::size_t count);

// The Starter check sum over a 64 KiB area: seeded 2000; every byte except
// offsets 0x10-0x1B (REG) and 0x1FFC-0x1FFF (the stored sum) is added and
// the sum rotated left by one bit.
std::uint32_t StarterSum(const std::uint8_t* area);

// Check value of a Starter image: 0x3ABC + the bytes 0x0000-0x1FFF.
std::uint16_t ImageCheckValue(const std::uint8_t* image);

// True when `image` (0x2100 bytes) looks like a Starter image the tool
// carries: a REG record of the right form at 0x10, its check value at 0x2000
// and 0xFF filling after it.
bool LooksLikeStarterImage(const std::uint8_t* image);

// A REG record "REG" + mask + 0xAA; the mask from 16 hex digits (m0 first).
bool RegFromMaskText(const std::string& hex16, Reg& out);
Reg DefaultReg();  // mask FF FF FF FF FF FF FF FF
bool RegValid(const Reg& r);
std::string HexBytes(const std::uint8_t* data, std::size_t count);  // "52454701..."

// "5.2" -> 0x52, "0" -> 0, "0x52" -> 0x52. False for anything else.
bool ParseStarterVersion(const std::string& text, std::uint8_t& out);
std::string StarterVersionText(std::uint8_t v);  // 0x52 -> "5.2"

// What a synthetic Starter puts into the 64 KiB area: code and texts (an
// opaque pattern derived from version and language), the REG record, the
// language code, the version digits and a matching check sum; 0xFF from
// 0x2000 on.
struct StarterSpec {
    std::uint8_t version = 0x52;
    std::uint8_t language = 0x0F;
    Reg reg = DefaultReg();
    // The two digit characters at 0x1FFA-0x1FFB; 0 takes them from version.
    char digit1 = 0, digit2 = 0;
    bool badSum = false;  // store a check sum that does not match
};
void BuildStarterArea(const StarterSpec& spec, std::uint8_t* area);

}  // namespace panelsim
