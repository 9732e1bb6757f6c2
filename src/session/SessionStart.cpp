// Session start: a fresh permission identifier, the flags of the last
// session cleared, the firmware file read and checked again, the port opened.
#include "firmware/OpenFile.h"
#include "link/LinkSpeed.h"
#include "session/Context.h"
#include "session/Stages.h"

namespace velmor {

bool SessionStart(Context& ctx, std::uint8_t mode) {
    ctx.permissionId.resize(12, '\0');
    for (char& c : ctx.permissionId) c = static_cast<char>(static_cast<std::uint8_t>(c) + ctx.Random(256));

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
