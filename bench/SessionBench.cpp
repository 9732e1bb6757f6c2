// A whole update of a CORVANT B4 panel: one session of CORVANTuniversal
// through the real serial device (QtSerialPort) against the panel-sim
// executable on a pseudo-terminal, with line timing and realistic busy times
// (sector erase 1 s, page program 3 ms: the emulator counts whole
// milliseconds), at 115200 and at 9600 bit/s, unattended and as a window
// session.
//
// Figures:
//   elapsed                 the whole session, file check to exit code;
//   wire + busy             what the line and the panel need at the least:
//                           panel-sim's wire time and its erase and page
//                           program times;
//   elapsed / (wire + busy) with the restart watch (11.5 s on a pseudo-
//                           terminal, which has no CTS line) left out, and
//                           with it;
//   cpu / elapsed           the tool's CPU share (the CPU time of its one
//                           thread): waits sleep in the OS;
//   longest event wait      the longest time a window event waited for its
//                           turn: a probe thread posts one every 80-160 ms
//                           (at random) to the tool's thread, whose waits
//                           serve events as they come or in slices with the
//                           pump between; a stretch of work or a wait that
//                           does neither shows here.
// panel-sim is found in $VELMOR_BUILD_DIR/bin or the build tree it was built
// with. The figures move with the machine's load: judge them as the median
// of three runs, `--benchmark_repetitions=3` (the _median rows give every
// counter's median; the lines above them each run's figures).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cax/CaxFile.h"
#include "editions/Edition.h"
#include "platform/qt/QtClock.h"
#include "platform/qt/QtSerialPort.h"
#include "session/Context.h"
#include "session/Session.h"
#include "support/NullPeers.h"

namespace {

using namespace velmor;
using Clock = std::chrono::steady_clock;

constexpr int kEraseMs = 1000;
constexpr int kWriteMs = 3;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The calling thread's CPU time: the tool's, when called from its thread
// (the probe's own thread is the benchmark's, not the tool's).
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The window of a session with nothing on screen: its pump runs Qt's events;
// questions are answered Yes; the wait window's time is the restart watch.
class BenchWindow : public test::NullWindow {
public:
    void AMadd(const std::string& t) override {
        lines.push_back(t);
        phases.push_back({t, Clock::now(), CpuSeconds()});
    }
    void AMstatus(const std::string& t, int, std::uint8_t) override { lines.push_back(t); }
    bool AskBox(const std::string& text, BoxType, bool okOnly) override {
        boxes.push_back(text);
        QCoreApplication::processEvents();  // a modal box runs the events
        return !okOnly;
    }
    void ShowWait(bool visible) override {
        (visible ? waitShown : waitHidden) = Clock::now();
        (visible ? cpuShown : cpuHidden) = CpuSeconds();
    }
    void pump() override { QCoreApplication::processEvents(); }

    // Where the time and the CPU went: each status line from its start.
    struct Phase {
        std::string title;
        Clock::time_point at;
        double cpu;
    };
    std::vector<Phase> phases;
    std::vector<std::string> lines, boxes;
    Clock::time_point waitShown{}, waitHidden{};
    double cpuShown = 0, cpuHidden = 0;
};

// Window events for the tool's thread: a thread of its own posts one every
// 80-160 ms (at random, so that no period of the tool's waits lines up with
// it); the handler, run by the tool's thread when it serves its events,
// keeps the longest time one waited and the status line it happened on.
class EventProbe : public QObject {
public:
    explicit EventProbe(const BenchWindow& window) : window_(window) {}
    ~EventProbe() override { Stop(); }
    void Start() {
        thread_ = std::thread([this] { Run(); });
    }
    void Stop() {
        if (!thread_.joinable()) return;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
        QCoreApplication::removePostedEvents(this);
    }

