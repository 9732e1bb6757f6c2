#pragma once
// The base of the end-to-end tests that run the real program: a scratch
// folder with the port alias folder in it, the built executables, firmware
// files made by cax, panel-sim processes on pseudo-terminals found through
// the aliases, runs of velmor-fr that end within a bound, the emulator's JSON
// report, and on every run's output the check that no sanitizer reported
// anything (in the sanitizer build a report lands there, whatever the exit
// code says).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "e2e/SimProcess.h"
#include "platform-qt/QtApp.h"

namespace velmor::test {

// How a run of the program ended. `byItself`: it exited within its bound
// (neither killed at the bound nor ended by a signal).
struct Ended {
    bool byItself = false;
    int code = -1;
    std::string out, err;
    std::string Output() const { return out + err; }
};

using EnvEdit = std::function<void(QProcessEnvironment&)>;

// velmor-fr started with posix_spawn and reaped with wait4, for the CPU time
// it used; its output goes to a file.
struct Spawned {
    pid_t pid = -1;
    bool done = false;
    int status = 0;
    rusage usage{};
    std::string outputFile;
    std::chrono::steady_clock::time_point start, end;
    double CpuSeconds() const {
        auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
        return s(usage.ru_utime) + s(usage.ru_stime);
    }
    double WallSeconds() const { return std::chrono::duration<double>(end - start).count(); }
};

class E2eRig : public ::testing::Test {
protected:
    // Bounds of a run: one that ends by itself takes seconds; a whole
    // session includes the 11.5 s restart watch (CTS never pulses on a
    // pseudo-terminal) and a busy machine may take several times that.
    static constexpr int kQuickRunMs = 60000;
    static constexpr int kSessionRunMs = 180000;

    void SetUp() override {
        EnsureQtApp();
        tool = BuiltTool(QStringLiteral("velmor-fr"));
        sim = BuiltTool(QStringLiteral("panel-sim"));
        cax = BuiltTool(QStringLiteral("cax"));
        if (tool.isEmpty() || sim.isEmpty() || cax.isEmpty())
            GTEST_SKIP() << "velmor-fr, panel-sim or cax was not built";
        std::filesystem::create_directory(Ports());
    }

    void TearDown() override {
        for (Spawned* c : spawned_)
            if (c->pid > 0 && !c->done) {
                kill(c->pid, SIGKILL);
                waitpid(c->pid, nullptr, 0);
                c->done = true;
            }
    }

    // ------------------------------------------------ files and folders

    std::string Ports() const { return dir.File("ports"); }
    std::string Port(int com) const { return dir.File("ports/COM" + std::to_string(com)); }
    std::string ReportPath(int com) const { return dir.File("r" + std::to_string(com) + ".json"); }
    static QString Q(const std::string& s) { return QString::fromStdString(s); }
    static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    // ------------------------------------------------ firmware files

    // cax with the arguments; true when it exited with 0 within 30 s.
    bool Cax(const QStringList& args) {
        QProcess p;
        p.start(cax, args);
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished(5000);
            return false;
        }
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    // cax synth with the arguments, written to the scratch file `name`.
    bool Synth(const QStringList& args, const std::string& name) {
        return Cax(QStringList{QStringLiteral("synth")} + args + QStringList{QStringLiteral("-o"), Q(dir.File(name))});
    }

    // ------------------------------------------------ the panel

    // panel-sim on the alias COMn with the options; its report goes to
    // ReportPath(com) when it ends.
    bool StartPanel(SimProcess& panel, int com, const QStringList& options) {
        return panel.Start(sim, QStringList{QStringLiteral("--link"), Q(Port(com))} + options +
                                    QStringList{QStringLiteral("--report"), Q(ReportPath(com))});
    }

    // The two firmware files most runs start from: the B4 program of the
    // build's version as fw.cax and the B4 program 1.20 (what B4Panel
    // carries) as panel.cax.
    void MakeB4Files() {
        ASSERT_TRUE(Synth({"--model", "0x43"}, "fw.cax"));
        ASSERT_TRUE(Synth({"--model", "0x43", "--version", "1.20"}, "panel.cax"));
    }

    // The options of a CORVANT B4 (ST M29F040B, French Starter 5.2) that
    // carries the program of the scratch file `program`.
    QStringList B4Panel(const std::string& program = "panel.cax") const {
        return {"--type", "7", "--chip", "5", "--starter", "5.2", "--starter-lang", "0x0F", "--program",
                Q(dir.File(program))};
    }

    // The report of the panel on COMn (a panel writes it when it ends: at
    // SimProcess::Stop); not an object when there is none.
    nlohmann::json Report(int com) const {
        std::ifstream in(ReportPath(com));
        if (!in) return {};
        return nlohmann::json::parse(in, nullptr, false);
    }

