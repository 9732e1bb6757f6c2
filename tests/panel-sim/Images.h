#pragma once
// Starter images for the emulator, made here from the shared layout
// (starter/EmulatorImage.h) rather than by the image generator, so that the
// tests depend on the layout only.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "Panel.h"
#include "StarterArea.h"
#include "Wire.h"
#include "protocol/Patterns.h"
#include "starter/EmulatorImage.h"

namespace panelsim::test {

namespace emu = velmor::emuimage;

struct ImageSpec {
    std::uint8_t version = 0x52;
    std::uint8_t language = 0x0F;
    std::uint8_t variant = emu::kVariantStandard;
    std::uint8_t chip = 5;
    Reg reg = DefaultReg();
};

// 8448 bytes: the new Starter's first 8 KiB (REG record, descriptor,
// language, digits, Starter check sum over the area with 0xFF from 0x2000
// on), the image check value, 0xFF.
inline std::vector<std::uint8_t> EmulatorImage(const ImageSpec& s = {}) {
    StarterSpec spec;
    spec.version = s.version;
    spec.language = s.language;
    spec.reg = s.reg;
    std::vector<std::uint8_t> area(kSectorSize);
    BuildStarterArea(spec, area.data());
    std::copy(emu::kMagic.begin(), emu::kMagic.end(), area.begin() + emu::kDescriptorOffset);
    area[emu::kVersionOffset] = s.version;
    area[emu::kLanguageOffset] = s.language;
    area[emu::kVariantOffset] = s.variant;
    area[emu::kChipOffset] = s.chip;
    const std::uint32_t sum = StarterSum(area.data());
    for (int i = 0; i < 4; ++i) area[kSumOffset + i] = static_cast<std::uint8_t>(sum >> (8 * i));
    std::vector<std::uint8_t> img(area.begin(), area.begin() + emu::kImageSize);
    const std::uint16_t v = ImageCheckValue(img.data());
    img[0x2000] = static_cast<std::uint8_t>(v);
    img[0x2001] = static_cast<std::uint8_t>(v >> 8);
    std::fill(img.begin() + 0x2002, img.end(), 0xFF);
    return img;
}

// Puts an image where the tool's Starter update writes it: at 0 and at
// 0x60000, over erased flash (no requests).
inline void PlaceUpdater(Panel& p, const std::vector<std::uint8_t>& img) {
    std::fill(p.flash.begin(), p.flash.begin() + kSectorSize, 0xFF);
    std::fill(p.flash.begin() + 0x60000, p.flash.begin() + 0x70000, 0xFF);
    std::copy(img.begin(), img.end(), p.flash.begin());
    std::copy(img.begin(), img.end(), p.flash.begin() + 0x60000);
}

// The requests of a Starter update up to the restart, with the opcodes of
// Starter version sv: erase sectors 0 and 6, then each of the 33 pages at 0
// and at 0x60000 (reserved pages by the reserved page write). `ask` sends one
// request and returns the answer; false at the first one not accepted.
template <class AskFn>
bool WriteUpdater(AskFn ask, const std::vector<std::uint8_t>& img, std::uint8_t sv) {
    namespace pat = velmor::patterns;
    for (std::uint8_t sector : {0, 6}) {
        auto r = ask(Bytes{Panel::EraseOpcode(sv), sector, pat::kErase[0], pat::kErase[1]});
        if (!r || r->code != 0x91) return false;
    }
    for (std::uint32_t n = 0; n < 33; ++n)
        for (std::uint32_t base : {0x00000u, 0x60000u}) {
            const std::uint32_t a = base + n * 256;
            const auto a1 = static_cast<std::uint8_t>(a >> 8), a2 = static_cast<std::uint8_t>(a >> 16);
            Bytes req;
            if (Panel::IsReservedPage(a)) {
                req = {Panel::ReservedOpcode(sv), a1, a2, a1, 0x00};
            } else {
                req.assign(259, 0);
                req[0] = Panel::WriteOpcode(sv);
                req[1] = a1;
                req[2] = a2;
                std::copy(img.begin() + n * 256, img.begin() + n * 256 + 256, req.begin() + 3);
            }
            auto r = ask(req);
            if (!r || r->code != 0x92) return false;
        }
    return true;
}

}  // namespace panelsim::test
