#pragma once
#include <QApplication>
#include <string>
#include <vector>

#include "editions/Edition.h"

namespace velmor {

// Before the application object exists: on a system with no display at all,
// or an X display that cannot be reached, the windows go to the offscreen
// platform instead of failing to start; with VELMOR_NO_SCREEN set they go
// there whatever the system has.
void ChooseScreenlessPlatform();

// Before the application object exists: the toolkit's notes that are noise
// to the user (no XDG_RUNTIME_DIR, raise() on a platform without it) are
// dropped; every other message goes where it went.
void QuietToolkitNoise();

// The program's arguments (without its name) as the bytes it was given, once
// the application object has taken out its own options. A file name is never
// decoded and encoded again: bytes that are no text in the system's encoding
// stay what they are.
std::vector<std::string> ArgumentBytes(int argc, char** argv);

// The program: creates the windows and the context, takes the command line
// apart and runs the chosen path. Returns the process exit code. With no
// screen to click, the paths that wait for the user end instead.
int RunApplication(QApplication& app, const Edition& edition, const std::vector<std::string>& arguments);

struct Context;
class TFormFlash;
// The paths of RunApplication once the windows and the context exist: the
// command line taken apart and the chosen path run; returns the exit code.
int RunPaths(QApplication& app, Context& ctx, TFormFlash& flash, const std::vector<std::string>& arguments);

}  // namespace velmor
