#pragma once
#include <QApplication>

#include "editions/Edition.h"

namespace velmor {

// The program: creates the windows and the context, takes the command line
// apart and runs the chosen path. Returns the process exit code.
int RunApplication(QApplication& app, const Edition& edition);

struct CommandLine;
struct Context;
class TFormFlash;
// The unattended path: one Program session on the command line's port and
// file, then the port is closed. The exit code is left in ctx.
void RunUnattended(Context& ctx, TFormFlash& flash, const CommandLine& cl);

}  // namespace velmor
