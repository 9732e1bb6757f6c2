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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]) != "port-dialog") {
        std::fprintf(stderr, "usage: velmor-window-show port-dialog SHOWN-FILE\n");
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
