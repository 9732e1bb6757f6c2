// The settings format conversions, run only when the main flash is to be
// programmed, while the old program is still in the panel.
//
// Eight conversions, tried in a fixed order; each concerns some panel types
// and applies when the panel's program and the file's program lie on the two
// sides of its version boundary, so that one session can run several (a
// panel taken from 1.08 to 1.21 runs 1, 2, 3, 6, 7 and 8). Conversions 1 and
// 4-8 report on a "Settings format conversion" line of their own; 2 and 3
// work without one. The addresses are in SettingsConversionTables.h.
//
// Nothing in the panel records that a conversion was done: a session that
// ends before the main flash is erased leaves the old program, and the next
// session converts again. Most conversions give the same bytes when run
// twice (they write fixed values, or values taken from bytes that no
// conversion changes). Two would not: conversion 1 would convert temperature
// devices a second time, and conversion 3's upgrade, once it has cleared the
// old places in memory 1, would move those zeros over the moved bytes.
//
// Conversion 1's upgrade therefore leaves a device whose bytes are already in
// the new format as they are, so that its write-back may be made again. The
// two formats are not told apart by a mark: an old device whose bytes happen
// to lie in the new format's ranges (b0 and b2 small, B's low byte 0x80 or
// 0x81, C's low byte at most 20, a C the conversion would have limited to
// 110 or 130 anyway) is taken as converted. (The downgrade has no such
// guard: a device it wrote back in an earlier session is refused or
// converted again.) Conversion 3's clearing cannot be made harmless to
// repeat. The writes of both are held back until every other conversion has
// run and are made right before the erase, conversion 1's write-back first
// and conversion 3's clearing last: a session ended or cut anywhere before
// the clearing (a refused write-back answered No included) leaves the places
// in memory 1 as they were, and the next session moves the same bytes again.
// Only a session cut in the middle of the clearing, or after it and before
// the erase changed the program, leaves zeros that the next one would move.
// The addresses of the held-back writes meet no other conversion's, so the
// memories end as the conversions in their own order leave them.
//
// The write-failure flag of the settings writes is the conversions' error
// signal: a write that failed for good sets it and every settings write is
// skipped while it is set. It is cleared before and after conversion 3 and
// after each of 4 to 7, at the start of conversion 1's write-back, and before
// and after conversion 3's held-back clearing.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/Commands.h"
#include "session/Context.h"
#include "session/Helpers.h"
#include "session/SettingsConversionTables.h"
#include "session/SettingsLayouts.h"
#include "session/Stages.h"
#include "session/VersionPolicy.h"
#include "session/Status.h"

