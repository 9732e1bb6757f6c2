#pragma once
// The panel's flash as the tool uses it: 512 KiB in eight sectors of 64 KiB,
// written in 256-byte pages, checked in 512-byte blocks.
//
//   0x00000-0x5FFFF  sectors 0-5: the main program, with the identification
//                    page at 0x12000
//   0x60000-0x6FFFF  sector 6: on flash chips 1 and 4 the copy of the first
//                    16 KiB; the second copy of the Starter updater; the last
//                    byte the communication codes restart clears
//   0x70000-0x7FFFF  sector 7: the Starter, its language, version digits and
//                    stored sum at the top of its first 8 KiB
#include <cstdint>

#include "firmware/Identification.h"

namespace velmor {

inline constexpr std::uint32_t kSectorSize = 0x10000;
inline constexpr std::uint32_t kPageSize = 256;
inline constexpr std::uint32_t kBlockSize = 512;  // what one block check covers

inline constexpr std::uint8_t kMainSectors = 6;
inline constexpr std::uint32_t kMainAreaSize = kMainSectors * kSectorSize;  // 0x60000
// The page that holds the identification text.
inline constexpr std::uint32_t kIdentPage = kIdentAddress / kPageSize * kPageSize;  // 0x12000

inline constexpr std::uint8_t kCopySector = 6;
inline constexpr std::uint32_t kCopyArea = kCopySector * kSectorSize;  // 0x60000
inline constexpr std::uint32_t kCopyBlocks = 32;                      // the first 16 KiB
inline constexpr bool HasCopyArea(std::uint8_t flashChip) { return flashChip == 1 || flashChip == 4; }

inline constexpr std::uint32_t kStarterBase = 0x70000;
inline constexpr std::uint32_t kStarterLanguageAddress = 0x71FF9;
inline constexpr std::uint32_t kStarterDigitsAddress = 0x71FFA;  // two characters
inline constexpr std::uint32_t kStarterSumTop = 0x71FFF;         // most significant byte; the least at 0x71FFC

// Starter versions are two BCD digits (0x52 = 5.2). From 5.2 on the Starter
// keeps a session tag and takes the flash write opcodes 0x16, 0x15 and 0x18,
// and the tool programs the main flash only through such a Starter.
inline constexpr std::uint8_t kStarter52 = 0x52;

}  // namespace velmor
