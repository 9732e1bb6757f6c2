#pragma once
#include <cstdint>
#include <string>

// The ending box as the session calls it on its context; the box itself
// (session/AskBox.h) and the image buffer copies (firmware/Image.h) come with
// it.
#include "firmware/Image.h"
#include "platform/Window.h"
#include "base/Texts.h"
#include "session/AskBox.h"
#include "session/Outcomes.h"

namespace velmor {

struct Context;

// An error box that ends the session (`show` false: the box the stop flag
// left unshown). Its text is the session's end reason in the run's record;
// in an unattended session, where no one waits at the screen, the status
// list gives it too, on lines of its own after the system's texts. Returns
// `o`.
StageOutcome EndingBox(Context& ctx, const std::string& text, StageOutcome o, bool show = true);

}  // namespace velmor
