/*
 * Locates, writes and checks the page sums of the two settings memories. SettingsLayout picks the
 * table addresses, and SealPages and CheckPages walk the same pages and both rely on PageSum, so
 * what one seals the other accepts. No function checks the vector's size: it must reach to the end
 * of the sum table.
 */
#include "Settings.h"

#include <algorithm>

namespace panelsim {

SumLayout SettingsLayout(std::uint8_t panelType, int memory) {
    const bool one = memory == 1;
    switch (panelType) {
    case 0:
    case 1:
        return one ? SumLayout{0x2500, 0x5260, 0x52A0} : SumLayout{0x5300, 0x60C0, 0x60E0};
    case 2:
    case 3:
    case 6:
    case 7:
        return one ? SumLayout{0x8000, 0xFE80, 0xFF00} : SumLayout{0x8000, 0xBF40, 0xBF80};
    case 4:
    case 5:
        return one ? SumLayout{0x8000, 0xFE80, 0xFF00} : SumLayout{0x8000, 0xDEE0, 0xDF40};
    default:
        return one ? SumLayout{0x8000, 0xFE80, 0xFF00} : SumLayout{0x8000, 0xE000, 0xE060};
    }
}

std::uint16_t PageSum(const std::vector<std::uint8_t>& mem, const SumLayout& l, std::uint32_t page) {
    // The last page may be short: with the flag table at 0xFE80, page 0xFE00 sums 0x80 bytes. The
    // page must start below the flag table, or the unsigned subtraction wraps.
    const std::uint32_t count = std::min<std::uint32_t>(256, l.flagTable - page);
    std::uint16_t sum = 0;
    for (std::uint32_t i = 0; i < count; ++i) sum = static_cast<std::uint16_t>(sum + mem[page + i]);
    return sum;
}

void SealPages(std::vector<std::uint8_t>& mem, const SumLayout& l) {
    for (std::uint32_t p = l.base; p < l.flagTable; p += 256) {
        // Page 0x8300 with base 0x8000 has k = 3: its flag is at flagTable + 3, its sum at
        // sumTable + 6 and + 7.
        const std::uint32_t k = (p - l.base) / 256;
        const std::uint16_t s = PageSum(mem, l, p);
        mem[l.flagTable + k] = 0xFF;
        mem[l.sumTable + 2 * k] = static_cast<std::uint8_t>(s);
        mem[l.sumTable + 2 * k + 1] = static_cast<std::uint8_t>(s >> 8);
    }
}

SumCheck CheckPages(const std::vector<std::uint8_t>& mem, const SumLayout& l) {
    SumCheck r;
    for (std::uint32_t p = l.base; p < l.flagTable; p += 256) {
        const std::uint32_t k = (p - l.base) / 256;
        ++r.pages;
        const std::uint16_t stored =
            static_cast<std::uint16_t>(mem[l.sumTable + 2 * k] | (mem[l.sumTable + 2 * k + 1] << 8));
        if (mem[l.flagTable + k] != 0xFF || stored != PageSum(mem, l, p))
            r.badPages.push_back(static_cast<std::uint16_t>(p));
    }
    return r;
}

}  // namespace panelsim
