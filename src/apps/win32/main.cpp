// Entry of velmor-fr.exe / velmor-nl.exe: one edition linked in per
// executable. The command line is taken as the system gives it (UTF-16) and
// handed to the core as UTF-8; the core's file names go back to the system as
// wide names (platform/win32/FileSystem.cpp).
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "editions/Edition.h"
#include "link/win32/PortDialog.h"
#include "platform/win32/Win32Clock.h"
#include "platform/win32/Win32SerialPort.h"
#include "platform/win32/WinsockTcpClient.h"
#include "service/Service.h"
#include "session/Context.h"
#include "shell/RunEnd.h"
#include "shell/StartupFlow.h"
#include "shell/win32/MainWindow.h"
#include "shell/win32/WaitWindow.h"
#include "shell/win32/Wide.h"

namespace velmor {

namespace {

// The program's arguments (without its name), UTF-8.
std::vector<std::string> Arguments() {
    std::vector<std::string> args;
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr) return args;
    for (int i = 1; i < argc; ++i) args.push_back(win32::Narrow(argv[i]));
    LocalFree(argv);
    return args;
}

// The folder the executable lies in, UTF-8, without a trailing separator.
std::string ProgramFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
    const std::size_t cut = path.find_last_of(L"\\/");
    return win32::Narrow(cut == std::wstring::npos ? std::wstring() : path.substr(0, cut));
}

int RunPaths(Context& ctx, win32::MainWindow& flash) {
    const CommandLine cl = TakeCommandLine(ctx, Arguments());
    flash.StatusListInit();
    if (!RunStartPath(ctx, flash, cl)) return ctx.exitCode;
    if (win32::MainWindow::NoScreenToClick()) return NoScreen(ctx.exitCode);
    flash.RunLoop();
    return ctx.exitCode;
}

int Run(HINSTANCE instance) {
    const Edition& edition = AppEdition();
    // The three windows, in this order; the main window first.
    win32::MainWindow flash(edition, instance);
    if (!flash.Create()) {
        MessageBoxW(nullptr, L"The main window could not be made.", L"Error", MB_OK | MB_ICONERROR);
        return exitcode::kNothing;
    }
    Win32Clock clock;
    Win32SerialPort serial;
    WinsockTcpClient tcp;
    Context ctx(flash, clock, serial, tcp, edition);
    FillBuildSettings(ctx.input.settings);
    ctx.input.settings.programFolder = ProgramFolder();
    win32::PortDialog portDialog(ctx, [&flash] { return flash.DoNotScanChecked(); });
    win32::WaitWindow waitWindow(flash.hwnd());
    flash.Bind(ctx, &portDialog, &waitWindow);

    // Every way out goes through the end of the run (the record).
    return EndOfRun(ctx.statusList, ctx.record, ctx.input.edition, RunPaths(ctx, flash));
}

}  // namespace
}  // namespace velmor

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) { return velmor::Run(instance); }
