#include "firmware/OpenFile.h"

#include "session/Context.h"

namespace velmor {

// Placeholder until the firmware file check lands: nothing is accepted.
bool OpenFile(Context& ctx, bool showDialog) {
    (void)showDialog;
    ctx.exitCode = exitcode::kFileRefused;
    return false;
}

}  // namespace velmor
