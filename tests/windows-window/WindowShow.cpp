// velmor-window-show: opens one of the Win32 windows on the screen for the
// windowed rig (run-windowed.sh), with the real serial port, so that the rig
// can drive it with X keys and take its picture.
//
//   velmor-window-show.exe port-dialog SHOWN-FILE
//
// Once the dialog is on the screen, SHOWN-FILE gets "x y width height" (its
// frame in desktop pixels) and the probe's result per port; the dialog then
// waits for the keyboard. On its end the program prints
// "ok=<0|1> port=<name> fast=<0|1>" and exits with 0 after OK, 1 after
// Cancel, 3 when nothing ended it within 60 s.
//
// And what the rig reads of other programs' windows on the same desktop:
//
//   velmor-window-show.exe windows
//
// prints one line per visible top-level window: "x y width height|class|
// title|texts of its static children joined by /" (a message box's text),
// and exits with 0.
#include <windows.h>

#include <cstdio>
#include <string>

#include "link/win32/PortDialog.h"
#include "platform/win32/Win32Clock.h"
#include "platform/win32/Win32SerialPort.h"
#include "session/Context.h"
#include "support/NullPeers.h"

namespace {

// What the port probe needs of the window: its events run.
class PumpingWindow : public velmor::test::NullWindow {
public:
    void pump() override {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
};

constexpr UINT kBoundMs = 60000;
constexpr INT_PTR kTimedOut = 999;


std::string Utf8(const wchar_t* w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    s.resize(s.find('\0'));
    for (char& c : s)
        if (c == '\n' || c == '\r' || c == '|') c = ' ';
    return s;
}

std::string TextOf(HWND w) {
    wchar_t buf[1024] = {};
    SendMessageTimeoutW(w, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 2000, nullptr);
    return Utf8(buf);
}

BOOL CALLBACK StaticText(HWND child, LPARAM out) {
    wchar_t cls[64] = {};
    GetClassNameW(child, cls, 64);
    if (lstrcmpiW(cls, L"Static") == 0 && IsWindowVisible(child)) {
        const std::string t = TextOf(child);
        if (!t.empty()) {
            auto& s = *reinterpret_cast<std::string*>(out);
            if (!s.empty()) s += '/';
            s += t;
        }
    }
    return TRUE;
}

BOOL CALLBACK PrintWindowLine(HWND w, LPARAM) {
    if (!IsWindowVisible(w)) return TRUE;
    RECT r{};
    GetWindowRect(w, &r);
    wchar_t cls[128] = {};
    GetClassNameW(w, cls, 128);
    std::string texts;
    EnumChildWindows(w, StaticText, reinterpret_cast<LPARAM>(&texts));
    std::printf("%ld %ld %ld %ld|%s|%s|%s\n", r.left, r.top, r.right - r.left, r.bottom - r.top, Utf8(cls).c_str(),
                TextOf(w).c_str(), texts.c_str());
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "windows") {
        EnumWindows(PrintWindowLine, 0);
        return 0;
    }
    if (argc != 3 || std::string(argv[1]) != "port-dialog") {
        std::fprintf(stderr, "usage: velmor-window-show port-dialog SHOWN-FILE | windows\n");
        return 2;
    }
    SetProcessDPIAware();
    const std::string shownFile = argv[2];
    PumpingWindow window;
    velmor::Win32Clock clock;
    velmor::Win32SerialPort serial;
    velmor::test::NullTcp tcp;
    velmor::Context ctx(window, clock, serial, tcp, velmor::EditionFr());
    velmor::win32::PortDialog dialog(ctx, [] { return false; });
    static bool timedOut = false;
    dialog.OnShown([&](HWND dlg) {
        SetTimer(dlg, 1, kBoundMs, [](HWND d, UINT, UINT_PTR, DWORD) {
            timedOut = true;
            EndDialog(d, kTimedOut);
        });
        SetForegroundWindow(dlg);
        RECT r{};
        GetWindowRect(dlg, &r);
        if (FILE* f = std::fopen(shownFile.c_str(), "w")) {
            std::fprintf(f, "%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
            for (int i = 1; i <= dialog.portCount(); ++i)
                std::fprintf(f, "%s %s\n", ctx.rs.portNames[static_cast<std::size_t>(i - 1)].c_str(),
                             IsWindowEnabled(dialog.PortButton(i)) ? "opens" : "does-not-open");
            std::fclose(f);
        }
    });
    const velmor::PortDialogResult r = dialog.Run(nullptr);
    std::printf("ok=%d port=%s fast=%d\n", r.ok ? 1 : 0, r.port.c_str(), r.fastRS ? 1 : 0);
    std::fflush(stdout);
    if (timedOut) return 3;
    return r.ok ? 0 : 1;
}
