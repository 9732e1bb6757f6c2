// The settings format conversions, run only when the main flash is to be
// programmed.
#include "session/Context.h"
#include "session/Stages.h"

namespace velmor {

StageOutcome SettingsConversions(Context& ctx) {
    (void)ctx;
    return StageOutcome::Continue;
}

}  // namespace velmor
