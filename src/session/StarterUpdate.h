#pragma once
// The Starter update: the image that fits the panel's flash chip and model,
// with the session's REG record patched in, written at 0 and at 0x60000;
// then the restart, the switch request that the written updater answers, and
// the handshakes with the new Starter at 9600 bit/s.
#include <cstdint>
#include <optional>
#include <string>

#include "session/Outcomes.h"

namespace velmor {

struct Context;
struct Edition;
class PanelLink;

enum class StarterUpdateResult : std::uint8_t {
    Failed = 0,   // an erase, write, check, restart, switch or handshake step failed
    Updated = 1,  // the new Starter answers: identify the panel again
    Refused = 2,  // ended before anything was switched: no image for the chip,
                  // image damage, a refused permission or a No answer
};

// One Starter update. languageChange: the Starter's language is to change,
// which needs the LANGUAGE SERVER's permission before the writes and again
// before the restart. It ends with how the session goes on: Continue
// after Updated; NoConnection when the panel stopped answering while the
// updater was written or checked; StarterFailed (exit code 4, "Errors - try
// again.") in every other case. An updater written while the old Starter
// answers, that is then not to run (its copies differ after the second
// write, a No, a refused permission), is erased from sector 0 again.
struct StarterUpdateEnd {
    StarterUpdateResult result;
    StageOutcome ending;
};
StarterUpdateEnd StarterUpdate(Context& ctx, bool languageChange);

// Whether sector 0 holds a Starter updater the tool writes (one of the two
// images of the panel's flash chip, with whatever REG record it carries):
// the first page against the images outside the REG record, then every
// block by its block check values. False for a chip without images; none
// when the panel did not answer.
std::optional<bool> UpdaterInSector0(PanelLink& link, const Edition& edition, std::uint8_t flashChip);

// The question before the restart for a panel type code: panel types 0, 1,
// 4 and 5 switch off OUT1 and OUT2 only, the others all outputs.
std::string OutputsQuestion(std::uint8_t panelType);

}  // namespace velmor
