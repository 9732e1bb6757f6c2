#pragma once
// The command line's own description: "--help", "-h" or "/?" as the only
// argument prints the command-line forms and the exit codes and ends with 0.
// Both editions and both systems print the same text, each edition in its
// own name.
#include <string>

#include "editions/Edition.h"

namespace velmor {

// "--help", "-h" or "/?".
bool IsHelpArgument(const std::string& arg);

// The program's name: "velmor-fr", "velmor-nl".
std::string ToolName(const Edition& e);

// The text, lines ended by a line feed.
std::string HelpText(const Edition& e);

}  // namespace velmor
