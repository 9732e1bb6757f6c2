// The Win32 "Wait..." window under wine, on a screen: owned by a main
// window, centred on it, shown without taking the focus, not closed by the
// user. Drawn into wait-<dpi>.png.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PngWriter.h"
#include "WindowPicture.h"
#include "shell/win32/WaitWindow.h"

namespace velmor {
namespace {

void Drain() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

// A main window standing in for the shell's, active and with the focus.
struct Owner {
    Owner() {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
        wc.lpszClassName = L"VelmorTestOwner";
        RegisterClassExW(&wc);
        hwnd = CreateWindowExW(0, L"VelmorTestOwner", L"Owner", WS_OVERLAPPEDWINDOW, 100, 80, 640, 480, nullptr,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
        ShowWindow(hwnd, SW_SHOW);
        SetForegroundWindow(hwnd);
        SetFocus(hwnd);
        Drain();
    }
    ~Owner() { DestroyWindow(hwnd); }
    HWND hwnd = nullptr;
};

POINT Centre(HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

TEST(Win32WaitWindow, CentredOnTheOwnerWithoutTakingTheFocus) {
    Owner owner;
    ASSERT_EQ(GetActiveWindow(), owner.hwnd);
    win32::WaitWindow wait(owner.hwnd);
    ASSERT_NE(wait.hwnd(), nullptr);
    EXPECT_FALSE(IsWindowVisible(wait.hwnd()));  // nothing before Show
    EXPECT_EQ(GetWindow(wait.hwnd(), GW_OWNER), owner.hwnd);

    wait.Show(true);
    Drain();
    EXPECT_TRUE(IsWindowVisible(wait.hwnd()));
    EXPECT_EQ(GetActiveWindow(), owner.hwnd);
    EXPECT_EQ(GetFocus(), owner.hwnd);
    const int dpi = WindowPicture::Dpi();
    RECT client{};
    GetClientRect(wait.hwnd(), &client);
    EXPECT_EQ(client.right, MulDiv(234, dpi, 96));
    EXPECT_EQ(client.bottom, MulDiv(74, dpi, 96));
    POINT a = Centre(owner.hwnd), b = Centre(wait.hwnd());
    EXPECT_LE(std::abs(a.x - b.x), 1);
    EXPECT_LE(std::abs(a.y - b.y), 1);
    wchar_t title[64] = {};
    GetWindowTextW(wait.hwnd(), title, 64);
    EXPECT_EQ(std::wstring(title), L"Information");

    // The text "Wait..." in the middle of the client area.
    WindowPicture pic;
    ASSERT_TRUE(pic.Take(wait.hwnd(), "wait-" + std::to_string(dpi) + ".png"));
    POINT origin{0, 0};
    ClientToScreen(wait.hwnd(), &origin);
    RECT frame{};
    GetWindowRect(wait.hwnd(), &frame);
    const int ox = origin.x - frame.left, oy = origin.y - frame.top;
    EXPECT_GT(pic.Dark(ox + client.right / 3, oy + client.bottom / 4, ox + client.right * 2 / 3, oy + client.bottom * 3 / 4),
              10);
    EXPECT_EQ(pic.Dark(ox, oy, ox + client.right / 4, oy + client.bottom), 0);

    // A click on it does not activate it.
    EXPECT_EQ(SendMessageW(wait.hwnd(), WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(owner.hwnd),
                           MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN)),
              MA_NOACTIVATE);
}

TEST(Win32WaitWindow, OnlyTheProgramHidesIt) {
    Owner owner;
    win32::WaitWindow wait(owner.hwnd);
    wait.Show(true);
    Drain();
    // No close box; Alt+F4 (SC_CLOSE), WM_CLOSE and Esc leave it up.
    EXPECT_EQ(GetWindowLongPtrW(wait.hwnd(), GWL_STYLE) & WS_SYSMENU, 0);
    SendMessageW(wait.hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
    SendMessageW(wait.hwnd(), WM_CLOSE, 0, 0);
    PostMessageW(wait.hwnd(), WM_KEYDOWN, VK_ESCAPE, 0);
    Drain();
    EXPECT_TRUE(IsWindow(wait.hwnd()));
    EXPECT_TRUE(IsWindowVisible(wait.hwnd()));

    wait.Show(false);
    EXPECT_FALSE(IsWindowVisible(wait.hwnd()));
    // Shown again after the owner moved: centred on it where it is now.
    SetWindowPos(owner.hwnd, nullptr, 300, 200, 500, 400, SWP_NOZORDER | SWP_NOACTIVATE);
    wait.Show(true);
    Drain();
    POINT a = Centre(owner.hwnd), b = Centre(wait.hwnd());
    EXPECT_LE(std::abs(a.x - b.x), 1);
    EXPECT_LE(std::abs(a.y - b.y), 1);
    EXPECT_EQ(GetActiveWindow(), owner.hwnd);
    HWND waitWindow = wait.hwnd();
    {
        win32::WaitWindow gone(owner.hwnd);
        waitWindow = gone.hwnd();
    }
    EXPECT_FALSE(IsWindow(waitWindow));  // the object takes its window with it
}

}  // namespace
}  // namespace velmor
