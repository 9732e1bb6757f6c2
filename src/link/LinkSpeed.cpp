#include "link/LinkSpeed.h"

#include "session/Context.h"

namespace velmor {

// Placeholders until the serial link lands: no port opens.
bool OpenLink(Context& ctx) { (void)ctx; return false; }
bool ApplyLinkSpeed(Context& ctx) { ctx.exitCode = exitcode::kPortFailed; return false; }
bool StepLinkSpeed(Context& ctx) { return ApplyLinkSpeed(ctx); }

}  // namespace velmor
