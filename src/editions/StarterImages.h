#pragma once
// The ten Starter images an edition carries: chip codes 5-9, each in a
// standard form (panel type codes 0-7) and a B5 form (panel type code 8).
// They are constant data of the build (generated into the build tree from the
// image folder, or made by the emulator image generator when no folder was
// given).
#include <cstddef>
#include <cstdint>

namespace velmor {

inline constexpr std::size_t kStarterImageSize = 0x2100;  // 8448 bytes
inline constexpr int kStarterImageCount = 10;
inline constexpr std::uint8_t kFirstImageChip = 5;
inline constexpr std::uint8_t kLastImageChip = 9;

enum class StarterVariant : std::uint8_t { Standard = 0, B5 = 1 };

struct StarterImageSet {
    // kStarterImageCount images: chip 5 standard, chip 5 B5, chip 6 standard, ...
    const std::uint8_t (*images)[kStarterImageSize] = nullptr;
    // The set holds emulator images: the build must say so to the technician.
    bool emulator = false;

    // The image of chip code 5-9 in the given variant; nullptr for any other chip.
    const std::uint8_t* Image(std::uint8_t chip, StarterVariant variant) const {
        if (images == nullptr || chip < kFirstImageChip || chip > kLastImageChip) return nullptr;
        return images[(chip - kFirstImageChip) * 2 + static_cast<int>(variant)];
    }
};

StarterImageSet StarterImagesFr();
StarterImageSet StarterImagesNl();

}  // namespace velmor
