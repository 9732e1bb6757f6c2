// The unattended run of the real program: velmor-fr with a firmware file and
// a port number, against panel-sim on a pseudo-terminal found through the
// port alias folder. The program must end by itself and say what happened in
// its exit code; the emulator's report says what went over the wire. Whole
// sessions: they run in the normal build only (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <string>

#include "e2e/E2eRig.h"

namespace velmor::test {
namespace {

// A run that waits on a panel that never settles takes the two minutes of
// the connection window and the command under way.
constexpr int kLongRunMs = 240000;

class UnattendedRun : public E2eRig {
protected:
    void SetUp() override {
        E2eRig::SetUp();
        if (IsSkipped()) return;
        MakeB4Files();
    }

    // A CORVANT B4 with an ST M29F040B and a French Starter 5.2 that carries
    // the B4 program 1.20, on COM1.
    bool StartPanel() {
        return E2eRig::StartPanel(
            panel, 1, B4Panel() + QStringList{"--reg", "FEFF030000000000", "--expect", Q(dir.File("fw.cax"))});
    }

    SimProcess panel;
};

TEST_F(UnattendedRun, UpdatesThePanelAndEndsByItself) {
    ASSERT_TRUE(StartPanel()) << panel.Output().toStdString();
    const Ended run = Run({dir.File("fw.cax"), "1"}, kSessionRunMs);
    ASSERT_TRUE(run.byItself) << "velmor-fr did not end by itself: " << run.Output();
    // The panel was written: exit code 6 (the REG mask letter in bits 8-15
    // does not survive a POSIX exit status, which keeps 8 bits).
    EXPECT_EQ(run.code & 0xFF, 6);

    panel.Stop();  // the emulator writes its report at SIGTERM
    const auto r = Report(1);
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

TEST_F(UnattendedRun, PanelThatNeverSettlesEndsWithNoConnection) {
    // Both panels answer the identification; one refuses every tag check,
    // the other goes silent in the middle of the REG record reads. The two
    // runs go side by side.
    SimProcess refusing, silent;
    ASSERT_TRUE(E2eRig::StartPanel(refusing, 1, B4Panel() + QStringList{"--refuse", "0x1F=0x93"}))
        << refusing.Output().toStdString();
    ASSERT_TRUE(E2eRig::StartPanel(silent, 2, B4Panel() + QStringList{"--silent-after", "24"}))
        << silent.Output().toStdString();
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

}  // namespace
}  // namespace velmor::test
