// The unattended run of the real program: velmor-fr with a firmware file and
// a port number, against panel-sim on a pseudo-terminal found through the
// port alias folder. The program must end by itself and say what happened in
// its exit code; the emulator's report says what went over the wire.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "e2e/SimProcess.h"
#include "platform-qt/QtApp.h"

namespace velmor::test {
namespace {

// Long enough for a session over the pseudo-terminal on a busy machine; the
// run itself takes a second or two.
constexpr int kRunMs = 60000;

class UnattendedRun : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureQtApp();
        tool = BuiltTool(QStringLiteral("velmor-fr"));
        sim = BuiltTool(QStringLiteral("panel-sim"));
        cax = BuiltTool(QStringLiteral("cax"));
        if (tool.isEmpty() || sim.isEmpty() || cax.isEmpty())
            GTEST_SKIP() << "velmor-fr, panel-sim or cax was not built";
        std::filesystem::create_directory(dir.File("ports"));
        ASSERT_TRUE(Synth({"--model", "0x43"}, "fw.cax"));
        ASSERT_TRUE(Synth({"--model", "0x43", "--version", "1.20"}, "panel.cax"));
    }

    bool Synth(QStringList args, const std::string& name) {
        QProcess p;
        p.start(cax, QStringList{QStringLiteral("synth")} + args +
                         QStringList{QStringLiteral("-o"), QString::fromStdString(dir.File(name))});
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    // A CORVANT B4 with an ST M29F040B and a French Starter 5.2 that carries
    // the B4 program 1.20.
    bool StartPanel() {
        return panel.Start(sim, {"--link", Q(dir.File("ports/COM1")), "--type", "7", "--chip", "5", "--starter",
                                 "5.2", "--starter-lang", "0x0F", "--reg", "FEFF030000000000", "--program",
                                 Q(dir.File("panel.cax")), "--expect", Q(dir.File("fw.cax")), "--report",
                                 Q(dir.File("r.json"))});
    }

    // Runs velmor-fr with the arguments; false when it did not end by itself
    // within kRunMs (it is killed then).
    bool Run(const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VELMOR_PORTS"), Q(dir.File("ports")));
        proc.setProcessEnvironment(env);
        proc.setProcessChannelMode(QProcess::MergedChannels);
        proc.start(tool, args);
        if (!proc.waitForStarted(10000)) return false;
        if (proc.waitForFinished(kRunMs)) {
            // The program writes nothing; in the sanitizer build a report
            // would land here.
            const QByteArray out = proc.readAll();
            EXPECT_FALSE(out.contains("Sanitizer")) << out.toStdString();
            return proc.exitStatus() == QProcess::NormalExit;
        }
        proc.kill();
        proc.waitForFinished(5000);
        return false;
    }

    nlohmann::json Report() {
        std::ifstream in(dir.File("r.json"));
        if (!in) return {};
        return nlohmann::json::parse(in, nullptr, false);
    }

    static QString Q(const std::string& s) { return QString::fromStdString(s); }

    QString tool, sim, cax;
    TempDir dir;
    SimProcess panel;
    QProcess proc;
};

TEST_F(UnattendedRun, UpdatesThePanelAndEndsByItself) {
    ASSERT_TRUE(StartPanel()) << panel.Output().toStdString();
    ASSERT_TRUE(Run({Q(dir.File("fw.cax")), "1"})) << "velmor-fr did not end by itself: "
                                                    << proc.readAll().toStdString();
    // The panel was written: exit code 6 (the REG mask letter in bits 8-15
    // does not survive a POSIX exit status, which keeps 8 bits).
    EXPECT_EQ(proc.exitCode() & 0xFF, 6);

    panel.Stop();  // the emulator writes its report at SIGTERM
    const auto r = Report();
    ASSERT_TRUE(r.is_object()) << panel.Output().toStdString();
    const auto& req = r["requests"];
    EXPECT_EQ(req.value("0x61", 0), 1) << "one identify command: " << req.dump();
    EXPECT_GE(req.value("0x14", 0), 1) << "the link speed was raised";
    // Starter 5.2: the session tag is set after the first failed check.
    EXPECT_EQ(req.value("0x1E", 0), 1) << req.dump();
    EXPECT_NE(r["starter"]["tag"], "00000000") << "the panel holds a session tag";
    // Sectors 0-5 erased, the main flash now equal to the file, the Starter
    // and its REG record untouched, the panel restarted into its program.
    EXPECT_EQ(r["flash"]["erases"], 6);
    EXPECT_EQ(r["flash"]["expect"]["equal"], true) << r["flash"].dump();
    EXPECT_EQ(r["starter"]["reg_mask"], "FEFF030000000000");
    EXPECT_GE(r["restarts"].get<int>(), 1) << r.dump();
    EXPECT_EQ(r["panel"]["mode"], "program");
    EXPECT_EQ(r["bad_frames"], 0);
}

TEST_F(UnattendedRun, DamagedFileOrMissingPortEndsByItselfWithItsCode) {
    // A file whose image no longer passes its check is refused without a box.
    std::vector<char> bytes;
    {
        std::ifstream in(dir.File("fw.cax"), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(bytes.size(), 0x30000u);
    bytes[0x30000] ^= 0x5A;
    {
        std::ofstream out(dir.File("bad.cax"), std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    struct Case {
        const char* file;
        const char* port;
        int exitCode;
    } cases[] = {
        {"bad.cax", "1", 1},  // the file failed its checks
        {"fw.cax", "2", 2},   // COM2 has no alias: the port does not open
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " on COM" + c.port);
        std::filesystem::remove(dir.File("r.json"));
        ASSERT_TRUE(StartPanel()) << panel.Output().toStdString();
        ASSERT_TRUE(Run({Q(dir.File(c.file)), c.port})) << "velmor-fr did not end by itself: "
                                                        << proc.readAll().toStdString();
        EXPECT_EQ(proc.exitCode(), c.exitCode);

        panel.Stop();
        const auto r = Report();
        ASSERT_TRUE(r.is_object()) << panel.Output().toStdString();
        EXPECT_EQ(r["requests_total"], 0) << "the panel heard nothing";
        EXPECT_EQ(r["bytes"]["to_panel"], 0);
    }
}

}  // namespace
}  // namespace velmor::test
