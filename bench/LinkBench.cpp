// Programming and verifying a whole main image over the real serial device:
// 1536 page writes and 768 block checks through QtSerialPort against the
// panel-sim executable on a pseudo-terminal with line timing at 115200 bit/s.
//
// Two figures:
//   elapsed / wire  - how close the link runs to the line's own speed
//                     (wire time = bytes both ways * 10 bits / 115200);
//   cpu / elapsed   - the host's CPU share; waits must sleep in the OS.
// panel-sim is found in $VELMOR_BUILD_DIR/bin or the build tree it was built
// with.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>

#include "editions/Edition.h"
#include "session/LinkSpeed.h"
#include "platform/TcpClient.h"
#include "platform/Window.h"
#include "platform/qt/QtClock.h"
#include "platform/qt/QtSerialPort.h"
#include "protocol/Commands.h"
#include "protocol/PanelLink.h"
#include "session/Context.h"
#include "support/NullPeers.h"

namespace {

using namespace velmor;

constexpr std::uint32_t kPages = 1536;   // 0x60000 bytes: the main area
constexpr std::uint32_t kBlocks = 768;   // 512-byte blocks over the same area
constexpr double kBaud = 115200.0;

// A window with nothing on screen whose pump runs Qt's events, as the real
// window's does.
class PumpWindow : public test::NullWindow {
public:
    void pump() override { QCoreApplication::processEvents(); }
};

using NoTcp = test::NullTcp;

// Counts the bytes that cross the real device in each direction and where
// the time of an exchange goes besides the wire.
class CountingSerial : public SerialPort {
public:
    explicit CountingSerial(SerialPort& inner) : in_(inner) {}
    bool Open(const std::string& n, std::uint32_t b, char p) override { return in_.Open(n, b, p); }
    void Close() override { in_.Close(); }
    bool IsOpen() const override { return in_.IsOpen(); }
    OpenError LastOpenError() const override { return in_.LastOpenError(); }
    std::size_t BytesWaiting() override { return in_.BytesWaiting(); }
    bool ReadByte(std::uint8_t& b) override {
        const bool ok = in_.ReadByte(b);
        if (ok) {
            ++read;
            const auto t = Now();
            if (!lastRead_ && written_) {
                // First answer byte: beyond the request's and its own wire time.
                answerLate += Seconds(*written_, t) - static_cast<double>(lastCount_ + 1) * 10.0 / kBaud;
                ++answers;
            }
            lastRead_ = t;
        }
        return ok;
    }
    bool Write(const std::uint8_t* d, std::size_t n) override {
        const auto t = Now();
        // The host's own turn: from the last answer byte taken to the next
        // request handed to the device, plus the write call itself.
        if (lastRead_) hostTurn += Seconds(*lastRead_, t);
        lastRead_.reset();
        written += n;
        ++writes;
        const bool ok = in_.Write(d, n);
        written_ = Now();
        lastCount_ = n;
        writeCall += Seconds(t, *written_);
        hostTurn += Seconds(t, *written_);
        return ok;
    }
    void Reset() {
        written = read = writes = answers = 0;
        hostTurn = writeCall = answerLate = 0;
        lastRead_.reset();
        written_.reset();
    }
    bool WaitReadable(std::uint32_t ms) override { return in_.WaitReadable(ms); }
    void SetDTR(bool on) override { in_.SetDTR(on); }
    void SetRTS(bool on) override { in_.SetRTS(on); }
    bool GetCTS() override { return in_.GetCTS(); }
    std::vector<std::string> ListPorts() override { return in_.ListPorts(); }

