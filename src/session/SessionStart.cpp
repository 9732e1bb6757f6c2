// Session start: a fresh permission identifier, the flags of the last
// session cleared, the firmware file read and checked again, the port opened.
#include "firmware/OpenFile.h"
#include "link/LinkSpeed.h"
#include "service/Service.h"
#include "session/Context.h"
#include "session/Stages.h"

namespace velmor {

bool SessionStart(Context& ctx, std::uint8_t mode) {
    RenewPermissionId(ctx);

    ctx.file.isOrvik = false;
    ctx.panel.isOrvik = false;
    ctx.unattended = mode != 0;
    ctx.programsEqual = false;
    ctx.forcedProgramming = false;
    ctx.panelChanged = false;
    ctx.portReady = false;

    if (!OpenFile(ctx, false)) return false;
    ctx.portReady = OpenLink(ctx);
    return ctx.portReady;
}

}  // namespace velmor
