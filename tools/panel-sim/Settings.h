#pragma once
// The panel's two settings memories (64 KiB each, 16-bit addresses) and the
// page sums its program keeps for them: below a flag table and a sum table,
// pages of 256 bytes from a base; every page has one flag byte (0xFF: the sum
// is valid) and a 16-bit sum of its bytes, low byte first. The page that holds
// the flag table is summed only up to it.
#include <cstdint>
#include <vector>

namespace panelsim {

constexpr std::uint32_t kSettingsSize = 0x10000;

struct SumLayout {
    std::uint16_t base = 0;
    std::uint16_t flagTable = 0;
    std::uint16_t sumTable = 0;
};

// Layout of memory 1 or 2 for a panel type code 0-8 (types above 8 use 8's).
SumLayout SettingsLayout(std::uint8_t panelType, int memory);

// The sum of page P as the panel's program computes it.
std::uint16_t PageSum(const std::vector<std::uint8_t>& mem, const SumLayout& l, std::uint32_t page);

// Sets every page's flag to 0xFF and its sum to the page's bytes.
void SealPages(std::vector<std::uint8_t>& mem, const SumLayout& l);

struct SumCheck {
    unsigned pages = 0;
    std::vector<std::uint16_t> badPages;  // flag not 0xFF or sum differs
    bool Consistent() const { return badPages.empty(); }
};
SumCheck CheckPages(const std::vector<std::uint8_t>& mem, const SumLayout& l);

}  // namespace panelsim
