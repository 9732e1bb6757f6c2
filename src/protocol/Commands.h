#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace velmor {

struct Context;

// Panel commands over the frame exchange. Only the declarations the other
// subsystems call are fixed here; the protocol adds the rest.
bool Restart(Context& ctx);

}  // namespace velmor
