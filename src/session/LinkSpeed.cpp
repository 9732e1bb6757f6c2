#include "session/LinkSpeed.h"

#include "base/Texts.h"
#include "session/Context.h"
#include "session/Outcomes.h"

namespace velmor {

namespace {
constexpr const char* kSpeedTexts[3] = {" 9600 bps", " 57600 bps", " 115200 bps"};
}  // namespace

void ReportLinkSpeed(Context& ctx, std::uint16_t speed, bool ok) {
    if (ok) ctx.decisions.portOpenedOnce = true;
    if (speed <= kSpeed115200) {
        // A port that never opened runs at no speed.
        const std::string text = ctx.decisions.portOpenedOnce ? kSpeedTexts[speed] : "";
        ctx.window.SetStatusPanel(1, Cut255(" " + ctx.rs.selectedPort + text));
    }
    if (ok) return;
    RunRecord::Notes& n = ctx.record.notes;
    // Only a failed open has a reason (not a speed state out of range).
    if (n.portError.empty() && !ctx.rs.IsOpen() && ctx.rs.lastOpenError().kind != OpenFailure::None)
        n.portError = Cut255(ctx.rs.LastOpenErrorText());
}

void ShowPortError(Context& ctx) {
    RunRecord::Notes& n = ctx.record.notes;
    if (n.portError.empty() || n.portErrorShown) return;
    n.portErrorShown = true;
    ctx.window.AMadd(n.portError);
}

bool ApplyLinkSpeed(Context& ctx) { return ctx.link.ApplySpeed(); }

bool StepLinkSpeed(Context& ctx) { return ctx.link.StepSpeed(); }

PortOpen ConnectPort(Context& ctx) {
    if (ctx.rs.selectedPort.empty()) {
        const PortDialogResult r = ctx.window.PortDialog();
        if (!r.ok || r.port.empty()) return PortOpen::NotChosen;
        ctx.rs.selectedPort = r.port;
        ctx.link.fastLinkAllowed = r.fastRS;
        ctx.link.speed = kSpeed9600;
    }
    if (ApplyLinkSpeed(ctx)) return PortOpen::Opened;
    ShowPortError(ctx);
    return PortOpen::NotOpened;
}

bool OpenLink(Context& ctx) {
    const PortOpen r = ConnectPort(ctx);
    SetExitCode(ctx, OutcomeOf(r));
    return r == PortOpen::Opened;
}

StageOutcome WithPortLost(const PanelLink& link, StageOutcome o) {
    return o == StageOutcome::Ended && link.portLost ? StageOutcome::PortFailed : o;
}

}  // namespace velmor
