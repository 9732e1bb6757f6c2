// velmor-batch: one unattended session of an edition executable per port,
// several at once, each with its own record; then a summary of the records.
//
//   velmor-batch --tool velmor-fr FILE.cax 1 2 3 [--ports-csv LIST.csv]
//                [--jobs 4] [--time-limit 900] [--out DIR] [--csv SUMMARY.csv]
//
// Ports are numbers or COMn names, each given once; a CSV list gives
// "port,options" lines, the options (blank-separated) following the port on
// the edition's command line. A bare tool name is looked up on PATH, then
// beside velmor-batch. Each run writes DIR/COMn-record.json (VELMOR_REPORT)
// and DIR/COMn-output.log (its output with the echo, VELMOR_ECHO=1); it
// never waits for a click (VELMOR_NO_SCREEN=1). A run still going at the
// time limit is killed. While the runs go, a terminal shows a line per port
// refreshed in place (the stage under way from its echo, the time so far); a
// pipe or file gets a line when each run starts and one when it ends. The
// summary (port, panel, before -> after, result, duration, reason) then goes
// to the standard output and, as CSV, to DIR/summary.csv unless --csv names
// another file.
// Exit status: 0 when every panel's session ended with 5 or 6 (the low byte
// of its exit code), 1 otherwise, 2 for a command line or list that cannot
// be used.
#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

#include "Batch.h"
#include "Runner.h"

