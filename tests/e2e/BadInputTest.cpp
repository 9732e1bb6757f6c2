// The real program as a script author drives it, with the inputs that go
// wrong: a panel that never lets the identification settle, error boxes on a
// machine with no screen, files and ports that are not what they should be.
// Every run must end by itself with its exit code; what a box would have
// said is on standard error.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/SimProcess.h"
#include "platform-qt/QtApp.h"

namespace velmor::test {
namespace {

namespace fs = std::filesystem;

// A run that ends by itself takes a few seconds; one that waits on a panel
// that never settles takes the two minutes of the connection window and the
// command under way.
constexpr int kRunMs = 60000;
constexpr int kLongRunMs = 240000;

const char kNotThere[] = "Error: Selected file does not exist.\n(";
const char kNoScreen[] = "No screen to show the window on: the program ends.";

struct Ended {
    bool byItself = false;
    int code = -1;
    std::string err;
};

class BadInput : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureQtApp();
        tool = BuiltTool(QStringLiteral("velmor-fr"));
        sim = BuiltTool(QStringLiteral("panel-sim"));
        cax = BuiltTool(QStringLiteral("cax"));
        if (tool.isEmpty() || sim.isEmpty() || cax.isEmpty())
            GTEST_SKIP() << "velmor-fr, panel-sim or cax was not built";
        fs::create_directory(dir.File("ports"));
        ASSERT_TRUE(Synth({"--model", "0x43"}, "fw.cax"));
        ASSERT_TRUE(Synth({"--model", "0x43", "--version", "1.20"}, "panel.cax"));
    }

    bool Synth(QStringList args, const std::string& name) {
        QProcess p;
        p.start(cax, QStringList{QStringLiteral("synth")} + args +
                         QStringList{QStringLiteral("-o"), QString::fromStdString(dir.File(name))});
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    // A CORVANT B4 with a French Starter 5.2 on the alias COMn, with extra
    // emulator options.
    bool StartPanel(SimProcess& panel, int com, QStringList extra = {}) {
        const std::string n = std::to_string(com);
        return panel.Start(sim, QStringList{"--link", Q(dir.File("ports/COM" + n)), "--type", "7", "--chip", "5",
                                            "--starter", "5.2", "--starter-lang", "0x0F", "--program",
                                            Q(dir.File("panel.cax")), "--report", Q(dir.File("r" + n + ".json"))} +
                                    extra);
    }

    nlohmann::json Report(int com) {
        std::ifstream in(dir.File("r" + std::to_string(com) + ".json"));
        if (!in) return {};
        return nlohmann::json::parse(in, nullptr, false);
    }

    // The program started with arguments given as bytes (a file name need not
    // be text) in an environment without a screen unless `env` says
    // otherwise.
    std::unique_ptr<QProcess> Start(const std::vector<std::string>& args,
                                    const std::function<void(QProcessEnvironment&)>& env = {}) {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        e.insert(QStringLiteral("VELMOR_PORTS"), Q(dir.File("ports")));
        if (env) env(e);
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(e);
        p->setProcessChannelMode(QProcess::SeparateChannels);
        // QProcess passes arguments as text; bytes that are no UTF-8 would
        // not survive. The shell's printf makes each argument from octal
        // escapes instead, so the program gets exactly these bytes.
        QString script = QStringLiteral("exec \"$0\"");
        QStringList list{tool};
        for (std::size_t i = 0; i < args.size(); ++i) {
            script += QStringLiteral(" \"$(printf %b \"$%1\")\"").arg(i + 1);
            list << Escaped(args[i]);
        }
        p->start(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), script} + list);
        return p;
    }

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

    static Ended Finish(QProcess& p, int ms = kRunMs) {
        Ended r;
        if (!p.waitForStarted(10000)) return r;
        if (!p.waitForFinished(ms)) {
            p.kill();
            p.waitForFinished(5000);
            return r;
        }
        r.byItself = p.exitStatus() == QProcess::NormalExit;
        r.code = p.exitCode();
        r.err = p.readAllStandardError().toStdString();
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        return r;
    }

    Ended Run(const std::vector<std::string>& args, const std::function<void(QProcessEnvironment&)>& env = {}) {
        auto p = Start(args, env);
        return Finish(*p);
    }

    static QString Q(const std::string& s) { return QString::fromStdString(s); }
    static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    QString tool, sim, cax;
    TempDir dir;
};

