#include "shell/win32/WaitWindow.h"

namespace velmor::win32 {

// Placeholder until the window is drawn.
WaitWindow::WaitWindow(HWND owner) : owner_(owner) {}

WaitWindow::~WaitWindow() = default;

void WaitWindow::Show(bool) {}

}  // namespace velmor::win32
