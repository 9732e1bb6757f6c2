#pragma once
// The program's start-up after the windows and the context exist, the same
// in every shell: the command line taken apart, then the path it chose.
#include <string>
#include <vector>

#include "shell/CommandLine.h"
#include "shell/Commands.h"

namespace velmor {

// Seeds the random numbers, takes the arguments apart (asking the
// permission server for REG arguments, service mode for "overwrite") and
// sets the session's options. The exit code starts at 0.
CommandLine TakeCommandLine(Context& ctx, const std::vector<std::string>& arguments);

// The unattended path: the window shown, one Program session on the command
// line's port and file, the port closed. The exit code is left in ctx.
void RunUnattended(Context& ctx, ShellWindow& shell, const CommandLine& cl);

// Runs the start-up path the command line chose. True: the window's own
// loop runs next (the user's commands); false: the program ends now with
// ctx.exitCode.
bool RunStartPath(Context& ctx, ShellWindow& shell, const CommandLine& cl);

// No screen anyone could click on: what the user would have done cannot
// happen, so the program ends with the code it has (a line on standard
// error says so). Returns that code.
int NoScreen(int exitCode);

}  // namespace velmor