TEST_F(BadInput, PanelThatNeverSettlesEndsWithNoConnection) {
    // Both panels answer the identification; one refuses every tag check,
    // the other goes silent in the middle of the REG record reads. The two
    // runs go side by side.
    SimProcess refusing, silent;
    ASSERT_TRUE(StartPanel(refusing, 1, {"--refuse", "0x1F=0x93"})) << refusing.Output().toStdString();
    ASSERT_TRUE(StartPanel(silent, 2, {"--silent-after", "24"})) << silent.Output().toStdString();
    auto a = Start({dir.File("fw.cax"), "1"});
    auto b = Start({dir.File("fw.cax"), "2"});
    const Ended ra = Finish(*a, kLongRunMs);
    const Ended rb = Finish(*b, kLongRunMs);
    EXPECT_TRUE(ra.byItself) << "refused tag checks: the run went on";
    EXPECT_TRUE(rb.byItself) << "a silent panel: the run went on";
    EXPECT_EQ(ra.code, 3);
    EXPECT_EQ(rb.code, 3);

    refusing.Stop();
    silent.Stop();
    const auto r1 = Report(1), r2 = Report(2);
    ASSERT_TRUE(r1.is_object() && r2.is_object());
    // The tag was checked over and over until the window closed, and never
    // accepted; nothing was written.
    EXPECT_GT(r1["requests"].value("0x1F", 0), 3) << r1["requests"].dump();
    EXPECT_EQ(r1["flash"]["page_writes"], 0);
    EXPECT_EQ(r2["requests"].value("0x1F", 0), 0) << "the silent panel never got past the REG record";
}

