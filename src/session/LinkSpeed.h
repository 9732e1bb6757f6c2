#pragma once
#include <cstdint>

#include "session/Outcomes.h"

namespace velmor {

struct Context;
class PanelLink;

// Opens the selected port (asking the port dialog when none is selected) at
// the current link speed.
PortOpen ConnectPort(Context& ctx);
// The same as a command of its own (the window's Restart): its exit code set
// through the outcome table. True when the port opened.
bool OpenLink(Context& ctx);
// What an attempt to put the port at a link speed shows the technician and
// the script: the status bar names the port and the speed tried (only the
// port while it has not opened in this session); the first failure's reason
// is kept for the status list and the record. (The link itself marks the
// port lost.)
void ReportLinkSpeed(Context& ctx, std::uint16_t speed, bool ok);
// The reason the port did not open, as a line of the status list after the
// texts of the step that met it; once per session (or window command).
void ShowPortError(Context& ctx);
// A session (or command) that ends without a code of its own after the port
// did not open again somewhere on the way (the link's portLost) ends as a
// port failure (2).
StageOutcome WithPortLost(const PanelLink& link, StageOutcome o);
// RSinit at the divisor of the link speed state (reported as above).
bool ApplyLinkSpeed(Context& ctx);
// 9600 -> 57600 -> 115200 -> 9600, applied at once.
bool StepLinkSpeed(Context& ctx);

}  // namespace velmor
