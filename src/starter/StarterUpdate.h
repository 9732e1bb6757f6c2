#pragma once
// The Starter update: the image that fits the panel's flash chip and model,
// with the session's REG record patched in, written at 0 and at 0x60000;
// then the restart, the switch request that the written updater answers, and
// the handshakes with the new Starter at 9600 bit/s.
#include <cstdint>
#include <string>

#include "session/Outcomes.h"

namespace velmor {

struct Context;

enum class StarterUpdateResult : std::uint8_t {
    Failed = 0,   // an erase, write, restart, switch or handshake step failed
    Updated = 1,  // the new Starter answers: identify the panel again
    Refused = 2,  // ended before anything was switched: no image for the chip,
                  // image damage, a refused permission or a No answer
};

// One Starter update. languageChange: the Starter's language is to change,
// which needs the LANGUAGE SERVER's permission before the writes and after
// the restart. `ending` receives how the session goes on: Continue after
// Updated; otherwise NoConnection when a page write got no answer,
// StarterFailed when the restart, the switch or the handshake failed, Ended
// in every other case (the exit code stays as it is).
StarterUpdateResult StarterUpdate(Context& ctx, bool languageChange, StageOutcome& ending);

// The question before the restart for a panel type code: panel types 0, 1,
// 4 and 5 switch off OUT1 and OUT2 only, the others all outputs.
std::string OutputsQuestion(std::uint8_t panelType);

}  // namespace velmor
