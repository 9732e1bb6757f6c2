#include "session/CommCodes.h"

#include <cstddef>

#ifndef VELMOR_COMM_CODES
#error "VELMOR_COMM_CODES comes from session/CommCodes.cmake"
#endif

namespace velmor {

namespace {
// Groups 0, 1, 2, 3, 4, 8 in this order, 5 bytes each: code A, then code B.
constexpr std::uint8_t kCodes[] = {VELMOR_COMM_CODES};
constexpr std::uint8_t kGroups[] = {0, 1, 2, 3, 4, 8};
static_assert(sizeof kCodes == 5 * sizeof kGroups, "five bytes per panel group");
}  // namespace

std::optional<CommCodes> BuiltInCommCodes(std::uint8_t group) {
    for (std::size_t i = 0; i < sizeof kGroups; ++i) {
        if (kGroups[i] != group) continue;
        const std::uint8_t* c = kCodes + 5 * i;
        return CommCodes{{c[0], c[1]}, {c[2], c[3], c[4]}};
    }
    return std::nullopt;
}

}  // namespace velmor
