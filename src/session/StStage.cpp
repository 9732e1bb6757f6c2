// The ST microcontroller stage of panel types 4 to 8.
#include "session/Context.h"
#include "session/Stages.h"

namespace velmor {

StageOutcome StStage(Context& ctx) {
    (void)ctx;
    return StageOutcome::Continue;
}

}  // namespace velmor