namespace {

std::atomic<bool> interrupted{false};
extern "C" void OnSignal(int) { interrupted = true; }

using Clock = std::chrono::steady_clock;

struct Running {
    batch::Job* job;
    std::unique_ptr<batch::Process> process;
    Clock::time_point start;
};

bool WriteText(const std::string& name, const std::string& text) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// The last few kilobytes of a run's output: enough for the line under way.
std::string Tail(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    const std::streamoff from = size > 4096 ? size - 4096 : 0;
    in.seekg(from);
    std::string text(static_cast<std::size_t>(size - from), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// The output log of a run that ended: plain lines in place of the echo's
// refreshes.
void TidyOutput(const std::string& file) {
    std::string text;
    {
        std::ifstream in(file, std::ios::binary);
        if (!in) return;
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string plain = batch::PlainEcho(text);
    if (plain != text) WriteText(file, plain);
}

nlohmann::json ReadRecord(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return nullptr;
    try {
        nlohmann::json r = nlohmann::json::parse(in, nullptr, false);
        return r.is_discarded() ? nlohmann::json(nullptr) : r;
    } catch (const std::exception&) {
        return nullptr;  // a file that cannot be read is no record
    }
}

std::string Clocked(double seconds) {
    const long s = static_cast<long>(seconds);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

// What the batch shows while its runs go.
class Progress {
public:
    Progress(std::vector<batch::Job>& jobs, bool terminal) : jobs_(jobs), terminal_(terminal) {}

    void Started(const batch::Job& j) {
        if (!terminal_) Line("COM" + j.port + ": started");
    }
    void NotStarted(const batch::Job& j) {
        if (!terminal_) Line("COM" + j.port + ": not started: " + j.error);
    }
    void Ended(const batch::Job& j) {
        if (terminal_) return;
        const std::string reason = batch::Reason(j);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f", j.seconds);
        Line("COM" + j.port + ": " + batch::Result(j) + " after " + buf + " s" + (reason.empty() ? "" : ": " + reason));
    }
    // The terminal's lines, one per port, redrawn in place.
    void Draw(const std::vector<Running>& running, bool force = false) {
        if (!terminal_) return;
        const auto now = Clock::now();
        if (!force && drawn_ && now - lastDraw_ < std::chrono::milliseconds(250)) return;
        lastDraw_ = now;
        std::string out;
        if (drawn_) out += "\x1b[" + std::to_string(jobs_.size()) + "A";
        for (const batch::Job& j : jobs_) {
            std::string line = "COM" + j.port;
            line.resize(std::max<std::size_t>(line.size() + 2, 8), ' ');
            const Running* r = nullptr;
            for (const Running& x : running)
                if (x.job == &j) r = &x;
            if (r) {
                const std::string stage = batch::EchoStage(Tail(j.outputFile));
                line += Clocked(std::chrono::duration<double>(now - r->start).count()) + "  " +
                        (stage.empty() ? std::string("starting") : stage);
            } else if (j.started || !j.error.empty()) {
                const std::string reason = batch::Reason(j);
                line += Clocked(j.seconds) + "  " + batch::Result(j) + (reason.empty() ? "" : ": " + reason);
            } else {
                line += "waiting";
            }
            if (line.size() > 79) line = line.substr(0, 76) + "...";  // a wrapped line would break the redraw
            out += "\r\x1b[K" + line + "\n";
        }
        drawn_ = true;
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
    }

private:
    static void Line(const std::string& s) {
        std::fputs((s + "\n").c_str(), stdout);
        std::fflush(stdout);
    }
    std::vector<batch::Job>& jobs_;
    bool terminal_;
    bool drawn_ = false;
    Clock::time_point lastDraw_{};
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"velmor-batch: one unattended session per port, several at once, and a summary of their records"};
    app.option_defaults()->always_capture_default();
    std::string tool, firmware, portsCsv, outDir = "velmor-batch", csvFile;
    std::vector<std::string> ports;
    int jobs = 4, timeLimit = 900;
    app.add_option("--tool", tool,
                   "the edition executable (velmor-fr or velmor-nl); a bare name is looked up on PATH, then beside "
                   "velmor-batch")
        ->required();
    app.add_option("file", firmware, "the firmware file")->required();
    app.add_option("ports", ports, "port numbers or COMn names, each once");
    app.add_option("--ports-csv", portsCsv, "a list of lines port[,options] (none by default)");
    app.add_option("--jobs", jobs, "runs at once")->check(CLI::Range(1, 64));
    app.add_option("--time-limit", timeLimit, "seconds a run may take before it is killed")->check(CLI::Range(1, 86400));
    app.add_option("--out", outDir, "folder of the records, the runs' output and the summary");
    app.add_option("--csv", csvFile, "the summary as CSV (by default OUT/summary.csv)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int r = app.exit(e);
        return r == 0 ? 0 : 2;
    }

    std::vector<batch::Job> list;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        batch::Job j;
        j.port = batch::PortNumber(ports[i]);
        j.given = "the command line (" + ports[i] + ")";
        if (j.port.empty()) {
            std::cerr << "velmor-batch: not a port: " << ports[i] << "\n";
            return 2;
        }
        list.push_back(std::move(j));
    }
    if (!portsCsv.empty()) {
        std::ifstream in(portsCsv);
        std::string error;
        if (!in) {
            std::cerr << "velmor-batch: cannot read " << portsCsv << "\n";
            return 2;
        }
        if (!batch::ReadPortList(in, portsCsv, list, error)) {
            std::cerr << "velmor-batch: " << portsCsv << ": " << error << "\n";
            return 2;
        }
    }
    if (list.empty()) {
        std::cerr << "velmor-batch: no ports\n";
        return 2;
    }
    if (const std::string twice = batch::PortGivenTwice(list); !twice.empty()) {
        std::cerr << "velmor-batch: " << twice << "\n";
        return 2;
    }
    const char* pathVariable = std::getenv("PATH");
    const std::string program = batch::FindTool(tool, pathVariable ? pathVariable : "", batch::kPathSeparator,
                                                batch::OwnFolder(), batch::kExecutableSuffix, batch::IsExecutable);
    if (program.empty()) {
        std::cerr << "velmor-batch: the tool " << tool << " is "
                  << (tool.find_first_of("/\\") == std::string::npos ? "neither on PATH nor beside velmor-batch"
                                                                      : "not there or cannot be run")
                  << "\n";
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);
    if (!std::filesystem::is_directory(outDir)) {
        std::cerr << "velmor-batch: cannot make " << outDir << "\n";
        return 2;
    }
    const std::string firmwarePath = std::filesystem::absolute(firmware, ec).string();
    for (batch::Job& j : list) {
        // Never "COMn.json": on Windows a name whose part before the first dot
        // is a device name (COM1..COM9, CON, NUL ...) opens the device.
        const std::string base = (std::filesystem::path(outDir) / ("COM" + j.port)).string();
        j.reportFile = std::filesystem::absolute(base + "-record.json", ec).string();
        j.outputFile = base + "-output.log";
        j.timeLimit = timeLimit;
        std::filesystem::remove(j.reportFile, ec);  // no record of an earlier batch is taken for this one's
    }

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    Progress progress(list, batch::OutputIsTerminal());
    std::vector<Running> running;
    std::size_t next = 0;
    const auto limit = std::chrono::seconds(timeLimit);
    while (next < list.size() || !running.empty()) {
        while (!interrupted && next < list.size() && running.size() < static_cast<std::size_t>(jobs)) {
            batch::Job& j = list[next++];
            std::vector<std::string> args{firmwarePath, j.port};
            args.insert(args.end(), j.options.begin(), j.options.end());
            // The echo into the output log, drawn as on a terminal so that the
            // stage under way shows its percentage; no box waits for a click.
            auto p = batch::Start(program, args,
                                  {"VELMOR_REPORT=" + j.reportFile, "VELMOR_ECHO=1", "VELMOR_ECHO_LIVE=1",
                                   "VELMOR_NO_SCREEN=1"},
                                  j.outputFile, j.error);
            if (!p) {
                progress.NotStarted(j);
                continue;
            }
            j.started = true;
            progress.Started(j);
            running.push_back({&j, std::move(p), Clock::now()});
        }
        for (; interrupted && next < list.size(); ++next) list[next].error = "the batch was interrupted";
        for (auto it = running.begin(); it != running.end();) {
            const auto now = Clock::now();
            int code = -1;
            bool ended = it->process->Ended(code);
            if (!ended && (now - it->start > limit || interrupted)) {
                it->job->stage = batch::EchoStage(Tail(it->job->outputFile));
                it->process->Kill();
                it->job->killed = true;
                it->job->interrupted = interrupted;
                ended = true;
                code = -1;
            }
            if (ended) {
                batch::Job& j = *it->job;
                j.code = code;
                j.seconds = std::chrono::duration<double>(now - it->start).count();
                if (!j.killed) j.stage = batch::EchoStage(Tail(j.outputFile));
                j.record = ReadRecord(j.reportFile);
                TidyOutput(j.outputFile);
                progress.Ended(j);
                it = running.erase(it);
            } else {
                ++it;
            }
        }
        progress.Draw(running);
        if (!running.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    progress.Draw(running, true);

    std::vector<batch::Row> rows;
    for (batch::Job& j : list) rows.push_back(batch::Summarise(j));
    std::cout << batch::Table(rows) << std::flush;
    if (csvFile.empty()) csvFile = (std::filesystem::path(outDir) / "summary.csv").string();
    if (!WriteText(csvFile, batch::Csv(rows))) std::cerr << "velmor-batch: cannot write " << csvFile << "\n";
    return batch::BatchExitCode(list);
}
