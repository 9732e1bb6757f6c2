#include "base/Texts.h"

namespace velmor {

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
