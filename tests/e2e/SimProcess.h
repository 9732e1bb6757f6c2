#pragma once
// The panel emulator as a child process serving a pseudo-terminal, and a
// window whose pump runs the Qt event loop: the pieces of the end-to-end
// tests against the real serial device.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QtGlobal>
#include <string>

#include "support/TestSupport.h"

namespace velmor::test {

// Path of an executable of this build (VELMOR_BUILD_DIR/bin/NAME); empty
// when it was not built.
inline QString BuiltTool(const QString& name) {
    const QString dir = qEnvironmentVariable("VELMOR_BUILD_DIR");
    if (dir.isEmpty()) return {};
    const QString path = dir + QStringLiteral("/bin/") + name;
    return QFileInfo(path).isExecutable() ? path : QString();
}

// A recording window whose pump lets Qt's events run, as the real window's
// does: that is where QSerialPort's read notifier delivers bytes.
class QtPumpWindow : public RecordingWindow {
public:
    void pump() override {
        QCoreApplication::processEvents();
        RecordingWindow::pump();
    }
};

// panel-sim started with --link PATH and the given options; Start() waits
// for its "ready PATH" line.
class SimProcess {
public:
    ~SimProcess() { Stop(); }

    bool Start(const QString& program, const QStringList& args, int readyMs = 15000) {
        proc_.setProgram(program);
        proc_.setArguments(args);
        proc_.setProcessChannelMode(QProcess::SeparateChannels);
        proc_.start();
        if (!proc_.waitForStarted(readyMs)) return false;
        const QDeadlineTimer deadline(readyMs);
        while (!deadline.hasExpired()) {
            while (proc_.canReadLine()) {
                const QString line = QString::fromUtf8(proc_.readLine()).trimmed();
                output_ += line + QLatin1Char('\n');
                if (line.startsWith(QLatin1String("ready"))) return true;
            }
            if (proc_.state() != QProcess::Running) return false;
            proc_.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        }
        return false;
    }

    // Waits for the emulator to end by itself; true when it exited with 0.
    bool WaitExit(int ms) {
        if (proc_.state() != QProcess::NotRunning && !proc_.waitForFinished(ms)) return false;
        return proc_.exitStatus() == QProcess::NormalExit && proc_.exitCode() == 0;
    }

    // Ends the emulator politely (it writes its report on SIGTERM), then
    // firmly.
    void Stop() {
        if (proc_.state() == QProcess::NotRunning) return;
        proc_.terminate();
        if (!proc_.waitForFinished(5000)) {
            proc_.kill();
            proc_.waitForFinished(5000);
        }
    }

    QString Output() {
        output_ += QString::fromUtf8(proc_.readAllStandardOutput());
        return output_ + QString::fromUtf8(proc_.readAllStandardError());
    }

private:
    QProcess proc_;
    QString output_;
};

}  // namespace velmor::test
