#pragma once
// The process's standard output as a terminal or not (platform/posix,
// platform/win32): a terminal gets lines refreshed in place and colour.
#include <string>

namespace velmor {

bool StdoutIsTerminal();

// The text on the standard output. A Windows program of the window
// subsystem has none when it was started from a console without a
// redirection: the text goes to the console it was started from.
void WriteToConsole(const std::string& text);

}  // namespace velmor
