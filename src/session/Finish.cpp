// The end of a session: the communication codes restart, the panel restart
// with its CTS watch and the outcome.
#include "session/Finish.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "firmware/CheckValues.h"
#include "firmware/FlashMap.h"
#include "protocol/Commands.h"
#include "session/Helpers.h"
#include "session/AskBox.h"
#include "session/CommCodes.h"
#include "session/Context.h"
#include "session/ServiceGlue.h"
#include "session/SettingsLayouts.h"
#include "session/Stages.h"
#include "session/StarterUpdate.h"
#include "session/Status.h"

namespace velmor {

namespace {

constexpr std::uint8_t kCodesSector = kCopySector;  // 0x60000-0x6FFFF
constexpr std::uint32_t kCodesLastPage = kCopyArea + kSectorSize - kPageSize;
constexpr std::uint8_t kMemory1 = 1;
constexpr std::uint16_t kZeroBlock = 0x40;
constexpr std::uint16_t kWatchMs = 11500;
// Times the codes page is written again when its block differs: as often as
// a main flash sector.
constexpr int kCodesRewrites = 4;
// Pauses between the CTS samples of the watch: 1 ms while a pulse is being
// counted (16 samples need only 16 ms of it), 2 ms otherwise, under a fine
// timer for the watch's duration.
constexpr std::uint32_t kPulseSampleMs = 1;
constexpr std::uint32_t kRestSampleMs = 2;
// The window's events run at every fifth sample, every 10 ms at most.
constexpr int kSamplesPerPump = 5;
// A device without modem lines (a pseudo-terminal) reads CTS off whatever
// happens: sampling it often changes nothing, so the watch then waits on the
// port for 40 ms between two samples (the window's events run meanwhile, at
// least every 10 ms) and runs its full time. What the panel sends while it
// restarts is dropped, as closing the port after the watch drops it.
constexpr std::uint16_t kNoLinesSampleMs = 40;

// 64-byte zero blocks from `first`, `count` of them in a row.
struct ZeroRun {
    std::uint16_t first;
    std::uint8_t count;
};

// Where the codes restart writes in settings memory 1 for one panel group,
// in the order of writing.
struct CodesLayout {
    std::array<ZeroRun, 5> zeroRuns;  // count 0: unused
    std::array<std::uint16_t, 2> ffBytes;  // 0: unused
    std::uint16_t oneByte;            // 0x01
    std::uint16_t fourZeros;          // four bytes 0x00 from here
    std::uint16_t codeA, codeB;
    std::uint16_t zero2, zero3;       // 00 00 and 00 00 00
    std::uint16_t ff2, ff3;           // FF FF and FF FF FF
    std::array<std::uint16_t, 4> zeroBytes;
};

constexpr CodesLayout kGroup01{{{{0x2700, 1}, {0x28C0, 8}, {0x2D20, 1}, {0x5140, 1}}},
                               {0x5160, 0},
                               0x5185, 0x5186, 0x5180, 0x5182, 0x2898, 0x289A, 0x289D, 0x289F,
                               {0x28B5, 0x28B7, 0x28B8, 0x28BF}};
constexpr CodesLayout kGroup2{{{{0x8400, 2}, {0x8740, 16}, {0x9000, 1}, {0xDB00, 1}}},
                              {0xDB40, 0xDB60},
                              0xDB85, 0xDB86, 0xDB80, 0xDB82, 0x8700, 0x8702, 0x8705, 0x8707,
                              {0x871D, 0x871F, 0x8720, 0x8727}};
constexpr CodesLayout kGroup3{{{{0x8800, 4}, {0x8E00, 16}, {0x9B00, 2}, {0xF680, 1}}},
                              {0xF6C0, 0xF6E0},
                              0xF705, 0xF706, 0xF700, 0xF702, 0x8DD0, 0x8DD2, 0x8DD5, 0x8DD7,
                              {0x8DED, 0x8DEF, 0x8DF0, 0x8DF7}};
constexpr CodesLayout kGroup4{{{{0x8800, 4}, {0x8E00, 16}, {0x9B00, 2}, {0xF120, 1}}},
                              {0xF140, 0},
                              0xF165, 0xF166, 0xF160, 0xF162, 0x8DD0, 0x8DD2, 0x8DD5, 0x8DD7,
                              {0x8DED, 0x8DEF, 0x8DF0, 0x8DF7}};
constexpr CodesLayout kGroup8{{{{0x8000, 4}, {0x8100, 4}, {0xD260, 16}, {0x9B00, 4}, {0xCA00, 1}}},
                              {0xC900, 0xC920},
                              0x99DD, 0x99DE, 0x99D8, 0x99DA, 0x99BE, 0x99C0, 0x99C3, 0x99C5,
                              {0x99FC, 0x99FE, 0x99FF, 0xEBFD}};

const CodesLayout* CodesLayoutOf(std::uint8_t group) {
    switch (group) {
        case 0:
        case 1: return &kGroup01;
        case 2: return &kGroup2;
        case 3: return &kGroup3;
        case 4: return &kGroup4;
        case 8: return &kGroup8;
        default: return nullptr;
    }
}

// What the codes restart's writes and checks use of the session.
struct LinkWork {
    PanelLink& link;
    Window& window;
    const bool& stop;
};

void Write(const LinkWork& c, std::uint16_t address, std::vector<std::uint8_t> bytes) {
    SettingsStringWrite(c.link, kMemory1, address, bytes);
}

// The writes of one group in their order. A failed write sets the
// write-failure flag, and every write after it is skipped.
void WriteCodes(const LinkWork& c, const CodesLayout& l, const CommCodes& codes) {
    const SettingsBlock zeros{};
    for (const ZeroRun& r : l.zeroRuns)
        for (std::uint16_t k = 0; k < r.count; ++k)
            SettingsWrite(c.link, kMemory1, static_cast<std::uint16_t>(r.first + k * kZeroBlock), zeros);
    for (std::uint16_t a : l.ffBytes)
        if (a != 0) SettingsByteWrite(c.link, kMemory1, a, 0xFF);
    SettingsByteWrite(c.link, kMemory1, l.oneByte, 0x01);
    Write(c, l.fourZeros, {0x00, 0x00, 0x00, 0x00});
    Write(c, l.codeA, {codes.a.begin(), codes.a.end()});
    Write(c, l.codeB, {codes.b.begin(), codes.b.end()});
    Write(c, l.zero2, {0x00, 0x00});
    Write(c, l.zero3, {0x00, 0x00, 0x00});
    Write(c, l.ff2, {0xFF, 0xFF});
    Write(c, l.ff3, {0xFF, 0xFF, 0xFF});
    for (std::uint16_t a : l.zeroBytes) SettingsByteWrite(c.link, kMemory1, a, 0x00);
}

StageOutcome CodesFailed(const LinkWork& c) {
    StatusError(c.window);
    return StageOutcome::UpdateFailed;
}

// The codes page as written: 255 bytes 0xFF, then 0x00.
Page CodesPage() {
    Page last;
    last.fill(0xFF);
    last.back() = 0x00;
    return last;
}

// The check values of the block that holds the codes page, in an erased
// sector.
CheckValues CodesBlockCheck() {
    std::array<std::uint8_t, kBlockSize> block;
    block.fill(0xFF);
    const Page page = CodesPage();
    std::copy(page.begin(), page.end(), block.end() - kPageSize);
    return ComputeBlockCheck(block.data(), block.size());
}

// The codes restart's own writes did not hold: the panel must be updated
// again.
StageOutcome CodesCheckFailed(const LinkWork& c, Outcome o = Outcome::Failed) {
    if (o == Outcome::NoAnswer) return NoConnection(c.window, c.stop);
    StatusError(c.window);
    return StageOutcome::UpdateFailed;
}

// The codes page against what was written, by its block's check values. A
// page write garbled past its frame check lands elsewhere or with other
// bytes: the sector is erased and the page written again, four times at
// most.
StageOutcome CheckCodesPage(const LinkWork& c) {
    for (int rewrite = 0;; ++rewrite) {
        const std::optional<bool> same = BlockCheckIs(c.link, kCodesLastPage & ~(kBlockSize - 1), CodesBlockCheck());
        if (!same) return NoConnection(c.window, c.stop);
        if (*same) return StageOutcome::Continue;
        if (rewrite == kCodesRewrites) return CodesCheckFailed(c);
        Outcome o = SectorErase(c.link, kCodesSector);
        if (o == Outcome::Done) o = PageWrite(c.link, kCodesLastPage, CodesPage());
        if (o != Outcome::Done) return CodesCheckFailed(c, o);
    }
}

// The check values of every block of the main program area as the panel
// gives them; none when it did not answer.
std::optional<std::vector<CheckValues>> MainAreaChecks(const LinkWork& c) {
    std::vector<CheckValues> v(kMainAreaSize / kBlockSize);
    for (std::size_t n = 0; n < v.size(); ++n)
        if (!BlockCheck(c.link, static_cast<std::uint32_t>(n) * kBlockSize, v[n])) return std::nullopt;
    return v;
}

// The main program area against the check values taken before the codes
// restart wrote: a difference cannot be put right (this session does not
// know those bytes), and the panel must be updated again.
StageOutcome MainAreaKept(const LinkWork& c, const std::vector<CheckValues>& before) {
    for (std::size_t n = 0; n < before.size(); ++n) {
        ProgressOf(c.window, static_cast<int>(n), static_cast<int>(before.size()) - 1);
        const std::optional<bool> same = BlockCheckIs(c.link, static_cast<std::uint32_t>(n) * kBlockSize, before[n]);
        if (!same) return NoConnection(c.window, c.stop);
        if (!*same) return CodesCheckFailed(c);
    }
    return StageOutcome::Continue;
}

// Sector 6 erased with its last byte 0x00, then the settings of the panel's
// group cleared and given their start values and the default codes.
StageOutcome CommunicationCodesRestart(Context& ctx) {
    ctx.window.AMadd("Communication codes restart");
    const LinkWork c{ctx.link, ctx.window, ctx.asked.stop};
    // The panel is written from here on: the outcome and the session log
    // must say so.
    ctx.decisions.panelWritten = true;
    ctx.decisions.codesRestarted = true;
    const std::uint32_t faultsBefore = ctx.link.faults;
    // Where this session does not know the main flash to hold the file (an
    // ST-only session), what it holds is taken first, by its check values.
    const bool fileInPanel = ctx.record.notes.mainVerified || ctx.decisions.programsEqual;
    std::optional<std::vector<CheckValues>> mainBefore;
    if (!fileInPanel) {
        mainBefore = MainAreaChecks(c);
        if (!mainBefore) return NoConnection(ctx);
    }
    if (SectorErase(ctx.link, kCodesSector) != Outcome::Done) return CodesFailed(c);
    if (PageWrite(ctx.link, kCodesLastPage, CodesPage()) != Outcome::Done) return CodesFailed(c);
    if (const StageOutcome o = CheckCodesPage(c); o != StageOutcome::Continue) return o;

    ctx.link.starter.writeFailure = false;
    const std::optional<std::uint8_t> group = PanelGroup(ctx.panel.panelType);
    const CodesLayout* layout = group ? CodesLayoutOf(*group) : nullptr;
    const std::optional<CommCodes> codes = group ? BuiltInCommCodes(*group) : std::nullopt;
    if (!layout || !codes) return CodesFailed(c);
    WriteCodes(c, *layout, *codes);
    if (ctx.link.starter.writeFailure) return CodesFailed(c);

    // A write that did not land where it was sent landed somewhere else:
    // the main flash is verified once more, against the file where this
    // session wrote it or found it equal, otherwise against what it held.
    int rewritten = 0;
    if (fileInPanel) {
        const StageOutcome o = VerifyMainFlashAgain(ctx, ctx.link.faults != faultsBefore, rewritten);
        if (o == StageOutcome::Ended) return StageOutcome::UpdateFailed;
        if (o != StageOutcome::Continue) return o;
    } else if (const StageOutcome o = MainAreaKept(c, *mainBefore); o != StageOutcome::Continue) {
        return o;
    }
    StatusOk(ctx.window);
    if (rewritten > 0) {
        ctx.window.AMadd("Sectors rewritten");
        ctx.window.AMstatus(std::to_string(rewritten), 0, attr::kNormal);
    }
    return StageOutcome::Continue;
}

// After the Starter update that repaired the Starter area, which leaves its
// updater in sectors 0 and 6: the panel identified anew (its Starter
// checked, the area read again), the main flash programmed in full and the
// codes restart run again where this session ran it.
StageOutcome AfterStarterRepair(Context& ctx) {
    StageOutcome o = IdentifyPanel(ctx);
    if (o != StageOutcome::Continue) return o;
    ctx.decisions.programsEqual = false;
    ctx.decisions.forcedProgramming = true;
    o = MainFlash(ctx);
    if (o != StageOutcome::Continue) return o;
    if (ctx.decisions.codesRestarted) return CommunicationCodesRestart(ctx);
    return StageOutcome::Continue;
}

// Whether the Starter area still holds what the Starter check read (128
// blocks by their check values); none when the panel did not answer.
std::optional<bool> StarterAreaKept(PanelLink& link, const std::vector<CheckValues>& want) {
    for (std::size_t n = 0; n < want.size(); ++n) {
        const std::optional<bool> same =
            BlockCheckIs(link, kStarterBase + static_cast<std::uint32_t>(n) * kBlockSize, want[n]);
        if (!same || !*same) return same;
    }
    return true;
}

// A session that wrote compares the Starter area with what it read: a
// write garbled in its address may have landed there, and a damaged Starter
// can leave a panel that no later session reaches. A difference is repaired
// while the Starter still answers (once); a session that did not read the
// area whole compares nothing.
StageOutcome CheckStarterArea(Context& ctx, bool mayRepair) {
    if (!ctx.programMode || !ctx.decisions.panelWritten || ctx.decisions.starterArea.empty())
        return StageOutcome::Continue;
    Window& w = ctx.window;
    const std::optional<bool> kept = StarterAreaKept(ctx.link, ctx.decisions.starterArea);
    if (!kept) {
        w.AMadd("Starter area checking");
        return NoConnection(ctx);
    }
    if (*kept) return StageOutcome::Continue;
    w.AMadd("Starter area changed");
    if (mayRepair) {
        // The Starter update as for a damaged Starter (no question in an
        // unattended run); what follows it has its own lines.
        const StarterUpdateEnd update = StarterUpdate(ctx, false);
        if (update.result == StarterUpdateResult::Updated) {
            const StageOutcome o = AfterStarterRepair(ctx);
            if (o == StageOutcome::Ended) return StageOutcome::UpdateFailed;
            if (o != StageOutcome::Continue) return o;
            return CheckStarterArea(ctx, false);
        }
        if (ctx.asked.stop) return StageOutcome::NoConnection;
    }
    w.AMadd("");
    w.AMstatus("Starter area not repaired !!!", 0, attr::kError);
    return StageOutcome::UpdateFailed;
}

// Restarts the panel and watches CTS for its program to come up, then
// closes the port.
// What the restart and its CTS watch use of the session.
struct Restarting {
    Window& window;
    TAMRSPort& rs;
    Clock& clock;
    PanelLink& link;
    const bool& stop;
};

void PanelRestart(Restarting& r, bool earlyEndAllowed) {
    Window& w = r.window;
    w.AMadd("Restarting panel");
    int low = 0;
    for (int i = 0; i < RestartWatch::kSamplesBefore; ++i) {
        w.pump();
        if (!r.rs.RSgetCTS()) ++low;
    }
    const bool restarted = Restart(r.link);

    w.ShowWait(true);
    RestartWatch watch(earlyEndAllowed, low);
    const std::uint16_t start = r.clock.Tick16();
    {
        const FineTimer fine(r.clock);
        for (int n = 0;; ++n) {
            const bool noLines = r.rs.RSmodemLinesAbsent();
            if (!noLines && n % kSamplesPerPump == 0) w.pump();
            if (watch.Sample(r.rs.RSgetCTS())) break;
            if (TickDiff(r.clock.Tick16(), start) >= kWatchMs || r.stop) break;
            if (noLines)
                r.rs.RSclear(kNoLinesSampleMs);
            else
                r.clock.SleepMs(watch.Counting() ? kPulseSampleMs : kRestSampleMs);
        }
    }
    r.link.WaitMs(10);
    r.rs.RSdone();
    w.ShowWait(false);

    if (!r.stop) {
        if (restarted)
            StatusOk(w);
        else
            StatusError(w);
    }
}

}  // namespace

StageOutcome FinishSession(Context& ctx) {
    // Decided before the codes flag is consumed: after a codes restart or
    // with the FSK option the panel takes its full time to come up.
    const bool earlyEndAllowed = !ctx.input.requests.codesRestartPending && !ctx.input.options.fskOption;
    const bool codesRequested = ctx.input.requests.codesRestartPending;
    ctx.input.requests.codesRestartPending = false;
    if (codesRequested && ctx.programMode) {
        const StageOutcome o = CommunicationCodesRestart(ctx);
        if (o != StageOutcome::Continue) return o;
    }
    if (const StageOutcome o = CheckStarterArea(ctx, true); o != StageOutcome::Continue) return o;

    enum class Message { None, Updated, Compared } message = Message::None;
    if (ctx.programMode) {
        Restarting r{ctx.window, ctx.rs, ctx.clock, ctx.link, ctx.asked.stop};
        PanelRestart(r, earlyEndAllowed);
        if (!ctx.decisions.unattended) message = Message::Updated;
    } else if (!ctx.decisions.unattended) {
        message = Message::Compared;
    }

    const StageOutcome outcome = ctx.decisions.panelWritten ? StageOutcome::Written : StageOutcome::Unchanged;
    if (ctx.decisions.panelWritten) {
        // Sectors the verification had to write again point at a marginal
        // chip or a noisy line: the log says how many.
        std::string text = ctx.panel.programText + " -> " + ctx.input.file.programText;
        if (ctx.decisions.sectorsRewritten != 0) text += " (sectors rewritten: " + std::to_string(ctx.decisions.sectorsRewritten) + ")";
        LogLine(ctx, text);
    }
    if (message == Message::Updated) AskBox(ctx.window, "Updating ok.", BoxType::Information, true);
    if (message == Message::Compared) AskBox(ctx.window, "Comparison ok.", BoxType::Information, true);
    return outcome;
}

}  // namespace velmor