    double maxWait = 0;
    std::string maxWaitLine;
    int served = 0;
    int over20ms = 0, over50ms = 0;  // events that waited longer

protected:
    bool event(QEvent* e) override {
        if (e->type() != kType) return QObject::event(e);
        const double waited = Seconds(static_cast<Probe*>(e)->sent, Clock::now());
        ++served;
        if (waited > 0.020) ++over20ms;
        if (waited > 0.050) ++over50ms;
        if (waited > maxWait) {
            maxWait = waited;
            maxWaitLine = window_.phases.empty() ? std::string() : window_.phases.back().title;
        }
        return true;
    }

private:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(QEvent::User + 71);
    struct Probe : QEvent {
        Probe() : QEvent(kType), sent(Clock::now()) {}
        Clock::time_point sent;
    };
    void Run() {
        std::mt19937 rng(20261216);
        std::uniform_int_distribution<int> pause(80, 160);
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(pause(rng)), [this] { return stop_; }))
            QCoreApplication::postEvent(this, new Probe);
    }

    const BenchWindow& window_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
};

QString PanelSimPath() {
    QString dir = qEnvironmentVariable("VELMOR_BUILD_DIR");
    if (dir.isEmpty()) dir = QStringLiteral(VELMOR_BUILD_DIR);
    const QString path = dir + QStringLiteral("/bin/panel-sim");
    return QFileInfo(path).isExecutable() ? path : QString();
}

bool WaitReady(QProcess& proc, QString& out, int ms) {
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        while (proc.canReadLine()) {
            const QString line = QString::fromUtf8(proc.readLine()).trimmed();
            out += line + QLatin1Char('\n');
            if (line.startsWith(QLatin1String("ready"))) return true;
        }
        if (proc.state() != QProcess::Running) return false;
        proc.waitForReadyRead(100);
    }
    return false;
}

bool MakeFile(const std::string& path, const char* version) {
    cax::SynthParams p;
    p.model = 0x43;  // CORVANT B4
    p.version = version;
    const cax::Contents c = cax::Synthesize(p);
    std::string err;
    return cax::Write(path, c.main, c.stKind, c.st, err);
}

