#pragma once
// The process's standard output as a terminal or not (platform/posix,
// platform/win32): a terminal gets lines refreshed in place and colour.

namespace velmor {

bool StdoutIsTerminal();

}  // namespace velmor
