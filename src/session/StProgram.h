#pragma once
// What the ST stage works out without the panel: the version texts of the ST
// starter and the ST programs, the block checksum the ST starter computes and
// the address bytes of the block commands.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/StImage.h"
#include "protocol/Commands.h"

namespace velmor {

// Bytes of one ST block (programming, comparison, verification).
constexpr std::uint32_t kStBlock = 128;

// "D.DD DDDD-DD-DD" from the reply r1..r8 of the version commands 0x16 and
// 0x18: low nibble of r2, both nibbles of r3, then year (r4, r5), month (r6)
// and day (r7). A nibble n becomes the character '0' + n, so nibbles above 9
// give the characters after '9'. A reply shorter than 7 bytes reads as zeros
// where it ends.
std::string StVersionFromReply(const std::vector<std::uint8_t>& reply);
// The same text from the 7-byte version record of an image: major and minor
// digits as values, year, month and day in BCD.
std::string StVersionFromRecord(const std::uint8_t* record);
// Digits where digits belong, '.', ' ' and the two '-' in their places.
bool StVersionWellFormed(const std::string& text);

// The ST block checksum over `count` bytes: V starts at 0; for each byte b,
// V = V + (b + 13) mod 256, V rotated left by one bit, V = V xor 0x00FF.
std::uint16_t StBlockChecksum(const std::uint8_t* data, std::size_t count);

// Appends the address bytes of the block commands: kind A 2 bytes, low byte
// first; kinds B and C 3 bytes, high byte first.
void PutStAddress(std::vector<std::uint8_t>& command, StKind kind, std::uint32_t address);
std::size_t StAddressBytes(StKind kind);

// The ST commands of the stage, by name (opcodes in protocol/Commands.h).
namespace st {
StRequest StarterVersion();
StRequest ProgramVersion();
// The 128 bytes at `address`; the answer repeats the address bytes.
StRequest Read(StKind kind, std::uint32_t address);
StRequest Checksum(StKind kind, std::uint32_t address);
// The protection byte and `optionCount` option bytes.
StRequest OptionRead(std::size_t optionCount);
StRequest Protection(std::uint8_t value);
// `opcode`: kOptionsB or kOptionsC.
StRequest OptionWrite(std::uint8_t opcode, const std::uint8_t* options, std::size_t count);
StRequest Unlock();
StRequest WriteAccess(bool on);
StRequest Erase(std::uint8_t protection);
StRequest BlankCheck();
// The kStBlock bytes at `block` to `address`.
StRequest Program(StKind kind, std::uint32_t address, const std::uint8_t* block);
}  // namespace st

}  // namespace velmor
