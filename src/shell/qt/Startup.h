#pragma once
#include <QApplication>

#include "editions/Edition.h"

namespace velmor {

// The program: creates the windows and the context, takes the command line
// apart and runs the chosen path. Returns the process exit code.
int RunApplication(QApplication& app, const Edition& edition);

}  // namespace velmor
