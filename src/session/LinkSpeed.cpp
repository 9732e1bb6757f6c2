/*
 * Opens the port and changes its speed through the context's link, leaving the result in the
 * status bar, the lost-port mark and the exit code. Nothing here clears the mark, so a later
 * successful open does not undo it.
 */
#include "session/LinkSpeed.h"

#include "base/Texts.h"
#include "session/Context.h"
#include "session/Outcomes.h"

namespace velmor {

namespace {
constexpr const char* kSpeedTexts[3] = {" 9600 bps", " 57600 bps", " 115200 bps"};
}  // namespace

void ReportLinkSpeed(Context& ctx, std::uint16_t speed, bool ok) {
    // The speed indexes kSpeedTexts, so a larger value leaves the status bar alone; a failed open
    // is marked all the same.
    if (speed <= kSpeed115200)
        ctx.window.SetStatusPanel(1, Cut255(" " + ctx.rs.selectedPort + kSpeedTexts[speed]));
    if (!ok) ctx.decisions.portLost = true;
}

bool ApplyLinkSpeed(Context& ctx) { return ctx.link.ApplySpeed(); }

bool StepLinkSpeed(Context& ctx) { return ctx.link.StepSpeed(); }

PortOpen ConnectPort(Context& ctx) {
    if (ctx.rs.selectedPort.empty()) {
        const PortDialogResult r = ctx.window.PortDialog();
        if (!r.ok || r.port.empty()) return PortOpen::NotChosen;
        // Kept before the open is tried: after a failure the next call retries this port without
        // asking.
        ctx.rs.selectedPort = r.port;
        ctx.link.fastLinkAllowed = r.fastRS;
        ctx.link.speed = kSpeed9600;
    }
    return ApplyLinkSpeed(ctx) ? PortOpen::Opened : PortOpen::NotOpened;
}

bool OpenLink(Context& ctx) {
    const PortOpen r = ConnectPort(ctx);
    SetExitCode(ctx, OutcomeOf(r));
    return r == PortOpen::Opened;
}

StageOutcome WithPortLost(const Context& ctx, StageOutcome o) {
    return o == StageOutcome::Ended && ctx.decisions.portLost ? StageOutcome::PortFailed : o;
}

}  // namespace velmor
