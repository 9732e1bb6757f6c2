#include "shell/qt/Startup.h"

#include <QDir>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "link/qt/TFormFlashRS.h"
#include "platform/qt/QtClock.h"
#include "platform/qt/QtSerialPort.h"
#include "platform/qt/QtTcpClient.h"
#include "session/Context.h"
#include "shell/CommandLine.h"
#include "service/Service.h"
#include "shell/BenchProbe.h"
#include "shell/Boxes.h"
#include "shell/RunEnd.h"
#include "shell/StartupFlow.h"
#include "shell/qt/TFormFlash.h"
#include "shell/qt/TFormWait.h"

namespace velmor {

namespace {

// The toolkit's own notes that say nothing to the user of this program: no
// runtime folder in the environment (a script's or a service's), and a
// window raised on a platform that cannot (offscreen).
bool ToolkitNoise(const QString& text) {
    return text.contains(QLatin1String("XDG_RUNTIME_DIR not set")) ||
           text.contains(QLatin1String("This plugin does not support raise()"));
}

QtMessageHandler previousHandler = nullptr;

void QuietHandler(QtMsgType type, const QMessageLogContext& where, const QString& text) {
    if (type == QtWarningMsg && ToolkitNoise(text)) return;
    if (previousHandler) {
        previousHandler(type, where, text);
        return;
    }
    const QByteArray line = qFormatLogMessage(type, where, text).toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
}

}  // namespace

void QuietToolkitNoise() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    previousHandler = qInstallMessageHandler(QuietHandler);
}

void ChooseScreenlessPlatform() {
    // A run asked to show no window: offscreen, whatever else is there.
    if (NoScreenAsked()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return;
    }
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
    // The benchmark hook (VELMOR_BENCH_PROBE): its events are served where
    // the window's are; those still queued at the end go with the context.
    QObject probeContext;
    std::unique_ptr<BenchProbe> probe = BenchProbe::FromEnvironment([&probeContext, &probe](std::int64_t sent) {
        QMetaObject::invokeMethod(&probeContext, [&probe, sent] { probe->Served(sent); }, Qt::QueuedConnection);
    });

    // Every way out goes through the end of the run (the record).
    return EndOfRun(ctx.statusList, ctx.record, ctx.input.edition, RunPaths(app, ctx, flash, arguments));
}

int RunPaths(QApplication& app, Context& ctx, TFormFlash& flash, const std::vector<std::string>& arguments) {
    const CommandLine cl = TakeCommandLine(ctx, arguments);
    flash.Info1->AMinit();
    if (!RunStartPath(ctx, flash, cl)) return ctx.exitCode;
    if (TFormFlash::NoScreenToClick()) return NoScreen(ctx.exitCode);
    app.exec();
    return ctx.exitCode;
}

}  // namespace velmor
