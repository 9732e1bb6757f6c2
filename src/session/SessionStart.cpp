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
    ctx.file.isOrvik = false;
    ctx.panel.isOrvik = false;
    ctx.unattended = mode != 0;
    ctx.programsEqual = false;
    ctx.forcedProgramming = false;
    ctx.panelChanged = false;
    ctx.sectorsRewritten = 0;
    ctx.portReady = false;
    // A Starter updater met by the last session set its ST-only option
    // aside for that session only.
    if (ctx.stOnlySetAside) ctx.options.stOnly = true;
    ctx.stOnlySetAside = false;
    ctx.updaterSought = false;
    ctx.updaterInPanel = false;
    // A refused file has set its own exit code (1, or 0 for the version and
    // language refusals).
    if (!OpenFile(ctx, false)) return StageOutcome::Ended;
    ctx.portReady = OpenLink(ctx);
    // A port that did not open has set exit code 2 through the link speed
    // report.
    return ctx.portReady ? StageOutcome::Continue : StageOutcome::Ended;
}

}  // namespace velmor
