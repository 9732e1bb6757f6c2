#pragma once
#include <cstdint>

namespace velmor {

struct Context;

// Opens the selected port (asking the port dialog when none is selected) at
// the current link speed.
bool OpenLink(Context& ctx);
// RSinit at the divisor of the link speed state; status bar text; exit code 2
// on failure.
bool ApplyLinkSpeed(Context& ctx);
// 9600 -> 57600 -> 115200 -> 9600, applied at once.
bool StepLinkSpeed(Context& ctx);

}  // namespace velmor
