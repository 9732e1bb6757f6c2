#include "session/Status.h"

#include "firmware/FlashMap.h"
#include "session/Context.h"

namespace velmor {

void StatusOk(Window& w, int minWidth) { w.AMstatus("   ok", minWidth, attr::kNormal); }

void StatusError(Window& w, int minWidth) { w.AMstatus("ERROR", minWidth, attr::kError); }

void StatusCompared(Window& w, bool equal, bool newer) {
    if (equal)
        StatusOk(w);
    else
        w.AMstatus(newer ? "newer" : "older", 0, attr::kNormal);
}

void StatusStopped(Window& w) { w.AMstatus("", kPercentWidth, attr::kNormal); }

void NoRsConnection(Window& w, bool stop) {
    if (!stop) w.AMstatus("NO RS connection", 0, attr::kError);
}

StageOutcome NoConnection(Window& w, bool stop) {
    NoRsConnection(w, stop);
    return StageOutcome::NoConnection;
}

StageOutcome NoConnection(Context& ctx) { return NoConnection(ctx.window, ctx.asked.stop); }

void ProgressPercent(Window& w, int percent) { w.AMprogress(percent, 0, 1); }

void ProgressOf(Window& w, int done, int last) { w.AMprogress(done, last, 1); }

std::uint32_t MainAreaShare(std::uint8_t flashChip) { return HasCopyArea(flashChip) ? 94 : 100; }

// Multiplying before dividing keeps the integer steps: with 32 blocks, n = 15 gives 90 / 31 = 2
// and so 96, and n = 31 gives 100.
int CopyAreaPercent(std::uint32_t n) { return static_cast<int>(n * 6 / (kCopyBlocks - 1) + 94); }

}  // namespace velmor