namespace velmor {

namespace {

using namespace conversion;

constexpr const char* kLine = "Settings format conversion";
constexpr const char* kNotNeeded = "not needed";
constexpr const char* kNotConverted = "???";
constexpr const char* kWirelessQuestion =
    "It is not possible to convert the format\rof LUNO devices temperature settings.\r\rContinue ?";

constexpr std::uint8_t kMemory1 = 1;
constexpr std::uint8_t kMemory2 = 2;

// The two program versions as the conversions compare them: the first three
// characters ("108" for 1.08), in byte order. A panel whose program was not
// recognised (the one-character text) lies on no side of any boundary.
class VersionGap {
public:
    VersionGap(const std::string& panel, const std::string& file)
        : known_(panel.size() >= 3), panel_(panel.substr(0, 3)), file_(file.substr(0, 3)) {}
    // Panel at most `last`, file at least `first`.
    bool Upgrade(const char* last, const char* first) const { return known_ && panel_ <= last && file_ >= first; }
    // Panel at least `first`, file at most `last`.
    bool Downgrade(const char* last, const char* first) const { return known_ && panel_ >= first && file_ <= last; }

private:
    bool known_;
    std::string panel_, file_;
};

// What the conversions use of the session: the settings access (link,
// window, panel type), the run's counts, the unattended flag and the stop.
struct Conv : SettingsAccess {
    WorkCounters& counts;
    bool unattended;
    bool& stop;
};

bool& WriteFailure(Conv& c) { return c.link.starter.writeFailure; }

// True when the page holding `address` is one whose sum the memory keeps.
bool KeptPage(const Conv& c, std::uint8_t memory, std::uint16_t address) {
    const auto layout = SettingsLayoutFor(c.panelType, memory);
    const auto page = static_cast<std::uint16_t>(address & 0xFF00);
    return layout && page >= layout->base && page < layout->flags;
}

// Writes a byte and then the sum of its page. Once a write has failed nothing
// more is sent, not even the reads of a sum update that could no longer be
// written. A sum that could not be updated because a page read failed counts
// as a failed write: the page would otherwise be left with a stale sum under
// an "   ok". A page outside the memory's kept range has no sum to update.
void WriteChecked(Conv& c, std::uint8_t memory, std::uint16_t address, std::uint8_t value) {
    if (WriteFailure(c)) return;
    if (!SettingsByteWriteChecked(c, memory, address, value) && KeptPage(c, memory, address))
        WriteFailure(c) = true;
}

// The end of conversions 4-7: "ERROR" when a write or read failed, then the
// flag is cleared for the next conversion.
void FinishLine(Conv& c) {
    if (WriteFailure(c))
        StatusError(c.window);
    else
        StatusOk(c.window);
    WriteFailure(c) = false;
}

// A panel type without a row in a conversion meant for every type. The
// identification never lets one through.
StageOutcome ImpossibleType(Conv& c) {
    StatusError(c.window);
    return StageOutcome::Ended;
}

// A conversion's own line, counted in the run's record.
void BeginLine(Conv& c) {
    c.window.AMadd(kLine);
    ++c.counts.settingsConversions;
}

void Progress(Conv& c, int done, int last) { ProgressOf(c.window, done, last); }

// --- 1: wireless temperature settings ---------------------------------------

constexpr int kSlots = 48;
constexpr std::size_t kTableBytes = 3 * kSlots;  // serial and settings tables
constexpr std::size_t kPiece = 48;               // bytes taken of each 64-byte read
constexpr std::uint8_t kTemperatureDevice = 0x17;
constexpr std::uint8_t kUnconvertible = 0x19;
constexpr int kOldLow = 110, kOldHigh = 130;  // the old value C is kept in this range
constexpr int kTemperatureMax = 20;

using Table = std::array<std::uint8_t, kTableBytes>;

struct WirelessTables {
    std::array<std::uint8_t, kSlots> types{};
    Table serials{};
    Table settings{};  // slot i owns bytes 3i, 3i+1, 3i+2
};

// Reads a table in three pieces of 48 bytes; false when a piece did not come.
bool ReadTable(Conv& c, std::uint8_t memory, std::uint16_t address, Table& table) {
    bool ok = true;
    for (std::size_t q = 0; q < 3; ++q) {
        SettingsBlock block{};
        if (!SettingsRead(c.link, memory, static_cast<std::uint16_t>(address + kPiece * q), block)) {
            ok = false;
            continue;
        }
        std::copy_n(block.begin(), kPiece, table.begin() + static_cast<std::ptrdiff_t>(kPiece * q));
    }
    return ok;
}

std::uint32_t Serial(const Table& serials, int slot) {
    const auto i = static_cast<std::size_t>(3 * slot);
    return serials[i] | (serials[i + 1] << 8) | (static_cast<std::uint32_t>(serials[i + 2]) << 16);
}

// The nine-bit value kept as bit 0 of `high` and the byte `low`.
int Value9(std::uint8_t high, std::uint8_t low) { return (high & 1) * 256 + low; }

// Up to 1.08 a temperature device keeps A, B and C as nine-bit values; from
// 1.09 on it keeps A, B and two temperatures 0-20 (C - 110).
void UpgradeDevice(std::uint8_t* b) {
    const int a = Value9(b[0], b[1]);
    const int bv = Value9(b[2], b[3]);
    const int t = std::clamp(Value9(b[4], b[5]), kOldLow, kOldHigh) - kOldLow;
    b[0] = static_cast<std::uint8_t>(a >> 8);
    b[1] = static_cast<std::uint8_t>(a & 0xFF);
    b[2] = static_cast<std::uint8_t>(t);
    b[3] = static_cast<std::uint8_t>(0x80 | (bv >> 8));
    b[4] = static_cast<std::uint8_t>(bv & 0xFF);
    b[5] = static_cast<std::uint8_t>(t);
}

void DowngradeDevice(std::uint8_t* b) {
    const int a = Value9(b[0], b[1]);
    const int t1 = std::min(b[2] & 0x1F, kTemperatureMax);
    const int t2 = std::min(b[5] & 0x1F, kTemperatureMax);
    const int bv = Value9(b[3], b[4]);
    const int c = std::min(t1, t2) + kOldLow;
    b[0] = static_cast<std::uint8_t>(a >> 8);
    b[1] = static_cast<std::uint8_t>(a & 0xFF);
    b[2] = static_cast<std::uint8_t>(bv >> 8);
    b[3] = static_cast<std::uint8_t>(bv & 0xFF);
    b[4] = static_cast<std::uint8_t>(c >> 8);
    b[5] = static_cast<std::uint8_t>(c & 0xFF);
}

// True when the six bytes are all in the ranges of the format from 1.09 on:
// b0 0 or 1, the temperatures b2 and b5 at most 20, b3 0x80 or 0x81. A
// device the upgrade wrote has them; a device of the old format has them only
// when B ends in 0x80 or 0x81 and C's low byte is at most 20.
bool InNewFormat(const std::uint8_t* b) {
    return b[0] <= 1 && b[2] <= kTemperatureMax && (b[3] & 0xFE) == 0x80 && b[5] <= kTemperatureMax;
}

// A temperature device takes two slots; one in the last slot is left alone,
// and so is one already in the new format (written back by an earlier
// session that ended before the erase).
void UpgradeWalk(WirelessTables& t) {
    for (int i = 0; i < kSlots - 1;) {
        if (t.types[static_cast<std::size_t>(i)] != kTemperatureDevice) {
            ++i;
            continue;
        }
        std::uint8_t* b = &t.settings[static_cast<std::size_t>(3 * i)];
        if (!InNewFormat(b)) UpgradeDevice(b);
        i += 2;
    }
}

// False when a device cannot be taken back to the old format.
bool DowngradeWalk(WirelessTables& t) {
    bool ok = true;
    for (int i = 0; i < kSlots;) {
        const std::uint8_t type = t.types[static_cast<std::size_t>(i)];
        if (type == kUnconvertible || (type == kTemperatureDevice && i == kSlots - 1)) {
            ok = false;
            ++i;
            continue;
        }
        if (type != kTemperatureDevice) {
            ++i;
            continue;
        }
        std::uint8_t* b = &t.settings[static_cast<std::size_t>(3 * i)];
        if (t.types[static_cast<std::size_t>(i + 1)] != 0 || Serial(t.serials, i) != Serial(t.serials, i + 1) ||
            (b[0] & 0x80) != 0 || (b[3] & 0x80) == 0)
            ok = false;
        DowngradeDevice(b);
        i += 2;
    }
    return ok;
}

// Writes the settings table back and updates the sums of its two pages;
// false when a write or a sum update failed.
bool WriteBack(Conv& c, const WirelessRow& row, const Table& settings) {
    WriteFailure(c) = false;
    for (std::size_t k = 0; k < row.writeAt.size(); ++k) {
        SettingsBlock block{};
        std::copy_n(settings.begin() + row.writeFrom[k], block.size(), block.begin());
        SettingsWrite(c.link, kMemory1, row.writeAt[k], block);
    }
    bool ok = true;
    for (std::uint16_t page : row.pages) ok = PageChecksumUpdate(c, kMemory1, page) && ok;
    return ok && !WriteFailure(c);
}

// What the conversions hold back to the end: conversion 1's converted
// settings table and the memory 1 places that conversion 3 moved.
struct HeldBack {
    const WirelessRow* wireless = nullptr;  // set: `table` is to be written back
    Table table{};
    std::vector<std::uint16_t> moved;       // memory 1 addresses to clear
};

// Conversion 1 when it cannot be made or its write-back failed: the window
// asks whether to go on, an unattended run goes on with "???".
StageOutcome NotConverted(Conv& c) {
    if (!c.unattended && !AskBox(c.window, kWirelessQuestion, BoxType::Confirmation, false))
        return StageOutcome::Ended;
    c.window.AMstatus(kNotConverted, 0, attr::kNormal);
    return StageOutcome::Continue;
}

StageOutcome WirelessTemperatures(Conv& c, const VersionGap& gap, HeldBack& held) {
    const WirelessRow* row = RowFor(kWireless, c.panelType);
    if (!row) return StageOutcome::Continue;
    const bool upgrade = gap.Upgrade("108", "109");
    if (!upgrade && !gap.Downgrade("108", "109")) return StageOutcome::Continue;

    // The line is added where the conversion ends: here when it is not
    // needed or cannot be made, else with its write-back (WriteHeldBack),
    // whose success alone is "   ok".
    Window& w = c.window;
    bool failed = false;  // nothing may be written
    WirelessTables t;
    SettingsBlock block{};
    if (SettingsRead(c.link, kMemory2, row->devices, block))
        std::copy_n(block.begin(), kSlots, t.types.begin());
    else
        failed = true;
    const bool unconvertible = std::find(t.types.begin(), t.types.end(), kUnconvertible) != t.types.end();
    const bool temperatures = std::find(t.types.begin(), t.types.end(), kTemperatureDevice) != t.types.end();
    failed = failed || unconvertible;
    if (!failed && !temperatures) {
        w.AMadd(kLine);
        w.AMstatus(kNotNeeded, 0, attr::kNormal);
        return StageOutcome::Continue;
    }

    if (!ReadTable(c, kMemory2, row->serials, t.serials)) failed = true;
    if (!ReadTable(c, kMemory1, row->settings, t.settings)) failed = true;
    if (upgrade)
        UpgradeWalk(t);
    else if (!DowngradeWalk(t))
        failed = true;

    // A conversion that cannot happen is never shown as "   ok": the window
    // asks whether to go on, an unattended run goes on with "???". One that
    // can is written back after the other conversions (WriteHeldBack).
    if (failed) {
        BeginLine(c);
        return NotConverted(c);
    }
    held.wireless = row;
    held.table = t.settings;
    return StageOutcome::Continue;
}

// --- 2: clearing for 1.12 ----------------------------------------------------

StageOutcome Clear112(Conv& c, const VersionGap& gap) {
    if (!gap.Upgrade("111", "112")) return StageOutcome::Continue;
    const ClearRow* row = RowFor(kClear112, c.panelType);
    if (!row) return ImpossibleType(c);
    SettingsStringWrite(c.link, kMemory1, row->first, std::vector<std::uint8_t>(row->count, 0x00));
    WriteFailure(c) = false;
    return StageOutcome::Continue;
}

// --- 3: moving settings for 1.11 / 1.12 --------------------------------------

bool Selected(const std::array<std::uint8_t, 5>& s, unsigned j) {
    const auto bit = static_cast<std::uint8_t>(1u << j);
    return (s[0] & bit) && !(s[1] & bit) && (s[2] & bit) && !(s[3] & bit) && !(s[4] & bit);
}

void MoveIndex(Conv& c, const MoveRow& row, unsigned j, bool upgrade, HeldBack& held) {
    const auto at = [](unsigned base, unsigned offset) { return static_cast<std::uint16_t>(base + offset); };
    const std::array<std::uint16_t, 6> in1 = {at(row.p, row.n * j),  at(row.p, row.n * j + 1), at(row.r[0], j),
                                              at(row.r[1], j),       at(row.r[2], j),           at(row.r[3], j)};
    std::array<std::uint16_t, 6> in2{};
    for (std::size_t k = 0; k < in2.size(); ++k) in2[k] = at(row.q[k], j);

    if (!upgrade) {
        // Back to memory 1; memory 2 keeps its bytes.
        for (std::size_t k = 0; k < in1.size(); ++k) {
            std::uint8_t v = 0;
            if (SettingsByteRead(c.link, kMemory2, in2[k], v)) WriteChecked(c, kMemory1, in1[k], v);
        }
        return;
    }
    // Only what was read and moved is cleared in memory 1: an item whose
    // read failed stays where it is rather than being lost. The clearing is
    // held back to the end; until then a second run finds the items where
    // they were and moves the same bytes again. Once a write has failed no
    // clearing follows (nothing more is sent).
    std::array<bool, 6> moved{};
    for (std::size_t k = 0; k < in1.size(); ++k) {
        std::uint8_t v = 0;
        moved[k] = SettingsByteRead(c.link, kMemory1, in1[k], v);
        if (moved[k]) WriteChecked(c, kMemory2, in2[k], v);
    }
    if (WriteFailure(c)) return;
    for (std::size_t k = 0; k < in1.size(); ++k)
        if (moved[k]) held.moved.push_back(in1[k]);
}

void MoveSettings(Conv& c, const VersionGap& gap, HeldBack& held) {
    WriteFailure(c) = false;
    const MoveRow* row = RowFor(kMove, c.panelType);
    const bool upgrade = gap.Upgrade("111", "112");
    if (row && (upgrade || gap.Downgrade("111", "112"))) {
        // A selector that did not come cannot select anything: nothing is
        // moved or cleared on the strength of a value that was not read.
        std::array<std::uint8_t, 5> s{};
        bool read = true;
        for (std::size_t k = 0; k < s.size() && read; ++k) read = SettingsByteRead(c.link, kMemory1, row->selectors[k], s[k]);
        if (read) {
            if (upgrade) {
                WriteChecked(c, kMemory1, row->selectors[1], 0x00);
                s[1] = 0;
            } else {
                std::uint8_t s1 = 0;
                if (SettingsByteRead(c.link, kMemory1, row->selectors[0], s1))
                    WriteChecked(c, kMemory1, row->selectors[0], static_cast<std::uint8_t>(s1 & ~s[1]));
            }
            for (unsigned j = 0; j <= row->lastIndex; ++j)
                if (Selected(s, j)) MoveIndex(c, *row, j, upgrade, held);
        }
    }
    WriteFailure(c) = false;
}

// --- 4: filling for 1.09 / 1.10, 5: clearing for 1.13 / 1.14 ----------------

// True when it applied (which keeps conversion 5 from running).
bool Fill110(Conv& c, const VersionGap& gap) {
    if (c.panelType != kFillType) return false;
    const bool upgrade = gap.Upgrade("109", "110");
    if (!upgrade && !gap.Downgrade("109", "110")) return false;

    BeginLine(c);
    int total = 0;
    for (const FillRange& r : kFill110) total += r.count;
    int done = 0;
    for (std::size_t k = 0; k < kFill110.size() && !WriteFailure(c); ++k) {
        const std::uint8_t value = upgrade ? kFillUpgrade : k == 0 ? kFillDowngradeFirst : kFillDowngrade;
        for (std::uint16_t i = 0; i < kFill110[k].count && !WriteFailure(c); ++i, ++done) {
            Progress(c, done, total - 1);
            WriteChecked(c, kMemory1, static_cast<std::uint16_t>(kFill110[k].first + i), value);
        }
    }
    FinishLine(c);
    return true;
}

void Clear114(Conv& c, const VersionGap& gap, bool filled) {
    if (c.panelType != kFillType || filled || !gap.Upgrade("113", "114")) return;
    BeginLine(c);
    const int last = kClear114.count - 1;
    for (int i = 0; i <= last && !WriteFailure(c); ++i) {
        Progress(c, i, last);
        WriteChecked(c, kMemory1, static_cast<std::uint16_t>(kClear114.first + i), 0x00);
    }
    FinishLine(c);
}

// --- 6: expanding two flag bits for 1.16 / 1.17 ------------------------------

StageOutcome Expand117(Conv& c, const VersionGap& gap) {
    if (!gap.Upgrade("116", "117")) return StageOutcome::Continue;
    BeginLine(c);
    const ExpandRow* row = RowFor(kExpand, c.panelType);
    if (!row) return ImpossibleType(c);
    const int last = row->entries - 1;
    // Once a read or write failed nothing more can be written: the rest of
    // the entries are left.
    for (int i = 0; i <= last && !WriteFailure(c); ++i) {
        Progress(c, i, last);
        std::uint8_t flags = 0;
        if (!SettingsByteRead(c.link, kMemory1, static_cast<std::uint16_t>(row->source + i), flags)) {
            WriteFailure(c) = true;
            continue;
        }
        const std::uint8_t a = (flags & 0x02) ? 0xFF : 0x00;
        const std::uint8_t b = (flags & 0x01) ? 0xFF : 0x00;
        const auto entry = static_cast<std::uint16_t>(row->width * i);
        for (std::uint16_t k = 0; k < row->width; ++k)
            WriteChecked(c, row->memory, static_cast<std::uint16_t>(row->da + entry + k), a);
        for (std::uint16_t k = 0; k < row->width; ++k)
            WriteChecked(c, row->memory, static_cast<std::uint16_t>(row->db + entry + k), b);
    }
    FinishLine(c);
    return StageOutcome::Continue;
}

// --- 7: clearing for 1.10 / 1.11 ---------------------------------------------

StageOutcome Clear111(Conv& c, const VersionGap& gap) {
    if (!gap.Upgrade("110", "111")) return StageOutcome::Continue;
    BeginLine(c);
    const ClearEntriesRow* row = RowFor(kClear111, c.panelType);
    if (!row) return ImpossibleType(c);
    const int last = row->zeroCount + row->entries - 1;
    for (int i = 0; i < row->zeroCount && !WriteFailure(c); ++i) {
        Progress(c, i, last);
        WriteChecked(c, kMemory1, static_cast<std::uint16_t>(row->zero + i), 0x00);
    }
    for (int i = 0; i < row->entries && !WriteFailure(c); ++i) {
        Progress(c, row->zeroCount + i, last);
        std::uint8_t v = 0;
        if (!SettingsByteRead(c.link, kMemory1, static_cast<std::uint16_t>(row->source + i), v)) {
            WriteFailure(c) = true;
            continue;
        }
        if (v == kClearedEntry) WriteChecked(c, kMemory1, static_cast<std::uint16_t>(row->words + 2 * i), 0x00);
    }
    FinishLine(c);
    return StageOutcome::Continue;
}

// --- 8: clearing bit 0 for 1.18 / 1.19 ---------------------------------------

StageOutcome ClearBit0(Conv& c, const VersionGap& gap) {
    if (!gap.Upgrade("118", "119")) return StageOutcome::Continue;
    Window& w = c.window;
    BeginLine(c);
    const ClearRow* row = RowFor(kClearBit0, c.panelType);
    if (!row) return ImpossibleType(c);
    const int last = row->count - 1;
    std::vector<std::uint16_t> summed;  // pages whose sum a write of this run updated
    for (int i = 0; i <= last && !WriteFailure(c); ++i) {
        Progress(c, i, last);
        const auto address = static_cast<std::uint16_t>(row->first + i);
        std::uint8_t v = 0;
        if (!SettingsByteRead(c.link, kMemory1, address, v)) {
            WriteFailure(c) = true;
        } else if (v & 0x01) {
            WriteChecked(c, kMemory1, address, static_cast<std::uint8_t>(v & 0xFE));
            summed.push_back(static_cast<std::uint16_t>(address & 0xFF00));
        }
    }
    // Whether a byte is written depends on the byte itself: a session that
    // ended between a byte's write and its page sum leaves the bit cleared
    // under the old sum, and the next session writes nothing there. The sum
    // of every page of the entries that no write of this run updated is
    // therefore brought up to date.
    for (std::uint32_t page = row->first & 0xFF00u; page <= static_cast<std::uint32_t>(row->first + last) &&
                                                    !WriteFailure(c);
         page += 0x100) {
        const auto p = static_cast<std::uint16_t>(page);
        if (std::find(summed.begin(), summed.end(), p) != summed.end() || !KeptPage(c, kMemory1, p)) continue;
        if (!PageChecksumUpdate(c, kMemory1, p)) WriteFailure(c) = true;
    }
    // The old program must not go on without these bits cleared: the
    // session ends as for a lost link.
    if (WriteFailure(c)) {
        StatusError(w);
        c.stop = true;
        return StageOutcome::NoConnection;
    }
    StatusOk(w);
    return StageOutcome::Continue;
}

// --- the writes held back ----------------------------------------------------

// Conversion 1's write-back on its line, then conversion 3's clearing. A
// write-back that failed gets conversion 1's answer to a conversion that did
// not happen; a No ends the session before anything is cleared, so the next
// session finds the moved bytes still in memory 1. A failed clearing reports
// nothing, as conversion 3 does.
StageOutcome WriteHeldBack(Conv& c, const HeldBack& held) {
    if (held.wireless) {
        BeginLine(c);
        if (WriteBack(c, *held.wireless, held.table)) {
            StatusOk(c.window);
        } else if (NotConverted(c) != StageOutcome::Continue) {
            return StageOutcome::Ended;
        }
    }
    WriteFailure(c) = false;
    for (std::uint16_t a : held.moved) WriteChecked(c, kMemory1, a, 0x00);
    WriteFailure(c) = false;
    return StageOutcome::Continue;
}

}  // namespace

StageOutcome SettingsConversions(Context& ctx) {
    if (!ProgramsMainFlash(ctx)) return StageOutcome::Continue;
    const VersionGap gap(ctx.panel.programVersion, ctx.input.file.programVersion);

    Conv c{SettingsAccessOf(ctx), ctx.record.counts, ctx.decisions.unattended, ctx.asked.stop};
    HeldBack held;
    StageOutcome o = WirelessTemperatures(c, gap, held);
    if (o == StageOutcome::Continue) o = Clear112(c, gap);
    if (o != StageOutcome::Continue) return o;
    MoveSettings(c, gap, held);
    const bool filled = Fill110(c, gap);
    Clear114(c, gap, filled);
    o = Expand117(c, gap);
    if (o == StageOutcome::Continue) o = Clear111(c, gap);
    if (o == StageOutcome::Continue) o = ClearBit0(c, gap);
    // A session that ends here has made none of the held-back writes.
    if (o == StageOutcome::Continue) o = WriteHeldBack(c, held);
    return o;
}

}  // namespace velmor
