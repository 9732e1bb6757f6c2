#include "shell/qt/Startup.h"

#include <QDir>
#include <QStringList>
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

std::vector<std::string> Arguments(const QApplication& app) {
    const QStringList all = app.arguments();
    std::vector<std::string> args;
    for (qsizetype i = 1; i < all.size(); ++i) args.push_back(all.at(i).toLocal8Bit().toStdString());
    return args;
}

}  // namespace

void RunUnattended(Context& ctx, TFormFlash& flash, const CommandLine& cl) {
    ctx.rs.selectedPort = cl.port;
    flash.show();
    flash.AllDisable();
    ctx.link.fastLinkAllowed = true;
    ctx.programMode = true;
    ctx.file.selectedFileName = cl.file;
    CORVANTuniversal(ctx, 1);
    ctx.rs.RSdone();
}

int RunApplication(QApplication& app, const Edition& edition) {
    // The three windows, in this order; the main window first.
    TFormFlash flash(edition);
    QtClock clock;
    QtSerialPort serial;
    QtTcpClient tcp;
    Context ctx(flash, clock, serial, tcp, edition);
    FillBuildSettings(ctx.settings);
    ctx.settings.programFolder =
        QDir::toNativeSeparators(QCoreApplication::applicationDirPath()).toLocal8Bit().toStdString();
    TFormFlashRS portForm(ctx, [&flash] { return flash.DoNotScanChecked(); }, &flash);
    TFormWait waitForm(&flash);
    flash.Bind(ctx, &portForm, &waitForm);

    ctx.SeedRandom();

    ctx.exitCode = exitcode::kNothing;
    ctx.panel.regMaskLetter = 0;
    const CommandLine cl = ParseCommandLine(
        Arguments(app), [&ctx] { return PermissionCheck(ctx, 2, false); }, [&ctx] { return ServiceMode(ctx); });
    ctx.options = cl.options;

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
            ctx.file.selectedFileName = cl.file;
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
    app.exec();
    return ctx.exitCode;
}

}  // namespace velmor
