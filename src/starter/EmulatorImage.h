#pragma once
// The layout of the Starter images that a build without the real image folder
// generates for the panel emulator. The tool treats every image as opaque
// bytes; panel-sim reads this descriptor to know which Starter an updater
// image installs. Shared by the image generator, the tool and panel-sim.
//
// An image is 8448 bytes:
//   0x0000-0x1FFF  the 8 KiB the new Starter occupies at 0x70000 once
//                  installed: REG record at 0x0010 (mask all 0xFF), this
//                  descriptor at 0x0020, the Starter language code at
//                  0x1FF9, the version digits "52" at 0x1FFA, the Starter
//                  check sum (over the 64 KiB Starter area with 0xFF from
//                  0x2000 on, REG record and stored sum left out) at 0x1FFC,
//                  low byte first
//   0x2000         image check value, low byte first
//   0x2002-0x20FF  0xFF
#include <array>
#include <cstddef>
#include <cstdint>

namespace velmor::emuimage {

inline constexpr std::size_t kImageSize = 0x2100;
inline constexpr std::size_t kDescriptorOffset = 0x0020;
// "EMU-STARTER" then version (BCD, 0x52), language code, variant, chip code.
inline constexpr std::array<std::uint8_t, 11> kMagic{'E', 'M', 'U', '-', 'S', 'T', 'A', 'R', 'T', 'E', 'R'};
inline constexpr std::size_t kVersionOffset = kDescriptorOffset + 11;
inline constexpr std::size_t kLanguageOffset = kDescriptorOffset + 12;
inline constexpr std::size_t kVariantOffset = kDescriptorOffset + 13;
inline constexpr std::size_t kChipOffset = kDescriptorOffset + 14;
inline constexpr std::uint8_t kVariantStandard = 0;
inline constexpr std::uint8_t kVariantB5 = 1;

// True when the 8 KiB at `p` carry the emulator descriptor.
inline bool IsEmulatorImage(const std::uint8_t* p) {
    for (std::size_t i = 0; i < kMagic.size(); ++i)
        if (p[kDescriptorOffset + i] != kMagic[i]) return false;
    return true;
}

}  // namespace velmor::emuimage