    std::uint64_t written = 0, read = 0, writes = 0, answers = 0;
    double hostTurn = 0;    // seconds
    double writeCall = 0;   // seconds inside Write
    double answerLate = 0;  // seconds from request written to first answer byte, beyond wire time

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    static TimePoint Now() { return std::chrono::steady_clock::now(); }
    static double Seconds(TimePoint a, TimePoint b) { return std::chrono::duration<double>(b - a).count(); }
    SerialPort& in_;
    std::optional<TimePoint> lastRead_;
    std::optional<TimePoint> written_;
    std::size_t lastCount_ = 0;
};

QString PanelSimPath() {
    QString dir = qEnvironmentVariable("VELMOR_BUILD_DIR");
    if (dir.isEmpty()) dir = QStringLiteral(VELMOR_BUILD_DIR);
    const QString path = dir + QStringLiteral("/bin/panel-sim");
    return QFileInfo(path).isExecutable() ? path : QString();
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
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

void BM_LinkProgramAndVerify(benchmark::State& state) {
    const QString sim = PanelSimPath();
    if (sim.isEmpty()) {
        state.SkipWithError("panel-sim was not built");
        return;
    }
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("COM1"));
    const QString reportPath = dir.filePath(QStringLiteral("report.json"));
    QProcess proc;
    proc.setProgram(sim);
    QStringList args{QStringLiteral("--link"), link, QStringLiteral("--line-timing"),
                     QStringLiteral("--report"), reportPath};
    // The panel answers at once: its processing time is not the link's and
    // is left out of the figure. LINK_BENCH_SIM_ARGS replaces these options
    // (e.g. with "" for the emulator's default times).
    QString extra = QStringLiteral("--answer-ms 0 --write-ms 0 --erase-ms 0");
    if (qEnvironmentVariableIsSet("LINK_BENCH_SIM_ARGS")) extra = qEnvironmentVariable("LINK_BENCH_SIM_ARGS");
    args += extra.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    proc.setArguments(args);
    proc.start();
    QString simOut;
    if (!proc.waitForStarted(10000) || !WaitReady(proc, simOut, 15000)) {
        state.SkipWithError(("panel-sim did not get ready: " + simOut.toStdString()).c_str());
        return;
    }
    qputenv("VELMOR_PORTS", dir.path().toLocal8Bit());

    PumpWindow window;
    QtClock clock;
    QtSerialPort device;
    CountingSerial serial(device);
    NoTcp tcp;
    auto ctx = std::make_unique<Context>(window, clock, serial, tcp, EditionFr());
    ctx->rs.selectedPort = "COM1";
    ctx->link.fastLinkAllowed = true;

    // Connect as a session does: handshakes up to 115200, identify, tag.
    bool ready = OpenLink(*ctx);
    HandshakeResult hs = HandshakeResult::NoAnswer;
    for (int i = 0; ready && i < 9 && hs != HandshakeResult::Connected; ++i) hs = ctx->link.Handshake();
    std::optional<IdentifyAnswer> id;
    if (ready && hs == HandshakeResult::Connected && ctx->link.speed == kSpeed115200) id = Identify(ctx->link);
    ready = id && id->code == answer::kDone;
    if (ready) {
        ctx->panel.flashChip = id->chip;
        ctx->panel.panelType = id->type;
        ctx->link.starter.version = id->starterVersion;
        ctx->link.starter.tag = {0x12, 0x34, 0x56, 0x78};
        TagSet(ctx->link);
        ctx->link.starter.tagCountdown = 9;
    }
    for (std::uint8_t sector = 0; ready && sector < 6; ++sector)
        ready = SectorErase(ctx->link, sector) == Outcome::Done;
    if (!ready) {
        proc.kill();
        proc.waitForFinished(5000);
        state.SkipWithError("no connection with panel-sim at 115200 bit/s");
        return;
    }

    std::mt19937 rng(42);
    std::vector<std::uint8_t> image(kPages * 256);
    for (auto& b : image) b = static_cast<std::uint8_t>(rng() & 0x7F);  // no 0xFF: no stuffing skew

    std::uint64_t failures = 0;
    double elapsed = 0, cpu = 0;
    std::uint64_t bytes = 0, exchanges = 0, answers = 0;
    double hostTurn = 0, writeCall = 0, answerLate = 0;
    for (auto _ : state) {
        serial.Reset();
        const double cpu0 = CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        for (std::uint32_t p = 0; p < kPages; ++p) {
            Page page;
            std::copy_n(image.begin() + p * 256, 256, page.begin());
            if (PageWrite(ctx->link, p * 256, page) != Outcome::Done) ++failures;
        }
        for (std::uint32_t b = 0; b < kBlocks; ++b) {
            auto v = ComputeBlockCheck(nullptr, 0);
            if (!BlockCheck(ctx->link, b * 512, v)) ++failures;
        }
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu = CpuSeconds() - cpu0;
        bytes = serial.written + serial.read;
        exchanges = serial.writes;
        hostTurn = serial.hostTurn;
        writeCall = serial.writeCall;
        answerLate = serial.answerLate;
        answers = serial.answers;
        state.SetIterationTime(elapsed);
    }
    ctx->rs.RSdone();

    proc.terminate();  // panel-sim writes its report when asked to stop
    if (!proc.waitForFinished(10000)) {
        proc.kill();
        proc.waitForFinished(5000);
    }
    std::ifstream in(reportPath.toStdString());
    const auto report = nlohmann::json::parse(in, nullptr, false);

    const double wire = static_cast<double>(bytes) * 10.0 / kBaud;
    state.counters["failures"] = static_cast<double>(failures);
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["wire_s"] = wire;
    state.counters["elapsed_s"] = elapsed;
    state.counters["elapsed_per_wire"] = elapsed / wire;
    state.counters["cpu_per_elapsed"] = cpu / elapsed;
    state.counters["host_turn_us"] = exchanges ? 1e6 * hostTurn / static_cast<double>(exchanges) : 0;
    std::printf("link: %u page writes + %u block checks, %llu exchanges, %llu bytes, wire %.2f s, "
                "elapsed %.2f s, cpu %.3f s\n"
                "  elapsed/wire = %.3f (goal <= 1.05), cpu/elapsed = %.2f%% (goal < 5%%)\n"
                "  host turn-around (last answer byte -> next request written) %.0f us per exchange, "
                "%.2f s in all\n",
                kPages, kBlocks, static_cast<unsigned long long>(exchanges),
                static_cast<unsigned long long>(bytes), wire, elapsed, cpu, elapsed / wire,
                100.0 * cpu / elapsed, exchanges ? 1e6 * hostTurn / static_cast<double>(exchanges) : 0.0,
                hostTurn);
    const auto perExchangeUs = [exchanges](double sec) {
        return exchanges ? 1e6 * sec / static_cast<double>(exchanges) : 0.0;
    };
    std::printf("  of which the write call %.0f us; answers came %.0f us per exchange later than the wire "
                "allows (%.2f s in all: emulator and pseudo-terminal round trip)\n",
                perExchangeUs(writeCall), answers ? 1e6 * answerLate / static_cast<double>(answers) : 0.0,
                answerLate);
    state.counters["answer_late_us"] = answers ? 1e6 * answerLate / static_cast<double>(answers) : 0.0;
    std::printf("  panel-sim options: %s\n", extra.toStdString().c_str());
    if (!report.is_discarded() && report.contains("wire_time_ms")) {
        // The emulator's count covers the whole run (connection and erase too).
        std::printf("  panel-sim report: wire time %.2f s for the whole run, %s requests, bad frames %s\n",
                    report["wire_time_ms"].value("total", 0.0) / 1000.0, report["requests_total"].dump().c_str(),
                    report["bad_frames"].dump().c_str());
    }
    if (failures) state.SkipWithError("some page writes or block checks failed");
}
BENCHMARK(BM_LinkProgramAndVerify)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
