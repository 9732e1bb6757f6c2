/*
 * Runs the permission server as a child process for one test and reads back what it saw. The
 * constructor makes sure a QCoreApplication exists, starts the server on a free loopback port and
 * takes the port from its "ready " line; a port left at 0 means the start failed, so tests ask
 * ready() first. Requests arrive while a test runs, so Counts polls the server's JSON count file,
 * and Kind looks up one request text in that result. The destructor kills a server that is still
 * running.
 */
#include "PermissionServerProcess.h"

#include <QCoreApplication>

#include <chrono>
#include <fstream>
#include <thread>

namespace velmor::test {

void EnsureQtApp() {
    // QCoreApplication keeps a reference to argc and goes on using argv, so all of these must live
    // as long as the application does.
    static int argc = 1;
    static char name[] = "permission_server_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

void ProcessQtEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

PermissionServerProcess::PermissionServerProcess(const QStringList& options) {
    EnsureQtApp();
    countFile_ = dir_.File("counts.json");
    QStringList args{"--listen", "127.0.0.1:0", "--count-file", QString::fromStdString(countFile_),
                     "--lifetime", "120000"};
    args += options;
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(VELMOR_PERMISSION_SERVER, args);
    if (!process_.waitForStarted(10000)) return;
    // The line may arrive in pieces, so output is gathered until a newline comes or nothing
    // arrives for ten seconds.
    QByteArray out;
    while (!out.contains('\n') && process_.waitForReadyRead(10000)) out += process_.readAllStandardOutput();
    const QByteArray line = out.left(out.indexOf('\n')).trimmed();
    if (line.startsWith("ready ")) port_ = static_cast<std::uint16_t>(line.mid(6).toUInt());
}

PermissionServerProcess::~PermissionServerProcess() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

nlohmann::json PermissionServerProcess::Counts(int atLeast) const {
    nlohmann::json j = {{"requests", 0}, {"invalid", 0}, {"kinds", nlohmann::json::object()}};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        std::ifstream f(countFile_);
        if (f) {
            // With exceptions off, a file that does not parse, such as one read half written, is
            // discarded; j keeps its value and the loop tries again.
            auto parsed = nlohmann::json::parse(f, nullptr, false);
            if (!parsed.is_discarded()) j = parsed;
        }
        if (j["requests"].get<int>() + j["invalid"].get<int>() >= atLeast ||
            std::chrono::steady_clock::now() > until)
            return j;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int PermissionServerProcess::Kind(const std::string& text, int atLeast) const {
    const auto j = Counts(atLeast);
    return j["kinds"].contains(text) ? j["kinds"][text].get<int>() : 0;
}

}  // namespace velmor::test
