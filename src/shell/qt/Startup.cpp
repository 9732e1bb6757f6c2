#include "shell/qt/Startup.h"

#include <QDir>
#include <string>
#include <vector>

#include "link/qt/TFormFlashRS.h"
#include "platform/qt/QtClock.h"
#include "platform/qt/QtSerialPort.h"
#include "platform/qt/QtTcpClient.h"
#include "session/Context.h"
#include "shell/CommandLine.h"
#include "service/Service.h"
#include "shell/StartupFlow.h"
#include "shell/qt/TFormFlash.h"
#include "shell/qt/TFormWait.h"

namespace velmor {

void ChooseScreenlessPlatform() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    // A platform asked for by name, or a Wayland display, is left to Qt.
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return;
    // No display at all: offscreen. An X display that cannot be reached
    // (a stale DISPLAY) falls back to offscreen too.
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb;offscreen");
#endif
}

std::vector<std::string> ArgumentBytes(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i) args.emplace_back(argv[i]);
    return args;
}

void RunUnattended(Context& ctx, TFormFlash& flash, const CommandLine& cl) {
    RunUnattended(ctx, static_cast<ShellWindow&>(flash), cl);
}

int RunApplication(QApplication& app, const Edition& edition, const std::vector<std::string>& arguments) {
    // The three windows, in this order; the main window first.
    TFormFlash flash(edition);
    QtClock clock;
    QtSerialPort serial;
    QtTcpClient tcp;
    Context ctx(flash, clock, serial, tcp, edition);
    FillBuildSettings(ctx.input.settings);
    ctx.input.settings.programFolder =
        QDir::toNativeSeparators(QCoreApplication::applicationDirPath()).toLocal8Bit().toStdString();
    TFormFlashRS portForm(ctx, [&flash] { return flash.DoNotScanChecked(); }, &flash);
    TFormWait waitForm(&flash);
    flash.Bind(ctx, &portForm, &waitForm);

    const CommandLine cl = TakeCommandLine(ctx, arguments);
    flash.Info1->AMinit();
    if (!RunStartPath(ctx, flash, cl)) return ctx.exitCode;
    if (TFormFlash::NoScreenToClick()) return NoScreen(ctx);
    app.exec();
    return ctx.exitCode;
}

}  // namespace velmor