TEST_F(BadInput, ErrorBoxWithNoScreenGoesToStandardError) {
    ASSERT_TRUE(Synth({"--model", "0x43", "--version", "1.22"}, "new.cax"));
    const std::string missing = dir.File("missing.cax");
    struct Row {
        const char* name;
        std::function<void(QProcessEnvironment&)> env;
        std::string file;
        int code;
        std::string text;
    } rows[] = {
        {"offscreen platform", {}, missing, 1, kNotThere + missing + ")\n"},
        {"minimal platform", [](QProcessEnvironment& e) { e.insert("QT_QPA_PLATFORM", "minimal"); }, missing, 1,
         kNotThere + missing + ")\n"},
        {"no display at all",
         [](QProcessEnvironment& e) {
             e.remove("QT_QPA_PLATFORM");
             e.remove("DISPLAY");
             e.remove("WAYLAND_DISPLAY");
         },
         missing, 1, kNotThere + missing + ")\n"},
        {"an X display nobody serves",
         [](QProcessEnvironment& e) {
             e.remove("QT_QPA_PLATFORM");
             e.remove("WAYLAND_DISPLAY");
             e.insert("DISPLAY", ":87");
         },
         missing, 1, kNotThere + missing + ")\n"},
        // A box whose refusal sets no exit code: the run ends with 0.
        {"file version above 1.21", {}, dir.File("new.cax"), 0,
         "Error: Program works with  1.00 - 1.21  versions only !\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (std::string(row.name) == "an X display nobody serves" && fs::exists("/tmp/.X11-unix/X87")) continue;
        const Ended r = Run({row.file, "1"}, row.env);
        ASSERT_TRUE(r.byItself) << "the box waited for a click nobody can give";
        EXPECT_EQ(r.code, row.code);
        EXPECT_TRUE(Has(r.err, row.text)) << r.err;
    }
}

TEST_F(BadInput, FileArgumentsThatAreNoFirmwareFile) {
    // A FIFO nobody writes to, a folder, an empty file, a huge file, a path
    // longer than an argument may be, and a good file whose name is no
    // UTF-8. COM1 has no alias: a file that passed its check ends with 2.
    ASSERT_EQ(::mkfifo(dir.File("pipe.cax").c_str(), 0600), 0);
    fs::create_directory(dir.File("dir.cax"));
    { std::ofstream(dir.File("empty.cax")); }
    { std::ofstream(dir.File("huge.cax")) << 'x'; }
    fs::resize_file(dir.File("huge.cax"), 6ull << 30);
    std::string deep = dir.File("d");
    while (deep.size() < 300) deep += "/" + std::string(60, 'd');
    fs::create_directories(deep);
    fs::copy_file(dir.File("fw.cax"), deep + "/fw.cax");
    const std::string latin1 = dir.File("fw\xE9.cax");
    fs::copy_file(dir.File("fw.cax"), latin1);

    struct Row {
        const char* name;
        std::string file;
        int code;
        std::string err;  // what standard error must hold ("" for nothing)
    } rows[] = {
        {"FIFO", dir.File("pipe.cax"), 1, kNotThere + dir.File("pipe.cax") + ")"},
        {"folder", dir.File("dir.cax"), 1, kNotThere + dir.File("dir.cax") + ")"},
        // Refused by the check (status list only, no box).
        {"empty file", dir.File("empty.cax"), 1, ""},
        {"huge file", dir.File("huge.cax"), 1, ""},
        // Cut to 255 characters, the name names nothing (and the box's text
        // is cut at 255 characters in turn).
        {"path longer than 255", deep + "/fw.cax", 1, kNotThere + deep.substr(0, 200)},
        {"name with the byte 0xE9", latin1, 2, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Ended r = Run({row.file, "1"});
        ASSERT_TRUE(r.byItself) << "the run did not end";
        EXPECT_EQ(r.code, row.code);
        if (!row.err.empty()) {
            EXPECT_TRUE(Has(r.err, row.err)) << r.err;
        } else {
            EXPECT_FALSE(Has(r.err, "Error:")) << r.err;
        }
    }
}

TEST_F(BadInput, PortArguments) {
    // COM1 is a panel; the other aliases point at a regular file, at nothing
    // and at a folder.
    SimProcess panel;
    ASSERT_TRUE(StartPanel(panel, 1)) << panel.Output().toStdString();
    { std::ofstream(dir.File("plain")); }
    fs::create_symlink(dir.File("plain"), dir.File("ports/COM5"));
    fs::create_symlink(dir.File("gone"), dir.File("ports/COM6"));
    fs::create_symlink(dir.path(), dir.File("ports/COM7"));
    { std::ofstream(dir.File("ports-file")) << "COM1\n"; }

    const std::string fw = dir.File("fw.cax");
    const std::string aboutAndEnd = std::string("Information: VELMOR");
    struct Row {
        const char* name;
        std::string port;
        std::function<void(QProcessEnvironment&)> env;
        int code;
        std::string err;
    } rows[] = {
        {"port 0: interactive start, nothing to click", "0", {}, 0, kNoScreen},
        {"port 256: interactive start, nothing to click", "256", {}, 0, kNoScreen},
        {"alias at a regular file", "5", {}, 2, ""},
        {"alias at nothing", "6", {}, 2, ""},
        {"alias at a folder", "7", {}, 2, ""},
        {"VELMOR_PORTS names a file", "1",
         [this](QProcessEnvironment& e) { e.insert("VELMOR_PORTS", Q(dir.File("ports-file"))); }, 2, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Ended r = Run({fw, row.port}, row.env);
        ASSERT_TRUE(r.byItself) << "the run did not end";
        EXPECT_EQ(r.code, row.code);
        if (!row.err.empty()) {
            EXPECT_TRUE(Has(r.err, aboutAndEnd)) << "the About box's text: " << r.err;
            EXPECT_TRUE(Has(r.err, row.err)) << r.err;
        }
    }
    EXPECT_EQ(fs::file_size(dir.File("plain")), 0u) << "nothing was written into the file an alias points at";

    // Nine digits name COM1: the panel is identified.
    const Ended r = Run({fw, "000000001"});
    ASSERT_TRUE(r.byItself);
    EXPECT_NE(r.code, 2);
    panel.Stop();
    const auto rep = Report(1);
    ASSERT_TRUE(rep.is_object()) << panel.Output().toStdString();
    EXPECT_EQ(rep["requests"].value("0x61", 0), 1) << "one identify command: " << rep["requests"].dump();
}

}  // namespace
}  // namespace velmor::test
