#include "protocol/Commands.h"

#include "session/Context.h"

namespace velmor {

// Placeholder until the panel commands land.
bool Restart(Context& ctx) { (void)ctx; return false; }

}  // namespace velmor
