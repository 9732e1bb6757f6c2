#pragma once
// The words that end the session's status lines and the progress drawn on
// them, each with its width and attribute in one place.
#include <cstdint>

#include "platform/Window.h"
#include "session/Outcomes.h"

namespace velmor {

struct Context;

// A status at least this wide covers the percentage the line showed ("100%").
constexpr int kPercentWidth = 4;

// "   ok", neutral.
void StatusOk(Window& w, int minWidth = 0);
// "ERROR", red bold.
void StatusError(Window& w, int minWidth = 0);
// The word of a "Programs comparison" line: "   ok" for equal programs,
// otherwise "newer" or "older" for the file's.
void StatusCompared(Window& w, bool equal, bool newer);
// Blanks the percentage of a line whose work a stop cut short.
void StatusStopped(Window& w);

// "NO RS connection", red bold: the panel stopped answering. A stop ends the
// session the same way, without the status.
void NoRsConnection(Window& w, bool stop);
// The same as the outcome of a stage.
StageOutcome NoConnection(Window& w, bool stop);
StageOutcome NoConnection(Context& ctx);

// Progress of the current line as a percentage (0-100).
void ProgressPercent(Window& w, int percent);
// Progress of the current line as `done` of `last`.
void ProgressOf(Window& w, int done, int last);

// The percentage of the main program area's verification and comparison:
// the whole bar, or its first 94 % when the copy of the first 16 KiB is
// checked after it (flash chips 1 and 4).
std::uint32_t MainAreaShare(std::uint8_t flashChip);
// The percentage at block `n` (0-31) of the copy area's check: 94 to 100.
int CopyAreaPercent(std::uint32_t n);

}  // namespace velmor
