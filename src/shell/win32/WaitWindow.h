#pragma once
#include <windows.h>

namespace velmor::win32 {

// The small "Wait..." window shown while the panel restarts, centred on the
// main window. The user cannot close it (Alt+F4 and Esc do nothing); only the
// program hides it. Showing it does not take the focus from the main window.
class WaitWindow {
public:
    explicit WaitWindow(HWND owner);
    ~WaitWindow();
    WaitWindow(const WaitWindow&) = delete;
    WaitWindow& operator=(const WaitWindow&) = delete;

    void Show(bool visible);
    HWND hwnd() const { return hwnd_; }

private:
    HWND owner_ = nullptr;
    HWND hwnd_ = nullptr;
};

}  // namespace velmor::win32
