// The end of a session: the communication codes restart, the panel restart
// with its CTS watch and the outcome.
#include "session/Finish.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "firmware/FlashMap.h"
#include "protocol/Commands.h"
#include "session/Helpers.h"
#include "session/AskBox.h"
#include "session/CommCodes.h"
#include "session/Context.h"
#include "session/ServiceGlue.h"
#include "session/SettingsLayouts.h"
#include "session/Stages.h"
#include "session/Status.h"

namespace velmor {

namespace {

constexpr std::uint8_t kCodesSector = kCopySector;  // 0x60000-0x6FFFF
constexpr std::uint32_t kCodesLastPage = kCopyArea + kSectorSize - kPageSize;
constexpr std::uint8_t kMemory1 = 1;
constexpr std::uint16_t kZeroBlock = 0x40;
constexpr std::uint16_t kWatchMs = 11500;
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

void Write(Context& ctx, std::uint16_t address, std::vector<std::uint8_t> bytes) {
    SettingsStringWrite(ctx.link, kMemory1, address, bytes);
}

// The writes of one group in their order. A failed write sets the
// write-failure flag, and every write after it is skipped.
void WriteCodes(Context& ctx, const CodesLayout& l, const CommCodes& codes) {
    const SettingsBlock zeros{};
    for (const ZeroRun& r : l.zeroRuns)
        for (std::uint16_t k = 0; k < r.count; ++k)
            SettingsWrite(ctx.link, kMemory1, static_cast<std::uint16_t>(r.first + k * kZeroBlock), zeros);
    for (std::uint16_t a : l.ffBytes)
        if (a != 0) SettingsByteWrite(ctx.link, kMemory1, a, 0xFF);
    SettingsByteWrite(ctx.link, kMemory1, l.oneByte, 0x01);
    Write(ctx, l.fourZeros, {0x00, 0x00, 0x00, 0x00});
    Write(ctx, l.codeA, {codes.a.begin(), codes.a.end()});
    Write(ctx, l.codeB, {codes.b.begin(), codes.b.end()});
    Write(ctx, l.zero2, {0x00, 0x00});
    Write(ctx, l.zero3, {0x00, 0x00, 0x00});
    Write(ctx, l.ff2, {0xFF, 0xFF});
    Write(ctx, l.ff3, {0xFF, 0xFF, 0xFF});
    for (std::uint16_t a : l.zeroBytes) SettingsByteWrite(ctx.link, kMemory1, a, 0x00);
}

StageOutcome CodesFailed(Context& ctx) {
    StatusError(ctx.window);
    return StageOutcome::UpdateFailed;
}

// Sector 6 erased with its last byte 0x00, then the settings of the panel's
// group cleared and given their start values and the default codes.
StageOutcome CommunicationCodesRestart(Context& ctx) {
    ctx.window.AMadd("Communication codes restart");
    // The panel is written from here on: the outcome and the session log
    // must say so.
    ctx.decisions.panelWritten = true;
    if (SectorErase(ctx.link, kCodesSector) != Outcome::Done) return CodesFailed(ctx);
    Page last;
    last.fill(0xFF);
    last.back() = 0x00;
    if (PageWrite(ctx.link, kCodesLastPage, last) != Outcome::Done) return CodesFailed(ctx);

    ctx.link.starter.writeFailure = false;
    const std::optional<std::uint8_t> group = PanelGroup(ctx.panel.panelType);
    const CodesLayout* layout = group ? CodesLayoutOf(*group) : nullptr;
    const std::optional<CommCodes> codes = group ? BuiltInCommCodes(*group) : std::nullopt;
    if (!layout || !codes) return CodesFailed(ctx);
    WriteCodes(ctx, *layout, *codes);
    if (ctx.link.starter.writeFailure) return CodesFailed(ctx);
    StatusOk(ctx.window);
    return StageOutcome::Continue;
}

// Restarts the panel and watches CTS for its program to come up, then
// closes the port.
void PanelRestart(Context& ctx, bool earlyEndAllowed) {
    Window& w = ctx.window;
    w.AMadd("Restarting panel");
    int low = 0;
    for (int i = 0; i < RestartWatch::kSamplesBefore; ++i) {
        w.pump();
        if (!ctx.rs.RSgetCTS()) ++low;
    }
    const bool restarted = Restart(ctx.link);

    w.ShowWait(true);
    RestartWatch watch(earlyEndAllowed, low);
    const std::uint16_t start = ctx.clock.Tick16();
    {
        const FineTimer fine(ctx.clock);
        for (int n = 0;; ++n) {
            const bool noLines = ctx.rs.RSmodemLinesAbsent();
            if (!noLines && n % kSamplesPerPump == 0) w.pump();
            if (watch.Sample(ctx.rs.RSgetCTS())) break;
            if (TickDiff(ctx.clock.Tick16(), start) >= kWatchMs || ctx.asked.stop) break;
            if (noLines)
                ctx.rs.RSclear(kNoLinesSampleMs);
            else
                ctx.clock.SleepMs(watch.Counting() ? kPulseSampleMs : kRestSampleMs);
        }
    }
    WaitMs(ctx, 10);
    ctx.rs.RSdone();
    w.ShowWait(false);

    if (!ctx.asked.stop) {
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

    enum class Message { None, Updated, Compared } message = Message::None;
    if (ctx.programMode) {
        PanelRestart(ctx, earlyEndAllowed);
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
