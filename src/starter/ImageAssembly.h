#pragma once
// The pure part of the Starter update: which image fits the panel, the
// assembly of that image into the work buffer, its check value and the
// session's REG record patched in. No panel I/O here.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "editions/Edition.h"
#include "editions/StarterImages.h"

namespace velmor {

using StarterImage = std::array<std::uint8_t, kStarterImageSize>;  // the work buffer
using StarterReg = std::array<std::uint8_t, 12>;

inline constexpr std::size_t kImageRegOffset = 0x10;
inline constexpr std::size_t kImageCheckOffset = 0x2000;
inline constexpr std::uint16_t kImageCheckStart = 0x3ABC;

struct StarterImageChoice {
    std::uint8_t chip;  // 5-9
    StarterVariant variant;
    bool operator==(const StarterImageChoice&) const = default;
};

// Chip codes 5-9 pick the row, panel type code 8 (CORVANT B5) the B5 column,
// every other type code the standard column. Chip codes 1-4 (and any other)
// have no image.
std::optional<StarterImageChoice> ChooseStarterImage(std::uint8_t chip, std::uint8_t panelType);

// The image byte source: byte `offset` (below 8448) of the image chosen for
// chip and panel type; none when there is no image or the offset is outside.
std::optional<std::uint8_t> StarterImageByte(const Edition& edition, std::uint8_t chip, std::uint8_t panelType,
                                             std::size_t offset);

// The chosen image copied into a work buffer; none for a chip without image.
std::optional<StarterImage> AssembleStarterImage(const Edition& edition, std::uint8_t chip, std::uint8_t panelType);

// 0x3ABC + the bytes 0x0000-0x1FFF, modulo 0x10000.
std::uint16_t ImageCheckValue(const StarterImage& image);

// True when the value stored at 0x2000 (low byte first) matches; otherwise
// the computed value is stored there and the result is false.
bool CheckImageValue(StarterImage& image);

// Copies the session's REG record to 0x10-0x1B and checks the image again,
// which stores the check value of the patched image.
void PatchReg(StarterImage& image, const StarterReg& reg);

}  // namespace velmor
