#pragma once
// Where each panel type keeps the pages of its two settings memories, and
// the page check sum update with the session's two fatal boxes.
#include <cstdint>
#include <optional>

#include "platform/Window.h"
#include "protocol/Commands.h"
#include "protocol/PanelLink.h"

namespace velmor {

struct Context;

// Layout of settings memory 1 or 2 of a panel type 0-8; empty otherwise.
std::optional<SettingsLayout> SettingsLayoutFor(std::uint8_t panelType, std::uint8_t memory);

// The panel group of a panel type code, as the communication codes restart
// lays out its settings: 0 (CORVANT A1), 1 (A2), 2 (A3, B3), 3 (A4, B4),
// 4 (A4-GSM S, A4-GSM L), 8 (B5); empty for a type above 8.
std::optional<std::uint8_t> PanelGroup(std::uint8_t panelType);

// The page check sum update for the panel of the session. An impossible
// panel type shows "ERROR 1", an impossible memory "ERROR 2"; both false.
// What the settings writes of a session use: the link, the window for their
// boxes, and the panel type.
struct SettingsAccess {
    PanelLink& link;
    Window& window;
    std::uint8_t panelType = 0;
};
SettingsAccess SettingsAccessOf(Context& ctx);

bool PageChecksumUpdate(const SettingsAccess& s, std::uint8_t memory, std::uint16_t page);
bool SettingsByteWriteChecked(const SettingsAccess& s, std::uint8_t memory, std::uint16_t address,
                              std::uint8_t value);

}  // namespace velmor
