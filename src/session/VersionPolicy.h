#pragma once
// The entry that the version policy leaves to the stages after it.

namespace velmor {

struct Context;

// After the version policy returned Continue: true when the main flash is to
// be programmed (Program mode, no ST-only option, programs not equal; the
// settings conversions, the erase, the programming and the verification
// run), false for the no-programming path (Test mode verifies, the ST-only
// option and equal programs go straight on to the ST stage).
bool ProgramsMainFlash(const Context& ctx);

}  // namespace velmor
