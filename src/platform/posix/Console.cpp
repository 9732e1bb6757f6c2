/*
 * Tells a terminal from a pipe, file or closed descriptor on standard output.
 */
#include "platform/Console.h"

#include <unistd.h>

namespace velmor {

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace velmor
