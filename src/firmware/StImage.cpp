/*
 * Describes where each kind of ST image keeps its fields, and computes and checks its check word.
 * LayoutOf is the base: StCheckValue takes the covered range from it, and StImageCheck compares
 * that result with the stored word.
 */
#include "firmware/StImage.h"

#include "firmware/FileState.h"

namespace velmor {

namespace {
// In A the check word lies inside the covered range and is skipped. In B and C it starts exactly
// at checkEnd, so the skip test never applies.
constexpr StKindLayout kLayoutA{0xF000, 0x1000, 0xDFBE, 0xDFBE, 0xE000, 0xDFB0, true, 0xDF84, 0xFF};
constexpr StKindLayout kLayoutB{0x1F600, 0x8A00, 0x1F5FE, 0x1F5FE, 0x1F5FE, 0x1F5D0, true, 0x1F5A4, 0x00};
constexpr StKindLayout kLayoutC{0x7600, 0x8A00, 0x75FE, 0x75FE, 0x75FE, 0x75D0, false, 0, 0x00};
}  // namespace

const StKindLayout* LayoutOf(StKind kind) {
    switch (kind) {
        case StKind::A: return &kLayoutA;
        case StKind::B: return &kLayoutB;
        case StKind::C: return &kLayoutC;
        case StKind::None: break;
    }
    return nullptr;
}

StKind StKindOf(const FileState& file) {
    if (file.stKindA) return StKind::A;
    if (file.stKindB) return StKind::B;
    if (file.stKindC) return StKind::C;
    return StKind::None;
}

void SetStKind(FileState& file, StKind kind) {
    file.stKindA = kind == StKind::A;
    file.stKindB = kind == StKind::B;
    file.stKindC = kind == StKind::C;
}

std::uint16_t StCheckValue(const std::uint8_t* st, StKind kind) {
    const StKindLayout* l = LayoutOf(kind);
    if (l == nullptr || st == nullptr) return 0;
    std::uint16_t v = 0;
    for (std::uint32_t i = 0; i < l->checkEnd; ++i) {
        if (i == l->checkSkipFrom || i == l->checkSkipFrom + 1) continue;
        v = static_cast<std::uint16_t>(v + st[i]);
        // The top bit comes back in at the bottom: 0x8001 becomes 0x0003.
        v = static_cast<std::uint16_t>((v << 1) | (v >> 15));
    }
    return v;
}

bool StImageCheck(std::uint8_t* st, std::size_t size, StKind kind) {
    const StKindLayout* l = LayoutOf(kind);
    if (l == nullptr || st == nullptr || size < l->length) return false;
    const std::uint16_t v = StCheckValue(st, kind);
    const std::uint16_t have = static_cast<std::uint16_t>(st[l->checkWord] | (st[l->checkWord + 1] << 8));
    if (have == v) return true;
    // The check word is not among the covered bytes, so writing it leaves the value unchanged, and
    // a second check of the same buffer succeeds.
    st[l->checkWord] = static_cast<std::uint8_t>(v & 0xFF);
    st[l->checkWord + 1] = static_cast<std::uint8_t>(v >> 8);
    return false;
}

}  // namespace velmor
