#include "base/Texts.h"

namespace velmor {

namespace {

// The length of the UTF-8 sequence that begins at s[at]; 1 for a byte that
// begins none (a stray continuation byte, a cut sequence, a byte of another
// encoding).
std::size_t SequenceAt(const std::string& s, std::size_t at) {
    const auto lead = static_cast<unsigned char>(s[at]);
    const std::size_t n = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4                                  ? 4
                                                                                          : 1;
    if (n == 1 || s.size() - at < n) return 1;
    for (std::size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(s[at + k]) & 0xC0) != 0x80) return 1;
    }
    return n;
}

}  // namespace

std::string Cut255(std::string s) {
    if (s.size() <= kMaxText) return s;  // never more characters than bytes
    std::size_t end = 0;
    for (std::size_t letters = 0; letters < kMaxText && end < s.size(); ++letters) end += SequenceAt(s, end);
    s.resize(end);
    return s;
}

std::string HexText(std::uint32_t value, int digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (int i = digits - 1; i >= 0; --i) {
        const int shift = 4 * i;
        s += shift >= 32 ? '0' : kDigits[(value >> shift) & 0xF];
    }
    return s;
}

std::string DecText(long long value, std::uint16_t width) {
    std::string s = std::to_string(value);
    if (s.size() < width) s.insert(0, width - s.size(), ' ');
    return s;
}

bool BitSet(long long value, int bit) {
    if (bit < 0 || bit > 31) return false;
    return ((static_cast<unsigned long long>(value) >> bit) & 1u) != 0;
}

}  // namespace velmor
