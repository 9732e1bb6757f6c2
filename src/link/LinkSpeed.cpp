/*
 * Opens the serial link at one of three speeds: an index in the context picks the divisor for the
 * port and the label for the status bar. Opening and stepping both end in the same apply step.
 */
#include "link/LinkSpeed.h"

#include "protocol/Helpers.h"
#include "session/Context.h"

namespace velmor {

namespace {

struct SpeedRow {
    std::uint16_t divisor;
    const char* text;
};
// Indexed by ctx.linkSpeed; the divisor divides 115200, so index 1 gives 115200 / 2 = 57600.
constexpr SpeedRow kSpeeds[3] = {{12, " 9600 bps"}, {2, " 57600 bps"}, {1, " 115200 bps"}};

}  // namespace

bool ApplyLinkSpeed(Context& ctx) {
    if (ctx.linkSpeed > 2) {
        ctx.exitCode = exitcode::kPortFailed;
        return false;
    }
    const SpeedRow& row = kSpeeds[ctx.linkSpeed];
    const bool ok = ctx.rs.RSinit(row.divisor, 'N');
    // The status bar names the port and the speed tried, opened or not.
    ctx.window.SetStatusPanel(1, Cut255(" " + ctx.rs.selectedPort + row.text));
    if (!ok) ctx.exitCode = exitcode::kPortFailed;
    return ok;
}

bool StepLinkSpeed(Context& ctx) {
    ctx.linkSpeed = ctx.linkSpeed >= 2 ? 0 : static_cast<std::uint16_t>(ctx.linkSpeed + 1);
    return ApplyLinkSpeed(ctx);
}

bool OpenLink(Context& ctx) {
    if (ctx.rs.selectedPort.empty()) {
        const PortDialogResult r = ctx.window.PortDialog();
        if (!r.ok) ctx.rs.selectedPort.clear();
        // A cancelled dialog leaves the exit code untouched, unlike a failed open.
        if (ctx.rs.selectedPort.empty()) return false;
        ctx.fastLinkAllowed = r.fastRS;
        ctx.linkSpeed = 0;
    }
    return ApplyLinkSpeed(ctx);
}

}  // namespace velmor
