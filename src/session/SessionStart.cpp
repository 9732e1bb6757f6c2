// Session start: a fresh permission identifier, the flags of the last
// session cleared, the firmware file read and checked again, the port opened.
#include "session/LinkSpeed.h"
#include "session/Context.h"
#include "session/FileCheck.h"
#include "session/ServiceGlue.h"
#include "session/Stages.h"

namespace velmor {

StageOutcome SessionStart(Context& ctx, std::uint8_t mode) {
    RenewPermissionId(ctx);
    ctx.input.file.isOrvik = false;
    ctx.panel.isOrvik = false;
    ctx.decisions.unattended = mode != 0;
    ctx.decisions.programsEqual = false;
    ctx.decisions.forcedProgramming = false;
    ctx.decisions.panelWritten = false;
    ctx.decisions.sectorsRewritten = 0;
    ctx.decisions.portReady = false;
    // A Starter updater met by the last session set its ST-only option
    // aside for that session only.
    if (ctx.decisions.stOnlySetAside) ctx.input.options.stOnly = true;
    ctx.decisions.stOnlySetAside = false;
    ctx.decisions.updaterSought = false;
    ctx.decisions.updaterInPanel = false;
    // A refused file has set its own exit code (1, or 0 for the version and
    // language refusals).
    if (!OpenFile(ctx, false)) return StageOutcome::Ended;
    ctx.decisions.portReady = OpenLink(ctx);
    // A port that did not open has set exit code 2 through the link speed
    // report.
    return ctx.decisions.portReady ? StageOutcome::Continue : StageOutcome::Ended;
}

}  // namespace velmor
