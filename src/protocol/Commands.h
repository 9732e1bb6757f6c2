#pragma once
// The panel command set over the frame exchange, with the retry rounds of
// each command. Every command reports through its result; none shows
// anything.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "firmware/CheckValues.h"
#include "protocol/PanelLink.h"

namespace velmor {

using Page = std::array<std::uint8_t, 256>;          // one flash page
using SettingsBlock = std::array<std::uint8_t, 64>;  // one settings read or write

// Outcome of SectorErase and PageWrite.
enum class Outcome : std::uint8_t {
    Done = 0,
    NoAnswer = 1,  // the silent rounds ran out
    Failed = 2,    // bad answers, the stop flag or a failed tag check
};

// Opcodes of the flash write commands for a Starter version byte.
struct WriteOpcodes {
    std::uint8_t erase, write, reserved;
};
WriteOpcodes OpcodesFor(std::uint8_t starterVersion);

// A reserved page: the first 8 KiB of every 64 KiB bank but the first, on a
// Starter that knows the reserved page write.
bool IsReservedPage(std::uint8_t starterVersion, std::uint32_t address);

// What the identify command answered. A refusal (0x93, 0x94, ...) comes back
// with its code; an answer 0x92 carries the three bytes.
struct IdentifyAnswer {
    std::uint8_t code = 0;
    std::uint8_t chip = 0;
    std::uint8_t type = 0;
    std::uint8_t starterVersion = 0;
};
// 0x61 with the identify pattern, one exchange. Empty when no valid answer
// came, or a 0x92 answer too short to carry chip, type and Starter version.
std::optional<IdentifyAnswer> Identify(PanelLink& link);
// 0x1E with the session tag, one exchange; the answer is not examined.
void TagSet(PanelLink& link);
// 0xA5 with the switch pattern, one exchange; true only for 0x91.
bool SwitchRequest(PanelLink& link);

bool TagCheck(PanelLink& link);
void DisplayText(PanelLink& link, const std::string& line1, const std::string& line2, bool mode);
bool ByteRead(PanelLink& link, std::uint32_t address, std::uint8_t& value);
bool PageRead(PanelLink& link, std::uint32_t address, Page& page);
bool BlockCheck(PanelLink& link, std::uint32_t address, CheckValues& values);
// Whether the check values of the 512-byte block at `address` are `want`.
// An answer garbled past its frame check can carry other values: values
// that differ are asked for once more before they count. Empty when the
// link failed.
std::optional<bool> BlockCheckIs(PanelLink& link, std::uint32_t address, const CheckValues& want);
// Whether the page at `address` reads as the 256 bytes at `want`; a page
// that reads different is read once more (the first answer may have been
// garbled past its frame check). `where` gets the first differing byte.
// Empty when the link failed.
std::optional<bool> PageReadsAs(PanelLink& link, std::uint32_t address, const std::uint8_t* want,
                                std::uint32_t* where = nullptr);
Outcome SectorErase(PanelLink& link, std::uint8_t sector);
Outcome PageWrite(PanelLink& link, std::uint32_t address, const Page& data);
// Handshakes until connected (at most 9), then the restart request. True
// when a handshake succeeded.
bool Restart(PanelLink& link);

bool SettingsRead(PanelLink& link, std::uint8_t memory, std::uint16_t address, SettingsBlock& block);
bool SettingsByteRead(PanelLink& link, std::uint8_t memory, std::uint16_t address, std::uint8_t& value);
// The writes do nothing while the write-failure flag is set and set it when
// they fail.
void SettingsWrite(PanelLink& link, std::uint8_t memory, std::uint16_t address, const SettingsBlock& block);
void SettingsByteWrite(PanelLink& link, std::uint8_t memory, std::uint16_t address, std::uint8_t value);
void SettingsStringWrite(PanelLink& link, std::uint8_t memory, std::uint16_t address,
                         const std::vector<std::uint8_t>& bytes);

// Where a settings memory keeps its pages: the page area from `base` up to
// the flag table; one flag byte and a 16-bit sum per page.
struct SettingsLayout {
    std::uint16_t base, flags, sums;
};
// Recomputes the flag and the 16-bit sum that the panel keeps for the page
// at `page` (a multiple of 256) of the memory laid out as `layout`. False
// when a read failed (nothing is written then) or the page lies outside the
// memory's page area.
bool PageChecksumUpdate(PanelLink& link, const SettingsLayout& layout, std::uint8_t memory, std::uint16_t page);
bool SettingsByteWriteChecked(PanelLink& link, const SettingsLayout& layout, std::uint8_t memory,
                              std::uint16_t address, std::uint8_t value);

// Asked after an ST answer of the wrong kind with the debug text; true
// cancels the operation (sets the stop flag).
using StBadAnswerBox = std::function<bool(const std::string& text)>;
// The debug text of a wrong ST answer now in the answer buffer.
std::string StBadAnswerText(const PanelLink& link, std::uint8_t command, std::uint8_t expectedAnswer,
                            std::uint8_t expectedCount);
// One command to the ST microcontroller (data: 1..255 bytes). Returns the
// data bytes of the accepted answer; empty on failure.
std::vector<std::uint8_t> STCommand(PanelLink& link, const std::vector<std::uint8_t>& data, std::uint8_t seconds,
                                    std::uint8_t expectedAnswer, std::uint8_t expectedCount, bool progress,
                                    const StBadAnswerBox& box);

// The ST starter's opcodes (the first byte of an ST command). The ST answers
// each with the opcode + 0x10.
namespace st {
inline constexpr std::uint8_t kErase = 0x12;           // the program area; with the protection value
inline constexpr std::uint8_t kBlankCheck = 0x13;      // the program area
inline constexpr std::uint8_t kProgram = 0x14;         // 128 bytes at an address
inline constexpr std::uint8_t kChecksum = 0x15;        // of the 128 bytes at an address
inline constexpr std::uint8_t kStarterVersion = 0x16;  // of the ST starter
inline constexpr std::uint8_t kUnlock = 0x17;          // opens the programming mode; with the unlock value
inline constexpr std::uint8_t kProgramVersion = 0x18;  // of the program in the ST flash
inline constexpr std::uint8_t kRead = 0x19;            // 128 bytes at an address
inline constexpr std::uint8_t kWriteAccess = 0x1A;     // kind A: program area writable (0xFF) or not (0x00)
inline constexpr std::uint8_t kOptionsB = 0x1B;        // writes the option bytes of kind B
inline constexpr std::uint8_t kProtection = 0x1C;      // sets the read-out protection
inline constexpr std::uint8_t kOptionRead = 0x1D;      // the protection and the option bytes
inline constexpr std::uint8_t kOptionsC = 0x1F;        // writes the option bytes of kind C

constexpr std::uint8_t AnswerTo(std::uint8_t opcode) { return static_cast<std::uint8_t>(opcode + 0x10); }
}  // namespace st

// One ST command: its bytes (the opcode first), how long the Starter waits
// for the ST, the length of the answer the ST gives (its code included) and
// whether the wait draws progress. The answer expected is the opcode's.
struct StRequest {
    std::vector<std::uint8_t> data;
    std::uint8_t seconds = 1;
    std::uint8_t answerCount = 1;
    bool progress = false;
};
std::vector<std::uint8_t> STCommand(PanelLink& link, const StRequest& request, const StBadAnswerBox& box);

}  // namespace velmor
