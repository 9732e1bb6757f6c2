#include "session/Session.h"

#include "protocol/Helpers.h"
#include "session/Context.h"

namespace velmor {

// Placeholder until the session lands: nothing is connected, nothing is
// reported as done.
void CORVANTuniversal(Context& ctx, std::uint8_t mode) {
    ctx.unattended = mode != 0;
    ctx.window.AMadd("Connecting");
    ctx.window.AMstatus("NO RS connection", 0, 9);
    ctx.exitCode = exitcode::kNoConnection;
}

}  // namespace velmor
