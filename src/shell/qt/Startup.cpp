#include "shell/qt/Startup.h"

#include <QDir>
#include <cstdio>
#include <string>
#include <vector>

#include "session/FileCheck.h"
#include "link/qt/TFormFlashRS.h"
#include "platform/qt/QtClock.h"
#include "platform/qt/QtSerialPort.h"
#include "platform/qt/QtTcpClient.h"
#include "session/ServiceGlue.h"
#include "session/Context.h"
#include "session/Session.h"
#include "shell/CommandLine.h"
#include "shell/qt/TFormFlash.h"
#include "shell/qt/TFormWait.h"

namespace velmor {

namespace {

// The window cannot be used: what the user would have done there cannot
// happen, so the program ends with the code it has.
int NoScreen(const Context& ctx) {
    static const char kText[] = "No screen to show the window on: the program ends.\n";
    std::fwrite(kText, 1, sizeof kText - 1, stderr);
    return ctx.exitCode;
}

}  // namespace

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
    ctx.rs.selectedPort = cl.port;
    flash.show();
    flash.AllDisable();
    ctx.link.fastLinkAllowed = true;
    ctx.programMode = true;
    ctx.input.file.selectedFileName = cl.file;
    CORVANTuniversal(ctx, Launch::Unattended);
    ctx.rs.RSdone();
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

    ctx.SeedRandom();

    ctx.exitCode = exitcode::kNothing;
    ctx.panel.regMaskLetter = 0;
    const CommandLine cl = ParseCommandLine(
        arguments, [&ctx] { return PermissionCheck(ctx, permission::kIsNowInDravo, false); }, [&ctx] { return ServiceMode(ctx); });
    ctx.input.SetOptions(cl.options);

    flash.Info1->AMinit();

    switch (cl.path) {
        case RunPath::EndAtOnce:
            return exitcode::kNothing;

        case RunPath::Overwrite:
            flash.show();
            break;

        case RunPath::OpenFile:
            flash.show();
            flash.AllDisable();
            ctx.input.file.selectedFileName = cl.file;
            OpenFile(ctx, false);
            flash.AllEnable();
            break;

        case RunPath::Unattended:
            RunUnattended(ctx, flash, cl);
            return ctx.exitCode;

        case RunPath::Interactive:
            flash.show();
            flash.AllDisable();
            flash.Istop->AMdisable("II_stop");
            flash.AboutClick();
            flash.AllEnable();
            break;
    }
    if (TFormFlash::NoScreenToClick()) return NoScreen(ctx);
    app.exec();
    return ctx.exitCode;
}

}  // namespace velmor
