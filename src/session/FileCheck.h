#pragma once
#include "session/Outcomes.h"

namespace velmor {

struct Context;
struct Inputs;

// TFormFlash.OpenFile: loads and checks a .cax firmware file. With showDialog
// (or no selected file) the file-open dialog asks first.
FileOpen LoadFile(Context& ctx, bool showDialog);
// The same as a command of its own (the window's Open, the file given on
// the command line): its exit code set through the outcome table. True when
// the file was loaded and accepted.
bool OpenFile(Context& ctx, bool showDialog);

// The ST image check on the context's ST image buffer for the kind the file
// set (see the pure StImageCheck in firmware/StImage.h).
bool StImageCheck(Inputs& input);

}  // namespace velmor
