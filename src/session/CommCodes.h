#pragma once
// The default communication codes that the codes restart writes into the
// panel's settings memory: code A (2 bytes) and code B (3 bytes) for each
// panel group. They are settings of the build (session/CommCodes.cmake).
#include <array>
#include <cstdint>
#include <optional>

namespace velmor {

struct CommCodes {
    std::array<std::uint8_t, 2> a;
    std::array<std::uint8_t, 3> b;
};

// The built-in codes of panel group 0, 1, 2, 3, 4 or 8; empty for any other
// number.
std::optional<CommCodes> BuiltInCommCodes(std::uint8_t group);

}  // namespace velmor
