#pragma once
#include <cstdint>
#include <string>

// The shared helpers as the session calls them on its context: the box,
// the stop-aware wait and the image buffer copies.
#include "firmware/Image.h"
#include "platform/Window.h"
#include "base/Texts.h"
#include "session/AskBox.h"
#include "session/Outcomes.h"

namespace velmor {

struct Context;

bool AskBox(Context& ctx, const std::string& text, BoxType type, bool okOnly);
// An error box that ends the session (`show` false: the box the stop flag
// left unshown). Its text is the session's end reason in the run's record;
// in an unattended session, where no one waits at the screen, the status
// list gives it too, on lines of its own after the system's texts. Returns
// `o`.
StageOutcome EndingBox(Context& ctx, const std::string& text, StageOutcome o, bool show = true);
// Stop-aware pumped wait; at most 55 ms counted per round, sleeps between
// rounds in short OS waits.
void WaitMs(Context& ctx, std::uint16_t ms);

void ImageStore(Context& ctx, std::uint32_t offset, const std::uint8_t* src, std::uint16_t count);
void ImageFetch(Context& ctx, std::uint32_t offset, std::uint8_t* dst, std::uint16_t count);

}  // namespace velmor
