// Session start: a fresh permission identifier, the flags of the last
// session cleared, the firmware file read and checked again, the port opened.
#include "session/LinkSpeed.h"
#include "session/Context.h"
#include "session/FileCheck.h"
#include "session/ServiceGlue.h"
#include "session/Stages.h"

namespace velmor {

StageOutcome SessionStart(Context& ctx, Launch launch) {
    RenewPermissionId(ctx);
    ctx.input.file.isOrvik = false;
    ctx.panel.isOrvik = false;
    // What the last session decided ends with it (a Starter updater it met
    // set the ST-only option aside for that session only).
    ctx.decisions = Decisions{};
    ctx.link.portLost = false;
    ctx.decisions.unattended = launch == Launch::Unattended;
    const FileOpen file = LoadFile(ctx, false);
    if (file != FileOpen::Accepted) return OutcomeOf(file);
    ctx.record.notes.fileAccepted = true;
    const PortOpen port = ConnectPort(ctx);
    ctx.decisions.portReady = port == PortOpen::Opened;
    return OutcomeOf(port);
}

}  // namespace velmor
