#pragma once
#include <cstdint>

namespace velmor {

struct Context;

// Opens the selected port (asking the port dialog when none is selected) at
// the current link speed.
bool OpenLink(Context& ctx);
// What an attempt to put the port at a link speed leaves for the technician
// and the script: the status bar names the port and the speed tried, opened
// or not; a port that did not open sets exit code 2.
void ReportLinkSpeed(Context& ctx, std::uint16_t speed, bool ok);
// RSinit at the divisor of the link speed state (reported as above).
bool ApplyLinkSpeed(Context& ctx);
// 9600 -> 57600 -> 115200 -> 9600, applied at once.
bool StepLinkSpeed(Context& ctx);

}  // namespace velmor