    // ------------------------------------------------ the program

    // The environment of a run: no screen, the alias folder, then `edit`.
    QProcessEnvironment RunEnvironment(const EnvEdit& edit = {}) const {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        e.insert(QStringLiteral("VELMOR_PORTS"), Q(Ports()));
        if (edit) edit(e);
        return e;
    }

    // The program started with arguments given as bytes (a file name need
    // not be text). QProcess passes arguments as text, and bytes that are no
    // UTF-8 would not survive; the shell's printf makes each argument from
    // octal escapes instead, and exec leaves the program in its place.
    std::unique_ptr<QProcess> Start(const std::vector<std::string>& args, const EnvEdit& env = {}) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(RunEnvironment(env));
        p->setProcessChannelMode(QProcess::SeparateChannels);
        QString script = QStringLiteral("exec \"$0\"");
        QStringList list{tool};
        for (std::size_t i = 0; i < args.size(); ++i) {
            script += QStringLiteral(" \"$(printf %b \"$%1\")\"").arg(i + 1);
            list << Escaped(args[i]);
        }
        p->start(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), script} + list);
        return p;
    }

    // Waits up to `boundMs` for the run to end; kills it at the bound. The
    // output is checked for sanitizer reports either way.
    static Ended Finish(QProcess& p, int boundMs) {
        Ended r;
        if (!p.waitForStarted(10000)) return r;
        if (p.waitForFinished(boundMs)) {
            r.byItself = p.exitStatus() == QProcess::NormalExit;
            r.code = p.exitCode();
        } else {
            p.kill();
            p.waitForFinished(5000);
        }
        r.out = p.readAllStandardOutput().toStdString();
        r.err = p.readAllStandardError().toStdString();
        ExpectNoSanitizerReport(r.Output());
        return r;
    }

    Ended Run(const std::vector<std::string>& args, int boundMs = kQuickRunMs, const EnvEdit& env = {}) {
        auto p = Start(args, env);
        return Finish(*p, boundMs);
    }

    // velmor-fr started with posix_spawn (for the CPU time wait4 reports),
    // its standard output and error in one scratch file. Reap with WaitAll.
    bool Spawn(Spawned& c, const std::vector<std::string>& args) {
        c.outputFile = dir.File("out-" + std::to_string(spawned_.size() + 1) + ".txt");
        std::vector<std::string> env;
        for (const QString& e : RunEnvironment().toStringList()) env.push_back(e.toStdString());
        std::vector<std::string> all{tool.toStdString()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv, envp;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, c.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        c.start = std::chrono::steady_clock::now();
        const bool ok = posix_spawn(&c.pid, all[0].c_str(), &fa, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&fa);
        if (ok) spawned_.push_back(&c);
        return ok;
    }

    // Reaps the spawned runs as they end; false when one was still running
    // after `boundSeconds` (TearDown kills it). The output of each run that
    // ended is checked for sanitizer reports.
    bool WaitAll(std::vector<Spawned*> runs, int boundSeconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
        for (;;) {
            bool running = false;
            for (Spawned* c : runs) {
                if (c->done) continue;
                const pid_t r = wait4(c->pid, &c->status, WNOHANG, &c->usage);
                if (r == c->pid) {
                    c->done = true;
                    c->end = std::chrono::steady_clock::now();
                    ExpectNoSanitizerReport(Output(*c));
                } else {
                    running = true;
                }
            }
            if (!running) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    static std::string Output(const Spawned& c) {
        std::ifstream in(c.outputFile, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer reports
    // name their sanitizer; an undefined behaviour report starts with
    // "runtime error:". The program itself writes neither.
    static void ExpectNoSanitizerReport(const std::string& output) {
        EXPECT_FALSE(Has(output, "Sanitizer") || Has(output, "runtime error:")) << output;
    }

    QString tool, sim, cax;
    TempDir dir;

private:
    // printf's %b form of the bytes: anything but plain ASCII as \0nnn.
    static QString Escaped(const std::string& bytes) {
        std::string out;
        for (const char ch : bytes) {
            const auto c = static_cast<unsigned char>(ch);
            if (c >= 0x80 || c == '\\' || c < 0x20) {
                const char digits[] = {'\\', '0', static_cast<char>('0' + (c >> 6)),
                                       static_cast<char>('0' + ((c >> 3) & 7)), static_cast<char>('0' + (c & 7)), 0};
                out += digits;
            } else {
                out += static_cast<char>(c);
            }
        }
        return QString::fromStdString(out);
    }

    std::vector<Spawned*> spawned_;
};

}  // namespace velmor::test
