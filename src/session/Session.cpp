#include "session/Session.h"

#include "session/Context.h"
#include "session/Stages.h"

namespace velmor {

void CORVANTuniversal(Context& ctx, std::uint8_t mode) {
    if (!SessionStart(ctx, mode)) return;
    if (!ConnectStarter(ctx)) return;
    if (!IdentifyPanel(ctx)) return;
    // The version policy, programming and the panel restart follow the
    // identification; until they are built the session ends here and
    // reports no outcome of its own.
}

}  // namespace velmor
