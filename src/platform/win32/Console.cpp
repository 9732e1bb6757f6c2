/*
 * Tells whether standard output goes to a terminal or other character device.
 */
#include "platform/Console.h"

#include <io.h>

#include <cstdio>

namespace velmor {

bool StdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

}  // namespace velmor
