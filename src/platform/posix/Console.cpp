#include "platform/Console.h"

#include <unistd.h>

#include <cstdio>

namespace velmor {

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void WriteToConsole(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace velmor
