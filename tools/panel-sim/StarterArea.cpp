/*
 * Computes the check values of the Starter and builds or recognises its memory. BuildStarterArea
 * fills a whole sector from a StarterSpec and seals it with StarterSum, while
 * LooksLikeStarterImage judges an image by its REG record, its 16-bit check value and its blank
 * tail. The text helpers turn versions and REG masks into the bytes that these use. The pointer
 * functions check no sizes, so the caller must supply a full sector or image.
 */
#include "StarterArea.h"

#include <cstdio>
#include <cstring>

namespace panelsim {

BlockCheck ComputeBlockCheck(const std::uint8_t* data, std::size_t count) {
    BlockCheck c{0xB094, 0x7A, 0x3E};
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = data[i];
        c.s = static_cast<std::uint16_t>(c.s + b);
        c.x = static_cast<std::uint8_t>(c.x ^ b);
        // The sum and the xor come out the same for any order of the bytes; swapping the halves of
        // y makes the order count. A sum of 0x4E leaves y as 0xE4. With no bytes the start values
        // are returned.
        const std::uint8_t t = static_cast<std::uint8_t>(c.y + b);
        c.y = static_cast<std::uint8_t>((t << 4) | (t >> 4));
    }
    return c;
}

std::uint32_t StarterSum(const std::uint8_t* area) {
    std::uint32_t sum = 2000;
    for (std::uint32_t i = 0; i < kSectorSize; ++i) {
        // Leaving out the REG record lets it change without a new sum, and leaving out the sum's
        // own bytes lets it be stored in the area it covers. Skipped bytes do not rotate the sum
        // either.
        if ((i >= kRegOffset && i < kRegOffset + 12) || (i >= kSumOffset && i < kSumOffset + 4)) continue;
        sum += area[i];
        // Rotated after each byte so that positions count: 2000 and a byte of 1 make 2001, then
        // 4002.
        sum = (sum << 1) | (sum >> 31);
    }
    return sum;
}

std::uint16_t ImageCheckValue(const std::uint8_t* image) {
    std::uint16_t v = 0x3ABC;
    for (std::uint32_t i = 0; i < kStarterCodeSize; ++i) v = static_cast<std::uint16_t>(v + image[i]);
    return v;
}

bool LooksLikeStarterImage(const std::uint8_t* image) {
    Reg r;
    std::memcpy(r.data(), image + kRegOffset, r.size());
    if (!RegValid(r)) return false;
    // The check value is stored low byte first at 0x2000, and everything after it up to the image
    // size must be 0xFF.
    const std::uint16_t stored = static_cast<std::uint16_t>(image[0x2000] | (image[0x2001] << 8));
    if (stored != ImageCheckValue(image)) return false;
    for (std::uint32_t i = 0x2002; i < kStarterImageSize; ++i)
        if (image[i] != 0xFF) return false;
    return true;
}

Reg DefaultReg() {
    Reg r{};
    r[0] = 'R';
    r[1] = 'E';
    r[2] = 'G';
    for (int i = 3; i < 11; ++i) r[i] = 0xFF;
    r[11] = 0xAA;
    return r;
}

// Tests only the frame of the record; the eight bytes between "REG" and 0xAA may have any value.
bool RegValid(const Reg& r) { return r[0] == 'R' && r[1] == 'E' && r[2] == 'G' && r[11] == 0xAA; }

namespace {
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

bool RegFromMaskText(const std::string& hex16, Reg& out) {
    if (hex16.size() != 16) return false;
    Reg r = DefaultReg();
    for (int i = 0; i < 8; ++i) {
        const int hi = HexDigit(hex16[2 * i]);
        const int lo = HexDigit(hex16[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        // The first pair of digits goes to r[3] and the last to r[10], inside the frame from
        // DefaultReg. `out` stays untouched when a digit is bad.
        r[3 + i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    out = r;
    return true;
}

std::string HexBytes(const std::uint8_t* data, std::size_t count) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    s.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

bool ParseStarterVersion(const std::string& text, std::uint8_t& out) {
    if (text == "0") {
        out = 0;
        return true;
    }
    if (text.size() == 3 && text[1] == '.' && text[0] >= '0' && text[0] <= '9' && text[2] >= '0' && text[2] <= '9') {
        // One digit per nibble: "2.3" gives 0x23. The 0x form below also reaches nibbles above 9.
        out = static_cast<std::uint8_t>(((text[0] - '0') << 4) | (text[2] - '0'));
        return true;
    }
    if (text.size() == 4 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        const int hi = HexDigit(text[2]), lo = HexDigit(text[3]);
        if (hi < 0 || lo < 0) return false;
        out = static_cast<std::uint8_t>(hi * 16 + lo);
        return true;
    }
    return false;
}

std::string StarterVersionText(std::uint8_t v) {
    char buf[8];
    // A nibble above 9 prints as the character that follows "9" in ASCII: 0x2A gives "2.:", which
    // ParseStarterVersion does not take back.
    std::snprintf(buf, sizeof buf, "%c.%c", '0' + (v >> 4), '0' + (v & 15));
    return buf;
}

void BuildStarterArea(const StarterSpec& spec, std::uint8_t* area) {
    std::memset(area, 0xFF, kSectorSize);
    // Code and texts: a fixed pattern of the version and language, so two
    // Starters of the same kind are byte for byte the same.
    std::uint32_t x = 0x5EED0000u ^ (static_cast<std::uint32_t>(spec.version) << 8) ^ spec.language;
    for (std::uint32_t i = 0; i < 0x1F00; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        area[i] = static_cast<std::uint8_t>(x >> 11);
    }
    const char* banner = "CORVANT STARTER";
    // Copied without the closing zero, over the pattern written just before.
    std::memcpy(area + 0x40, banner, std::strlen(banner));
    std::memcpy(area + kRegOffset, spec.reg.data(), spec.reg.size());
    area[kLanguageOffset] = spec.language;
    // A digit of 0 in the spec means "derive it from the version": 0x23 gives the characters "2"
    // and "3". Another value is stored as it is, so the digits can differ from the version.
    area[kDigitsOffset] = static_cast<std::uint8_t>(spec.digit1 ? spec.digit1 : '0' + (spec.version >> 4));
    area[kDigitsOffset + 1] = static_cast<std::uint8_t>(spec.digit2 ? spec.digit2 : '0' + (spec.version & 15));
    // The sum has to come after the pattern, banner, language and digits, because it covers them
    // all.
    std::uint32_t sum = StarterSum(area);
    // Flips a single bit, so only the third of the four stored bytes is wrong.
    if (spec.badSum) sum ^= 0x00010000u;
    for (int i = 0; i < 4; ++i) area[kSumOffset + i] = static_cast<std::uint8_t>(sum >> (8 * i));
}

}  // namespace panelsim
