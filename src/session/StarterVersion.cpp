// "Starter version": the Starter's REG record, read until three reads in a
// row agree, and the session tag that guards every erase and page write.
// Both loops end after the connection's two minutes: a panel that keeps
// refusing or has gone silent is a lost link, not a reason to wait forever.
#include <algorithm>

#include "firmware/FlashMap.h"
#include "firmware/Identification.h"
#include "protocol/Commands.h"
#include "session/Context.h"
#include "session/Stages.h"
#include "session/Status.h"

namespace velmor {

namespace {
constexpr std::size_t kRegOffset = 0x10;
constexpr int kStableReads = 3;
constexpr int kGoodTagChecks = 3;
// As long as the connection may take. A round is one command with its
// retries (at most some 30 s of silence), so its whole time counts.
constexpr std::uint32_t kLoopMs = 120000;
constexpr std::uint16_t kWholeRound = 0xFFFF;

// The reads or the tag did not settle in time: the link counts as lost. A
// stop ends the session the same way, without the status.
bool LinkLost(Window& w, bool stop) {
    NoRsConnection(w, stop);
    return false;
}
}  // namespace

bool ReadStarterVersion(Context& ctx, std::uint8_t starterVersion) {
    ctx.window.AMadd("Starter version");
    ctx.link.starter.version = starterVersion;
    ctx.panel.regRewrite = false;

    int stable = 0;
    Page page{};
    TickCounter elapsed(ctx.clock, kWholeRound);
    while (stable < kStableReads) {
        ++stable;
        // Random bytes first: a failed read can never look like a stable one.
        for (auto& b : page) b = static_cast<std::uint8_t>(ctx.Random(256));
        const bool ok = PageRead(ctx.link, kStarterBase, page);
        bool changed = false;
        for (std::size_t i = 0; i < ctx.panel.reg.size(); ++i) {
            if (page[kRegOffset + i] != ctx.panel.reg[i]) {
                ctx.panel.reg[i] = page[kRegOffset + i];
                changed = true;
            }
        }
        if (!ok || changed) stable = 0;
        if (ctx.asked.stop) return false;
        if (stable < kStableReads && elapsed.Round() > kLoopMs) return LinkLost(ctx.window, ctx.asked.stop);
    }
    ctx.panel.regMaskLetter = RegTextAndLetter(ctx.panel.reg).letter;
    return true;
}

bool RegisterSessionTag(Context& ctx) {
    if (ctx.link.starter.version < kStarter52) return true;
    ctx.SeedRandom();
    auto& tag = ctx.link.starter.tag;
    tag[0] = ctx.window.HandleLowByte();
    tag[1] = static_cast<std::uint8_t>(ctx.clock.NowMs() & 0xFF);
    tag[2] = static_cast<std::uint8_t>(ctx.Random(256));
    tag[3] = static_cast<std::uint8_t>(ctx.Random(256));
    ctx.link.starter.tagCountdown = static_cast<std::uint8_t>(5 + ctx.Random(9));

    int good = 0;
    TickCounter elapsed(ctx.clock, kWholeRound);
    while (good < kGoodTagChecks) {
        if (TagCheck(ctx.link)) {
            ++good;
        } else {
            good = 0;
            TagSet(ctx.link);
        }
        if (ctx.asked.stop) return false;
        if (good < kGoodTagChecks && elapsed.Round() > kLoopMs) return LinkLost(ctx.window, ctx.asked.stop);
    }
    return true;
}

void ApplyRegRequest(const Options& options, PanelState& panel) {
    if (!options.regOptionGiven) return;
    for (std::size_t i = 0; i < panel.reg.size(); ++i) {
        if (panel.reg[i] != options.requestedReg[i]) {
            panel.reg[i] = options.requestedReg[i];
            panel.regRewrite = true;
        }
    }
}

void ValidateConversionRequests(RunRequests& o, const PanelState& panel, const FileState& file, Window& w) {
    if (o.convertToB4 && !(panel.panelType == 8 && file.panelType == 7)) {
        o.convertToB4 = false;
        o.codesRestartPending = false;
    }
    if (o.convertToB5 && !(panel.panelType == 7 && file.panelType == 8)) {
        o.convertToB5 = false;
        o.codesRestartPending = false;
    }
    if (o.convertEdition && file.isOrvik == panel.isOrvik) {
        o.convertEdition = false;
        o.codesRestartPending = false;
    }
    if (o.convertToB4) { w.AMadd(""); w.AMstatus("-->       CORVANT B4", 0, attr::kNormal); }
    if (o.convertToB5) { w.AMadd(""); w.AMstatus("-->       CORVANT B5", 0, attr::kNormal); }
    if (o.convertEdition) {
        w.AMadd("");
        w.AMstatus(file.isOrvik ? "CORVANT --> ORVIK" : "ORVIK --> CORVANT", 0, attr::kNormal);
        o.codesRestartPending = false;
    }
}

}  // namespace velmor
