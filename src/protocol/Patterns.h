#pragma once
#include <array>
#include <cstdint>

// Fixed byte strings that the panel's Starter expects after some opcodes.
// The tool and the panel emulator share this header.
namespace velmor::patterns {

inline constexpr std::array<std::uint8_t, 6> kHandshake{0x43, 0x56, 0x4E, 0x54, 0x68, 0x21};  // after 0x0D
inline constexpr std::array<std::uint8_t, 3> kSpeedChange{0x53, 0x70, 0x64};                  // after 0x14
inline constexpr std::array<std::uint8_t, 3> kIdentify{0x49, 0x64, 0x3F};                     // after 0x61
inline constexpr std::array<std::uint8_t, 3> kTagCheck{0x54, 0x61, 0x67};                     // after 0x1F
inline constexpr std::array<std::uint8_t, 3> kRestart{0x52, 0x73, 0x74};                      // after 0x67
inline constexpr std::array<std::uint8_t, 2> kErase{0xE5, 0x5A};                              // after the erase opcode
inline constexpr std::array<std::uint8_t, 6> kSwitch{0x53, 0x77, 0x69, 0x74, 0x63, 0x68};     // after 0xA5
inline constexpr std::array<std::uint8_t, 4> kStUnlock{0x56, 0x4C, 0x4D, 0x52};               // after the ST command 0x17

}  // namespace velmor::patterns
