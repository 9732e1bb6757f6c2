#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/CheckValues.h"

namespace velmor {

struct Context;

using Page = std::array<std::uint8_t, 256>;          // one flash page
using SettingsBlock = std::array<std::uint8_t, 64>;  // one settings read or write

// Outcomes of SectorErase and PageWrite.
namespace outcome {
constexpr std::uint8_t kDone = 0;
constexpr std::uint8_t kNoAnswer = 1;  // the silent rounds ran out
constexpr std::uint8_t kFailed = 2;    // bad answers, the stop flag or a failed tag check
}  // namespace outcome

// Opcodes of the flash write commands for a Starter version byte.
struct WriteOpcodes {
    std::uint8_t erase, write, reserved;
};
WriteOpcodes OpcodesFor(std::uint8_t starterVersion);


// A reserved page: the first 8 KiB of every 64 KiB bank but the first, on a
// Starter that knows the reserved page write.
bool IsReservedPage(std::uint8_t starterVersion, std::uint32_t address);

// Requests composed for the session and the Starter update: one exchange
// each. True when a valid answer came; the caller examines ctx.answer.
bool Identify(Context& ctx);    // 0x61: data 0 chip, 1 panel type, 2 Starter version
bool TagSet(Context& ctx);      // 0x1E with ctx.panel.sessionTag
bool SwitchRequest(Context& ctx);  // 0xA5; true only for an acknowledged answer (0x91)

bool TagCheck(Context& ctx);
void DisplayText(Context& ctx, const std::string& line1, const std::string& line2, bool mode);
bool ByteRead(Context& ctx, std::uint32_t address, std::uint8_t& value);
bool PageRead(Context& ctx, std::uint32_t address, Page& page);
bool BlockCheck(Context& ctx, std::uint32_t address, CheckValues& values);
std::uint8_t SectorErase(Context& ctx, std::uint8_t sector);
std::uint8_t PageWrite(Context& ctx, std::uint32_t address, const Page& data);
// Handshakes until connected (at most 9), then the restart request. True
// when a handshake succeeded.
bool Restart(Context& ctx);

bool SettingsRead(Context& ctx, std::uint8_t memory, std::uint16_t address, SettingsBlock& block);
bool SettingsByteRead(Context& ctx, std::uint8_t memory, std::uint16_t address, std::uint8_t& value);
// The writes do nothing while ctx.writeFailure is set and set it when they fail.
void SettingsWrite(Context& ctx, std::uint8_t memory, std::uint16_t address, const SettingsBlock& block);
void SettingsByteWrite(Context& ctx, std::uint8_t memory, std::uint16_t address, std::uint8_t value);
void SettingsStringWrite(Context& ctx, std::uint8_t memory, std::uint16_t address,
                         const std::vector<std::uint8_t>& bytes);
// Recomputes the flag and the 16-bit sum that the panel keeps for the settings
// page at `page` (a multiple of 256). False when a read failed (nothing is
// written then) or the page lies outside the memory's page area.
bool PageChecksumUpdate(Context& ctx, std::uint8_t memory, std::uint16_t page);
bool SettingsByteWriteChecked(Context& ctx, std::uint8_t memory, std::uint16_t address, std::uint8_t value);

// One command to the ST microcontroller (data: 1..255 bytes). Returns the
// expected count of data bytes of the accepted answer; empty on failure.
std::vector<std::uint8_t> STCommand(Context& ctx, const std::vector<std::uint8_t>& data, std::uint8_t seconds,
                                    std::uint8_t expectedAnswer, std::uint8_t expectedCount, bool progress);

}  // namespace velmor