// args: bit rate (115200 or 9600), window session (0 unattended, 1 window).
void BM_SessionUpdate(benchmark::State& state) {
    const bool fast = state.range(0) == 115200;
    const bool windowSession = state.range(1) != 0;
    const QString sim = PanelSimPath();
    if (sim.isEmpty()) {
        state.SkipWithError("panel-sim was not built");
        return;
    }
    QTemporaryDir dir;
    const std::string fw = dir.filePath(QStringLiteral("fw.cax")).toStdString();
    const std::string old = dir.filePath(QStringLiteral("old.cax")).toStdString();
    if (!MakeFile(fw, "1.21") || !MakeFile(old, "1.20")) {
        state.SkipWithError("cannot make the firmware files");
        return;
    }
    const QString reportPath = dir.filePath(QStringLiteral("report.json"));

    for (auto _ : state) {
        QProcess proc;
        proc.setProgram(sim);
        proc.setArguments({QStringLiteral("--link"), dir.filePath(QStringLiteral("COM1")), QStringLiteral("--type"),
                           QStringLiteral("7"), QStringLiteral("--chip"), QStringLiteral("5"),
                           QStringLiteral("--starter"), QStringLiteral("5.2"), QStringLiteral("--starter-lang"),
                           QStringLiteral("0x0F"), QStringLiteral("--program"), QString::fromStdString(old),
                           QStringLiteral("--line-timing"), QStringLiteral("--answer-ms"), QStringLiteral("0"),
                           QStringLiteral("--erase-ms"), QString::number(kEraseMs), QStringLiteral("--write-ms"),
                           QString::number(kWriteMs), QStringLiteral("--report"), reportPath,
                           QStringLiteral("--expect"), QString::fromStdString(fw)});
        proc.start();
        QString simOut;
        if (!proc.waitForStarted(10000) || !WaitReady(proc, simOut, 15000)) {
            state.SkipWithError(("panel-sim did not get ready: " + simOut.toStdString()).c_str());
            return;
        }
        qputenv("VELMOR_PORTS", dir.path().toLocal8Bit());

        BenchWindow window;
        QtClock clock;
        QtSerialPort device;
        test::NullTcp tcp;
        auto ctx = std::make_unique<Context>(window, clock, device, tcp, EditionFr());
        ctx->input.file.selectedFileName = fw;
        ctx->rs.selectedPort = "COM1";
        ctx->link.fastLinkAllowed = fast;
        ctx->programMode = true;

        EventProbe probe(window);
        const double cpu0 = CpuSeconds();
        const auto t0 = Clock::now();
        probe.Start();
        CORVANTuniversal(*ctx, windowSession ? Launch::Window : Launch::Unattended);
        const auto t1 = Clock::now();
        const double cpu = CpuSeconds() - cpu0;
        probe.Stop();
        ctx->rs.RSdone();
        const double elapsed = Seconds(t0, t1);
        const double watch = window.waitHidden > window.waitShown ? Seconds(window.waitShown, window.waitHidden) : 0;
        state.SetIterationTime(elapsed);

        // The panel stays on after its restart, as a real one does; asked to
        // stop, panel-sim writes its report.
        proc.terminate();
        if (!proc.waitForFinished(10000)) {
            proc.kill();
            proc.waitForFinished(5000);
        }
        std::ifstream in(reportPath.toStdString());
        const auto report = nlohmann::json::parse(in, nullptr, false);
        double wire = 0, busy = 0;
        bool equal = false;
        if (!report.is_discarded()) {
            wire = report.value("/wire_time_ms/total"_json_pointer, 0.0) / 1000.0;
            const auto& f = report.value("flash", nlohmann::json::object());
            const double erases = f.value("erases", 0.0);
            const double writes = f.value("page_writes", 0.0) + f.value("reserved_page_writes", 0.0);
            busy = (erases * kEraseMs + writes * kWriteMs) / 1000.0;
            equal = report.value("/flash/expect/equal"_json_pointer, false);
        }
        const int code = ctx->exitCode & 0xFF;
        const double least = wire + busy;
        const double ratioNoWatch = least > 0 ? (elapsed - watch) / least : 0;
        const double ratio = least > 0 ? elapsed / least : 0;
        state.counters["exit_code"] = code;
        state.counters["elapsed_s"] = elapsed;
        state.counters["watch_s"] = watch;
        state.counters["wire_s"] = wire;
        state.counters["busy_s"] = busy;
        state.counters["ratio_without_watch"] = ratioNoWatch;
        state.counters["ratio_with_watch"] = ratio;
        state.counters["cpu_per_elapsed"] = elapsed > 0 ? cpu / elapsed : 0;
        state.counters["max_event_wait_ms"] = 1000.0 * probe.maxWait;
        std::printf("session at %d bit/s, %s: exit code %d, flash equals the file: %s\n"
                    "  elapsed %.2f s (restart watch %.2f s); wire %.2f s + panel busy %.2f s = %.2f s\n"
                    "  elapsed / (wire + busy) = %.4f without the watch (goal <= 1.03), %.4f with it\n"
                    "  cpu %.3f s = %.2f%% of elapsed (goal < 1%%); longest event wait %.1f ms (goal < 50 ms) on \"%s\""
                    " (%d events, %d waited over 20 ms, %d over 50 ms)\n",
                    fast ? 115200 : 9600, windowSession ? "window session" : "unattended", code,
                    equal ? "yes" : "no", elapsed, watch, wire, busy, least, ratioNoWatch, ratio, cpu,
                    elapsed > 0 ? 100.0 * cpu / elapsed : 0.0, 1000.0 * probe.maxWait, probe.maxWaitLine.c_str(),
                    probe.served, probe.over20ms, probe.over50ms);
        std::printf("  restart watch: cpu %.3f s\n  phases (elapsed s, cpu s):", window.cpuHidden - window.cpuShown);
        for (std::size_t i = 0; i < window.phases.size(); ++i) {
            const auto& ph = window.phases[i];
            const auto end = i + 1 < window.phases.size() ? window.phases[i + 1].at : t1;
            const double endCpu = i + 1 < window.phases.size() ? window.phases[i + 1].cpu : cpu0 + cpu;
            std::printf("%s %s %.2f/%.2f", i ? "," : "", ph.title.empty() ? "\"\"" : ph.title.c_str(),
                        Seconds(ph.at, end), endCpu - ph.cpu);
        }
        std::printf("\n");
        if (code != 6 || !equal) {
            std::string said;
            for (const auto& l : window.lines) said += " | " + l;
            state.SkipWithError(("the panel was not updated:" + said).c_str());
        }
    }
}
BENCHMARK(BM_SessionUpdate)
    ->Args({115200, 0})
    ->Args({9600, 0})
    ->Args({115200, 1})
    ->Args({9600, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
