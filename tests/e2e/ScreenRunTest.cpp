// An unattended run never waits for a person, whatever the screen: on a real
// X server (Xvfb) the box is shown, its text goes to standard error, and it
// closes itself with its default answer when its time is up (shortened here
// through VELMOR_BOX_TIMEOUT_MS); with VELMOR_NO_SCREEN=1 no window is shown
// and the run ends at once. Also what the program prints for --help, and
// what it says about a record it cannot write. Quick runs, in every build.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QStandardPaths>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e/E2eRig.h"

extern char** environ;

namespace velmor::test {
namespace {

namespace fs = std::filesystem;

const char kNotThere[] = "Error: Selected file does not exist.\n(";

// An X server of the test's own: Xvfb picks a free display itself and names
// it on a pipe (-displayfd), so no display number is guessed.
class XServer {
public:
    ~XServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    // True when the server is up; display() is then ":N".
    bool Start() {
        const std::string xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb")).toStdString();
        if (xvfb.empty()) return false;
        int fds[2];
        if (pipe(fds) != 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        std::string args[] = {xvfb, "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
        char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(),
                        args[5].data(), args[6].data(), args[7].data(), nullptr};
        const bool spawned = posix_spawn(&pid_, xvfb.c_str(), &fa, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        if (!spawned) {
            pid_ = -1;
            close(fds[0]);
            return false;
        }
        // The display number and a line feed, within 30 s.
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char c = 0;
            if (read(fds[0], &c, 1) != 1) break;
            if (c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (number.empty()) return false;
        display_ = ":" + number;
        return true;
    }

    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

class ScreenRun : public E2eRig {
protected:
    void SetUp() override {
        E2eRig::SetUp();
        if (IsSkipped()) return;
        missing = dir.File("missing.cax");
    }

    // A run on the X server: the toolkit's own choice of platform, no
    // screen variable of the rig's.
    EnvEdit OnScreen(const std::string& display, const EnvEdit& more = {}) const {
        return [display, more](QProcessEnvironment& e) {
            e.remove(QStringLiteral("QT_QPA_PLATFORM"));
            e.remove(QStringLiteral("WAYLAND_DISPLAY"));
            e.remove(QStringLiteral("VELMOR_NO_SCREEN"));
            e.insert(QStringLiteral("DISPLAY"), Q(display));
            if (more) more(e);
        };
    }

    std::string missing;
};

// The windows of the X server whose title is exactly `title` (xdotool);
// -1 when xdotool is not there.
int WindowsTitled(const std::string& display, const std::string& title) {
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xdotool.isEmpty()) return -1;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display));
    p.setProcessEnvironment(env);
    p.start(xdotool, {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                      QString::fromStdString("^" + title + "$")});
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(2000);
        return 0;
    }
    return static_cast<int>(p.readAllStandardOutput().count('\n'));
}

TEST_F(ScreenRun, OnARealScreenTheBoxIsShownAndClosesItselfWithItsDefaultAnswer) {
    XServer x;
    if (!x.Start()) GTEST_SKIP() << "no Xvfb to start";
    // The box's time, long enough to see it on the screen.
    auto p = Start({missing, "1"}, OnScreen(x.display(), [](QProcessEnvironment& e) {
                       e.insert(QStringLiteral("VELMOR_BOX_TIMEOUT_MS"), QStringLiteral("6000"));
                   }));
    ASSERT_TRUE(p->waitForStarted(10000));
    int seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (seen == 0 && std::chrono::steady_clock::now() < deadline && p->state() == QProcess::Running) {
        seen = WindowsTitled(x.display(), "Error");
        if (seen == 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const Ended r = Finish(*p, kQuickRunMs);
    ASSERT_TRUE(r.byItself) << "the box waited for a click nobody gave: " << r.err;
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, kNotThere + missing + ")\n")) << r.err;
    EXPECT_TRUE(Has(r.err, "Error: no answer within 6 s -> OK\n")) << r.err;
    EXPECT_FALSE(Has(r.err, "No screen to show the window on")) << "it ran on the screen: " << r.err;
    if (seen >= 0) {
        EXPECT_GE(seen, 1) << "the box was on the screen";
    }
}

TEST_F(ScreenRun, NoScreenAskedShowsNothingAndEndsAtOnce) {
    XServer x;
    const bool screen = x.Start();
    const auto noScreen = [](QProcessEnvironment& e) { e.insert(QStringLiteral("VELMOR_NO_SCREEN"), "1"); };
    // With the screen there, and without one (the rig's offscreen platform
    // taken away, no display at all).
    struct Row {
        const char* name;
        EnvEdit env;
    } rows[] = {
        {"an X server", screen ? OnScreen(x.display(), noScreen) : EnvEdit{}},
        {"no display", [noScreen](QProcessEnvironment& e) {
             e.remove(QStringLiteral("QT_QPA_PLATFORM"));
             e.remove(QStringLiteral("DISPLAY"));
             noScreen(e);
         }},
    };
    for (const Row& row : rows) {
        if (!row.env) continue;
        SCOPED_TRACE(row.name);
        // A bound far below the box's minute: the run did not wait for it.
        const Ended r = Run({missing, "1"}, 30000, row.env);
        ASSERT_TRUE(r.byItself) << r.err;
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(Has(r.err, kNotThere + missing + ")\n")) << r.err;
        EXPECT_FALSE(Has(r.err, "no answer within")) << "no box was shown to wait: " << r.err;
    }
}

TEST_F(ScreenRun, HelpPrintsTheFormsAndTheExitCodesAndEndsWithZero) {
    for (const char* arg : {"--help", "-h", "/?"}) {
        SCOPED_TRACE(arg);
        const Ended r = Run({arg});
        ASSERT_TRUE(r.byItself);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out.rfind("velmor-fr 1.21 2022-06-02 FR:", 0), 0u) << r.out;
        EXPECT_TRUE(Has(r.out, "Exit codes")) << r.out;
        EXPECT_TRUE(Has(r.out, "\n  6  completed, the panel was written\n")) << r.out;
        EXPECT_FALSE(Has(r.err, "Selected file does not exist")) << "no file is named so: " << r.err;
    }
}

TEST_F(ScreenRun, ARecordThatCannotBeWrittenIsReported) {
    struct Row {
        const char* name;
        std::string record;
        std::string says;
    } rows[] = {
        {"folder that does not exist", dir.File("no/r.json"), "the folder does not exist"},
        {"a device's name", dir.File("COM7.json"), "the name is a device's on Windows"},
        {"a device's name in lower case", dir.File("nul.txt"), "the name is a device's on Windows"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Ended r = Run({missing, "1"}, kQuickRunMs,
                            [&](QProcessEnvironment& e) { e.insert(QStringLiteral("VELMOR_REPORT"), Q(row.record)); });
        ASSERT_TRUE(r.byItself);
        EXPECT_EQ(r.code, 1) << "the run's own code is kept";
        EXPECT_TRUE(Has(r.err, "VELMOR_REPORT=" + row.record + ": " + row.says)) << r.err;
        EXPECT_FALSE(fs::exists(row.record)) << "no record is written";
        EXPECT_FALSE(fs::exists(row.record + ".partial"));
    }
    // A record that can be written says nothing.
    const Ended ok = Run({missing, "1"}, kQuickRunMs,
                         [&](QProcessEnvironment& e) { e.insert(QStringLiteral("VELMOR_REPORT"), Q(dir.File("r.json"))); });
    EXPECT_FALSE(Has(ok.err, "VELMOR_REPORT")) << ok.err;
    EXPECT_TRUE(fs::exists(dir.File("r.json")));
}

}  // namespace
}  // namespace velmor::test
