// velmor-batch: one unattended session of an edition executable per port,
// several at once, each with its own record; then a summary of the records.
//
//   velmor-batch --tool build/bin/velmor-fr FILE.cax 1 2 3 [--ports-csv LIST.csv]
//                [--jobs 4] [--time-limit 900] [--out DIR] [--csv SUMMARY.csv]
//
// Ports are numbers or COMn names; a CSV list gives "port,options" lines,
// the options (blank-separated) following the port on the edition's command
// line. Each run writes DIR/COMn-record.json (VELMOR_REPORT) and DIR/COMn-output.log (its
// output). A run still going at the time limit is killed. The summary
// (port, panel, before -> after, result, duration) goes to the standard
// output and, as CSV, to DIR/summary.csv unless --csv names another file.
// Exit status: 0 when every panel's session ended with 5 or 6 (the low byte
// of its exit code), 1 otherwise, 2 for a command line or list that cannot
// be used.
#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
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

struct Running {
    batch::Job* job;
    std::unique_ptr<batch::Process> process;
    std::chrono::steady_clock::time_point start;
};

bool WriteText(const std::string& name, const std::string& text) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"velmor-batch: one unattended session per port, several at once, and a summary of their records"};
    std::string tool, firmware, portsCsv, outDir = "velmor-batch", csvFile;
    std::vector<std::string> ports;
    int jobs = 4, timeLimit = 900;
    app.add_option("--tool", tool, "the edition executable (velmor-fr or velmor-nl)")->required();
    app.add_option("file", firmware, "the firmware file")->required();
    app.add_option("ports", ports, "port numbers or COMn names");
    app.add_option("--ports-csv", portsCsv, "a list of lines port[,options]");
    app.add_option("--jobs", jobs, "runs at once")->check(CLI::Range(1, 64));
    app.add_option("--time-limit", timeLimit, "seconds a run may take before it is killed")->check(CLI::Range(1, 86400));
    app.add_option("--out", outDir, "folder of the records, the runs' output and the summary");
    app.add_option("--csv", csvFile, "the summary as CSV (default: OUT/summary.csv)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int r = app.exit(e);
        return r == 0 ? 0 : 2;
    }

    std::vector<batch::Job> list;
    for (const std::string& p : ports) {
        batch::Job j;
        j.port = batch::PortNumber(p);
        if (j.port.empty()) {
            std::cerr << "velmor-batch: not a port: " << p << "\n";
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
        if (!batch::ReadPortList(in, list, error)) {
            std::cerr << "velmor-batch: " << portsCsv << ": " << error << "\n";
            return 2;
        }
    }
    if (list.empty()) {
        std::cerr << "velmor-batch: no ports\n";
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
        std::filesystem::remove(j.reportFile, ec);  // no record of an earlier batch is taken for this one's
    }

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    std::vector<Running> running;
    std::size_t next = 0;
    const auto limit = std::chrono::seconds(timeLimit);
    while (next < list.size() || !running.empty()) {
        while (!interrupted && next < list.size() && running.size() < static_cast<std::size_t>(jobs)) {
            batch::Job& j = list[next++];
            std::vector<std::string> args{firmwarePath, j.port};
            args.insert(args.end(), j.options.begin(), j.options.end());
            auto p = batch::Start(tool, args, {"VELMOR_REPORT=" + j.reportFile}, j.outputFile, j.error);
            if (!p) continue;
            j.started = true;
            running.push_back({&j, std::move(p), std::chrono::steady_clock::now()});
        }
        if (interrupted) next = list.size();
        for (auto it = running.begin(); it != running.end();) {
            const auto now = std::chrono::steady_clock::now();
            int code = -1;
            bool ended = it->process->Ended(code);
            if (!ended && (now - it->start > limit || interrupted)) {
                it->process->Kill();
                it->job->killed = true;
                ended = true;
                code = -1;
            }
            if (ended) {
                it->job->code = code;
                it->job->seconds = std::chrono::duration<double>(now - it->start).count();
                it = running.erase(it);
            } else {
                ++it;
            }
        }
        if (!running.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    std::vector<batch::Row> rows;
    for (batch::Job& j : list) {
        std::ifstream in(j.reportFile, std::ios::binary);
        try {
            if (in) j.record = nlohmann::json::parse(in, nullptr, false);
        } catch (const std::exception&) {
            j.record = nullptr;  // a file that cannot be read is no record
        }
        if (j.record.is_discarded()) j.record = nullptr;
        rows.push_back(batch::Summarise(j));
    }
    std::cout << batch::Table(rows) << std::flush;
    if (csvFile.empty()) csvFile = (std::filesystem::path(outDir) / "summary.csv").string();
    if (!WriteText(csvFile, batch::Csv(rows))) std::cerr << "velmor-batch: cannot write " << csvFile << "\n";
    return batch::BatchExitCode(list);
}
