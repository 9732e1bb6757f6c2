/*
 * Picks the Starter image by chip code and panel type, copies it into a work buffer and keeps the
 * additive check value at 0x2000 in step with the bytes before it. The edition's own image is only
 * read; the REG record and the check value are written to the copy.
 */
#include "starter/ImageAssembly.h"

#include <algorithm>

namespace velmor {

namespace {
constexpr std::uint8_t kB5PanelType = 8;
}

std::optional<StarterImageChoice> ChooseStarterImage(std::uint8_t chip, std::uint8_t panelType) {
    if (chip < kFirstImageChip || chip > kLastImageChip) return std::nullopt;
    return StarterImageChoice{chip, panelType == kB5PanelType ? StarterVariant::B5 : StarterVariant::Standard};
}

namespace {
const std::uint8_t* ChosenImage(const Edition& edition, std::uint8_t chip, std::uint8_t panelType) {
    const auto choice = ChooseStarterImage(chip, panelType);
    if (!choice) return nullptr;
    return edition.starterImages.Image(choice->chip, choice->variant);
}
}  // namespace

std::optional<std::uint8_t> StarterImageByte(const Edition& edition, std::uint8_t chip, std::uint8_t panelType,
                                             std::size_t offset) {
    const std::uint8_t* image = ChosenImage(edition, chip, panelType);
    if (image == nullptr || offset >= kStarterImageSize) return std::nullopt;
    return image[offset];
}

std::optional<StarterImage> AssembleStarterImage(const Edition& edition, std::uint8_t chip, std::uint8_t panelType) {
    const std::uint8_t* image = ChosenImage(edition, chip, panelType);
    if (image == nullptr) return std::nullopt;
    StarterImage work;
    std::copy_n(image, work.size(), work.begin());
    return work;
}

std::uint16_t ImageCheckValue(const StarterImage& image) {
    std::uint16_t v = kImageCheckStart;
    // The sum stops before the stored value, so storing it does not change the result. It wraps at
    // 16 bits: 0x2000 bytes of 0xFF add 0x1FE000, which with the start 0x3ABC gives 0x201ABC, kept
    // as 0x1ABC.
    for (std::size_t i = 0; i < kImageCheckOffset; ++i) v = static_cast<std::uint16_t>(v + image[i]);
    return v;
}

bool CheckImageValue(StarterImage& image) {
    const std::uint16_t computed = ImageCheckValue(image);
    const std::uint16_t stored =
        static_cast<std::uint16_t>(image[kImageCheckOffset] | (image[kImageCheckOffset + 1] << 8));
    if (stored == computed) return true;
    image[kImageCheckOffset] = static_cast<std::uint8_t>(computed);
    image[kImageCheckOffset + 1] = static_cast<std::uint8_t>(computed >> 8);
    return false;
}

void PatchReg(StarterImage& image, const StarterReg& reg) {
    // The record lies inside the summed range, so the copy must come first. The check's result is
    // ignored, as a mismatch is expected once the record has changed the sum.
    std::copy(reg.begin(), reg.end(), image.begin() + kImageRegOffset);
    CheckImageValue(image);
}

}  // namespace velmor
