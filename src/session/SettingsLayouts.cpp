#include "session/SettingsLayouts.h"

#include "session/AskBox.h"
#include "session/Context.h"

namespace velmor {

namespace {

// One row per group of panel types: memory 1, memory 2 (base, flag table,
// sum table).
struct LayoutRow {
    SettingsLayout memory1, memory2;
};
constexpr LayoutRow kTypes01{{0x2500, 0x5260, 0x52A0}, {0x5300, 0x60C0, 0x60E0}};
constexpr LayoutRow kTypes2367{{0x8000, 0xFE80, 0xFF00}, {0x8000, 0xBF40, 0xBF80}};
constexpr LayoutRow kTypes45{{0x8000, 0xFE80, 0xFF00}, {0x8000, 0xDEE0, 0xDF40}};
constexpr LayoutRow kType8{{0x8000, 0xFE80, 0xFF00}, {0x8000, 0xE000, 0xE060}};
constexpr const LayoutRow* kByType[9] = {&kTypes01,   &kTypes01,   &kTypes2367, &kTypes2367, &kTypes45,
                                         &kTypes45,   &kTypes2367, &kTypes2367, &kType8};

}  // namespace

std::optional<SettingsLayout> SettingsLayoutFor(std::uint8_t panelType, std::uint8_t memory) {
    if (panelType > 8 || (memory != 1 && memory != 2)) return std::nullopt;
    return memory == 1 ? kByType[panelType]->memory1 : kByType[panelType]->memory2;
}

std::optional<std::uint8_t> PanelGroup(std::uint8_t panelType) {
    // Finer than the layout rows: types 2 and 3 share a layout but not a group, while 6 joins 2
    // and 7 joins 3.
    constexpr std::uint8_t kGroupOf[9] = {0, 1, 2, 3, 4, 4, 2, 3, 8};
    if (panelType > 8) return std::nullopt;
    return kGroupOf[panelType];
}

SettingsAccess SettingsAccessOf(Context& ctx) { return {ctx.link, ctx.window, ctx.panel.panelType}; }

bool PageChecksumUpdate(const SettingsAccess& s, std::uint8_t memory, std::uint16_t page) {
    // Impossible layouts: the session never passes them. Tell and refuse
    // rather than write tables at made-up addresses.
    if (s.panelType > 8) {
        AskBox(s.window, "ERROR 1", BoxType::Error, true);
        return false;
    }
    const std::optional<SettingsLayout> layout = SettingsLayoutFor(s.panelType, memory);
    if (!layout) {
        AskBox(s.window, "ERROR 2", BoxType::Error, true);
        return false;
    }
    return PageChecksumUpdate(s.link, *layout, memory, page);
}

bool SettingsByteWriteChecked(const SettingsAccess& s, std::uint8_t memory, std::uint16_t address,
                              std::uint8_t value) {
    SettingsByteWrite(s.link, memory, address, value);
    return PageChecksumUpdate(s, memory, static_cast<std::uint16_t>(address & 0xFF00));
}

}  // namespace velmor
