// The Starter decision at the end of every identification pass: the type
// check, the Starter check, and whether the Starter is replaced.
#include <cstdint>
#include <optional>
#include <vector>

#include "firmware/CheckValues.h"
#include "firmware/FlashMap.h"
#include "protocol/Commands.h"
#include "base/Texts.h"
#include "session/AskBox.h"
#include "session/Context.h"
#include "session/Helpers.h"
#include "session/Stages.h"
#include "session/StarterUpdate.h"
#include "session/Status.h"

namespace velmor {

namespace {

constexpr int kStarterPages = static_cast<int>(kSectorSize / kPageSize);  // the Starter's sector
constexpr std::size_t kStarterBlocks = kSectorSize / kBlockSize;
constexpr int kStarterReadings = 3;  // readings of the area before a Starter is taken as bad
constexpr std::uint32_t kSumSeed = 2000;
constexpr const char* kTypeMismatch = "Program in file does not match panel type !";

// What the Starter check read from the Starter area.
struct StarterCheck {
    std::uint32_t sum = kSumSeed;  // over the pages read
    std::uint32_t stored = 0;      // the stored check sum
    std::uint8_t digit1 = 0, digit2 = 0;
    // The block check values of the 512-byte blocks read so far (128 when
    // the area was read whole).
    std::vector<CheckValues> blocks;
};

// Offsets of the area left out of the sum: the REG record and the stored sum.
bool LeftOutOfSum(std::uint32_t offset) {
    return (offset >= 0x10 && offset <= 0x1B) || (offset >= 0x1FFC && offset <= 0x1FFF);
}

// What the Starter check uses of the session: the link, the window and the
// operator's keys (Esc, Enter) and Stop.
struct StarterReading {
    PanelLink& link;
    Window& window;
    OperatorRequests& asked;
};

// The stored sum (read from its most significant byte down) and the two
// version digits, read byte by byte after the last page.
bool ReadStoredValues(PanelLink& link, StarterCheck& check) {
    for (std::uint32_t a = kStarterSumTop; a > kStarterSumTop - 4; --a) {
        std::uint8_t b = 0;
        if (!ByteRead(link, a, b)) return false;
        check.stored = (check.stored << 8) | b;
    }
    return ByteRead(link, kStarterDigitsAddress, check.digit1) && ByteRead(link, kStarterDigitsAddress + 1, check.digit2);
}

// Reads the 64 KiB Starter area page by page into the check sum. Esc or
// Enter (service mode) ends the reading early; their decision overrides the
// sum then. `shown`: the reading draws its progress on the current line.
// False when a read failed: the session ends.
bool ReadStarterArea(StarterReading& r, StarterCheck& check, bool shown) {
    Page page{};
    for (int n = 0; n < kStarterPages; ++n) {
        if (r.asked.skipStarterCheck || r.asked.forceStarterUpdate) break;
        if (shown) ProgressOf(r.window, n, kStarterPages - 1);
        const std::uint32_t base = static_cast<std::uint32_t>(n) * kPageSize;
        bool ok = PageRead(r.link, kStarterBase + base, page);
        if (ok && n == kStarterPages - 1) ok = ReadStoredValues(r.link, check);
        if (!ok) {
            NoRsConnection(r.window, r.asked.stop);
            return false;
        }
        for (std::uint32_t i = 0; i < page.size(); ++i) {
            if (LeftOutOfSum(base + i)) continue;
            AddLong(check.sum, page[i]);
            RotateLong(check.sum);
        }
        if (n % 2 == 0) check.blocks.emplace_back();
        check.blocks.back().Add(page.data(), page.size());
    }
    return true;
}

// The version the two digit characters of the Starter area stand for.
int DigitsValue(const StarterCheck& check) {
    return ((check.digit1 - 0x30) << 4) | (check.digit2 - 0x30);
}

// The check agrees with the Starter: its sum is the stored one and its
// version digits give the version the Starter reports.
bool Agrees(const StarterCheck& check, std::uint8_t sv) {
    return check.sum == check.stored && DigitsValue(check) == sv;
}

// The Starter check. A page read garbled past the frame checks makes a good
// Starter look bad, and a bad look costs the panel its Starter: the area is
// read again before it is taken as bad, up to three readings in all; one
// reading that agrees makes the Starter good. Only the first reading shows
// its progress; a key that ends a reading early decides instead. False when
// a read failed: the session ends.
bool CheckStarter(StarterReading& r, std::uint8_t sv, StarterCheck& check) {
    r.asked.skipStarterCheck = false;
    r.asked.forceStarterUpdate = false;
    r.window.AMadd("Starter checking");
    for (int reading = 0; reading < kStarterReadings; ++reading) {
        check = StarterCheck{};
        if (!ReadStarterArea(r, check, reading == 0)) return false;
        if (Agrees(check, sv) || r.asked.skipStarterCheck || r.asked.forceStarterUpdate) break;
    }
    return true;
}

// A model conversion request is carried out by a Starter of the other model:
// the panel is taken as the target model, its Starter as one to replace.
void TakeConversionRequest(bool& request, std::uint8_t panelType, PermissionEndpoint& endpoint,
                           std::uint8_t& sessionPanelType, bool& bad, bool& languageChange) {
    if (!request) return;
    request = false;
    endpoint = PermissionEndpoint::Settings;
    sessionPanelType = panelType;
    bad = true;
    languageChange = true;
}

// Sector 0 is looked at once a session, before anything else is decided:
// a Starter update that never finished may have left its updater there
// (the Starter answers, but the panel would restart into the updater, and
// the next power-up would install it). A Program session takes it over; a
// Test writes nothing and ends. Not when the connection met the updater
// already. The session's outcome when it ends, otherwise none.
std::optional<StageOutcome> LookForUpdater(Context& ctx) {
    if (ctx.decisions.updaterSought || ctx.decisions.updaterInPanel) return std::nullopt;
    ctx.decisions.updaterSought = true;
    const std::optional<bool> found = UpdaterInSector0(ctx.link, ctx.input.edition, ctx.panel.flashChip);
    Window& w = ctx.window;
    if (!found) return NoConnection(ctx);
    if (!*found) return std::nullopt;
    w.AMadd("Starter updater found");
    if (!ctx.programMode) {
        StatusError(w);
        return StageOutcome::StarterFailed;
    }
    TakeOverUpdater(ctx);
    StatusOk(w);
    return std::nullopt;
}

}  // namespace

void TakeOverUpdater(Context& ctx) {
    ctx.decisions.updaterInPanel = true;
    ctx.decisions.forcedProgramming = true;
    // ST-only would restart the panel into the updater: the session runs
    // as a Program session (Starter decision, version policy, conversions,
    // main flash), then the ST stage. The user's option holds again for the
    // next session.
    ctx.decisions.stOnlySetAside = true;
}

StageOutcome UpdaterLeft(Window& w, bool updaterInPanel, StageOutcome o) {
    // A declined question and a file refused for this panel end a session
    // without a failure of the panel's own.
    const bool quiet = o == StageOutcome::Ended || o == StageOutcome::FileUnusable;
    if (!quiet || !updaterInPanel) return o;
    w.AMadd("");
    w.AMstatus("Starter updater left in panel !!!", 0, attr::kError);
    return StageOutcome::StarterFailed;
}

PassEnd StarterDecision(Context& ctx) {
    if (const auto ends = LookForUpdater(ctx)) return PassEnd::SessionEnds(*ends);
    // Only a pass that reads the Starter area whole and finds it good leaves
    // it to be compared at the end of the session.
    ctx.decisions.starterArea.clear();
    RunRequests& o = ctx.input.requests;
    PanelState& panel = ctx.panel;
    const std::uint8_t sv = ctx.link.starter.version;

    if (StOnly(ctx) || !ctx.programMode || panel.flashChip == 2 || panel.flashChip == 3) return PassResult::Complete;

    // A Starter that gives no version is taken as a CORVANT of type code 3
    // whose Starter must be replaced, without a type check.
    bool checked = false;
    StarterCheck check;
    if (sv == 0) {
        panel.panelType = 3;
    } else {
        if (!o.overwrite && !o.convertToB4 && !o.convertToB5 && panel.panelType != ctx.input.file.panelType) {
            return PassEnd::SessionEnds(EndingBox(ctx, kTypeMismatch, StageOutcome::FileUnusable));
        }
        if (sv >= kStarter52 && !panel.regRewrite) {
            StarterReading reading{ctx.link, ctx.window, ctx.asked};
            if (!CheckStarter(reading, sv, check)) return PassEnd::SessionEnds(StageOutcome::NoConnection);
            checked = true;
        }
    }

    // An unchecked Starter counts as one whose sum does not match.
    bool bad = sv < kStarter52 || !checked || !Agrees(check, sv);
    bool languageChange = panel.starterLanguage != ctx.input.edition.languageCode;
    if (!ctx.decisions.unattended && !bad && ctx.input.file.languageCode == 1) languageChange = false;
    if (ctx.asked.forceStarterUpdate) bad = true;
    if (ctx.asked.skipStarterCheck) bad = sv < kStarter52;  // with both keys, Esc decides

    ctx.decisions.permissionEndpoint = PermissionEndpoint::IssFile;
    if (sv != 0) {
        PermissionEndpoint& endpoint = ctx.decisions.permissionEndpoint;
        TakeConversionRequest(o.convertToB4, 7, endpoint, panel.panelType, bad, languageChange);
        TakeConversionRequest(o.convertToB5, 8, endpoint, panel.panelType, bad, languageChange);
    }
    if (o.convertEdition) ctx.decisions.permissionEndpoint = PermissionEndpoint::Settings;

    if (bad || languageChange) {
        // A Starter of one of the two edition languages is replaced without
        // asking the LANGUAGE SERVER.
        if (panel.starterLanguage == 0x09 || panel.starterLanguage == 0x0F) languageChange = false;
        const StarterUpdateEnd update = StarterUpdate(ctx, languageChange);
        if (update.result == StarterUpdateResult::Updated) return PassResult::Restarted;
        return PassEnd::SessionEnds(update.ending);
    }
    if (checked && Agrees(check, sv) && check.blocks.size() == kStarterBlocks)
        ctx.decisions.starterArea = check.blocks;
    StatusOk(ctx.window);
    return PassResult::Complete;
}

}  // namespace velmor
