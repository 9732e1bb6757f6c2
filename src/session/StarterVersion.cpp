// "Starter version": the Starter's REG record, read until three reads in a
// row agree, and the session tag that guards every erase and page write.
#include <algorithm>

#include "firmware/Identification.h"
#include "protocol/Commands.h"
#include "session/Context.h"
#include "session/Stages.h"

namespace velmor {

namespace {
constexpr std::uint32_t kStarterAddress = 0x70000;
constexpr std::size_t kRegOffset = 0x10;
constexpr int kStableReads = 3;
}  // namespace

bool ReadStarterVersion(Context& ctx, std::uint8_t starterVersion) {
    ctx.window.AMadd("Starter version");
    ctx.link.starter.version = starterVersion;
    ctx.panel.regRewrite = false;

    int stable = 0;
    Page page{};
    while (stable < kStableReads) {
        ++stable;
        // Random bytes first: a failed read can never look like a stable one.
        for (auto& b : page) b = static_cast<std::uint8_t>(ctx.Random(256));
        const bool ok = PageRead(ctx.link, kStarterAddress, page);
        bool changed = false;
        for (std::size_t i = 0; i < ctx.panel.reg.size(); ++i) {
            if (page[kRegOffset + i] != ctx.panel.reg[i]) {
                ctx.panel.reg[i] = page[kRegOffset + i];
                changed = true;
            }
        }
        if (!ok || changed) stable = 0;
        if (ctx.stopFlag) return false;
    }
    ctx.panel.regMaskLetter = RegTextAndLetter(ctx.panel.reg).letter;
    return true;
}

bool RegisterSessionTag(Context& ctx) {
    if (ctx.link.starter.version < 0x52) return true;
    ctx.SeedRandom();
    auto& tag = ctx.link.starter.tag;
    tag[0] = ctx.window.HandleLowByte();
    tag[1] = static_cast<std::uint8_t>(ctx.clock.NowMs() & 0xFF);
    tag[2] = static_cast<std::uint8_t>(ctx.Random(256));
    tag[3] = static_cast<std::uint8_t>(ctx.Random(256));
    ctx.link.starter.tagCountdown = static_cast<std::uint8_t>(5 + ctx.Random(9));

    int good = 0;
    while (good < 3) {
        if (TagCheck(ctx.link)) {
            ++good;
        } else {
            good = 0;
            TagSet(ctx.link);
        }
        if (ctx.stopFlag) return false;
    }
    return true;
}

void ApplyRegRequest(Context& ctx) {
    if (!ctx.options.regOptionGiven) return;
    for (std::size_t i = 0; i < ctx.panel.reg.size(); ++i) {
        if (ctx.panel.reg[i] != ctx.options.requestedReg[i]) {
            ctx.panel.reg[i] = ctx.options.requestedReg[i];
            ctx.panel.regRewrite = true;
        }
    }
}

void ValidateConversionRequests(Context& ctx) {
    Options& o = ctx.options;
    if (o.convertToB4 && !(ctx.panel.panelType == 8 && ctx.file.panelType == 7)) {
        o.convertToB4 = false;
        o.commCodes = false;
    }
    if (o.convertToB5 && !(ctx.panel.panelType == 7 && ctx.file.panelType == 8)) {
        o.convertToB5 = false;
        o.commCodes = false;
    }
    if (o.convertEdition && ctx.file.isOrvik == ctx.panel.isOrvik) {
        o.convertEdition = false;
        o.commCodes = false;
    }
    if (o.convertToB4) { ctx.window.AMadd(""); ctx.window.AMstatus("-->       CORVANT B4", 0, attr::kNormal); }
    if (o.convertToB5) { ctx.window.AMadd(""); ctx.window.AMstatus("-->       CORVANT B5", 0, attr::kNormal); }
    if (o.convertEdition) {
        ctx.window.AMadd("");
        ctx.window.AMstatus(ctx.file.isOrvik ? "CORVANT --> ORVIK" : "ORVIK --> CORVANT", 0, attr::kNormal);
        o.commCodes = false;
    }
}

}  // namespace velmor
