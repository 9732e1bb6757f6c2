// Eight unattended runs of the real program at the same time, each against
// its own panel-sim on its own pseudo-terminal, all found through one port
// alias folder (COM1-COM8). Every panel is a different model carrying an
// older program, every run gets a different file: each panel must end
// holding its own file, each run with its own exit code (6 and the REG mask
// letter of its panel), and the program's CPU time must stay a small share
// of its run time (its waits sleep in the operating system).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/E2eRig.h"

namespace velmor::test {
namespace {

// Eight sessions on a busy two-core machine, each with its 11.5 s restart
// watch (CTS never pulses on a pseudo-terminal).
constexpr int kRunSeconds = 600;

struct PanelRow {
    const char* type;
    const char* chip;
    const char* model;       // model code of the files
    const char* fileVersion;
    const char* panelVersion;
    const char* reg;         // REG mask of the panel's Starter
    int letter;              // REG mask letter in the exit code
};

// Types 0-8 but one, the five flash chips with images, every REG letter.
const PanelRow kPanels[8] = {
    {"7", "5", "0x43", "1.21", "1.20", "FEFF030000000000", 'B'},  // B4, ST kind C
    {"3", "6", "3", "1.21", "1.19", "0100000000000000", 'W'},
    {"2", "7", "2", "1.20", "1.18", "0000FCFF07000000", 'G'},
    {"6", "8", "0x42", "1.21", "1.17", "00000000F8FF7F00", 'Y'},  // ST kind C
    {"0", "9", "0", "1.19", "1.16", "FFFFFFFFFFFFFFFF", 0},
    {"8", "5", "0x48", "1.21", "1.20", "0123456789ABCDEF", '?'},  // B5, ST kind C
    {"1", "6", "1", "1.21", "1.20", "FEFF030000000000", 'B'},
    {"5", "7", "0x84", "1.21", "1.20", "0100000000000000", 'W'},  // ST kind B
};

class ParallelRun : public E2eRig {
protected:
    bool SynthRow(const PanelRow& p, const char* version, const std::string& name) {
        return Synth({"--model", p.model, "--version", version}, name);
    }

    std::array<SimProcess, 8> panels;
    std::array<Spawned, 8> children;
};

TEST_F(ParallelRun, EightPanelsAtOnceEachEndHoldingItsOwnFile) {
    for (int i = 0; i < 8; ++i) {
        const PanelRow& p = kPanels[i];
        const std::string n = std::to_string(i + 1);
        ASSERT_TRUE(SynthRow(p, p.fileVersion, "fw" + n + ".cax"));
        ASSERT_TRUE(SynthRow(p, p.panelVersion, "panel" + n + ".cax"));
        ASSERT_TRUE(StartPanel(panels[static_cast<std::size_t>(i)], i + 1,
                               {"--type", p.type, "--chip", p.chip, "--starter", "5.2", "--starter-lang", "0x0F",
                                "--reg", p.reg, "--program", Q(dir.File("panel" + n + ".cax")), "--expect",
                                Q(dir.File("fw" + n + ".cax"))}))
            << "panel-sim on COM" << n << ": " << panels[static_cast<std::size_t>(i)].Output().toStdString();
    }

    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(Spawn(children[static_cast<std::size_t>(i)],
                          {dir.File("fw" + std::to_string(i + 1) + ".cax"), std::to_string(i + 1)}))
            << "velmor-fr did not start";
    std::vector<Spawned*> runs;
    for (Spawned& c : children) runs.push_back(&c);
    ASSERT_TRUE(WaitAll(runs, kRunSeconds)) << "a run did not end within " << kRunSeconds << " s";
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    double cpu = 0.0;
    for (int i = 0; i < 8; ++i) {
        const PanelRow& p = kPanels[i];
        const std::string n = std::to_string(i + 1);
        SCOPED_TRACE("COM" + n + ", type " + p.type);
        const Spawned& c = children[static_cast<std::size_t>(i)];
        ASSERT_TRUE(WIFEXITED(c.status)) << "velmor-fr ended by signal " << WTERMSIG(c.status) << ": " << Output(c);
        // The process exit code is the low byte of the session's code: the
        // outcome. Scripts on Windows read the REG letter from bits 8-15;
        // here it stays in the session and the panel's REG record says it.
        EXPECT_EQ(WEXITSTATUS(c.status), 6) << "the panel was written";

        panels[static_cast<std::size_t>(i)].Stop();  // the report is written at SIGTERM
        const auto r = Report(i + 1);
        ASSERT_TRUE(r.is_object()) << panels[static_cast<std::size_t>(i)].Output().toStdString();
        EXPECT_EQ(r["flash"]["expect"]["equal"], true) << r["flash"]["expect"].dump();
        if (r["st"]["kind"] != "none") {
            EXPECT_EQ(r["flash"]["expect"]["st_equal_with_fsk"], true) << r["st"].dump();
        }
        EXPECT_EQ(r["starter"]["checksum_ok"], true);
        EXPECT_EQ(r["starter"]["reg_mask"], p.reg);
        EXPECT_EQ(r["settings"]["consistent"], true);
        EXPECT_EQ(r["restarts"], 1) << "the run ended by restarting its panel";
        EXPECT_EQ(r["bad_frames"], 0) << "nothing crossed between the lines";

        cpu += c.CpuSeconds();
        std::printf("COM%s type %s: exit %d, %.1f s, CPU %.2f s\n", n.c_str(), p.type, WEXITSTATUS(c.status),
                    c.WallSeconds(), c.CpuSeconds());
        // The waits sleep in the operating system: the program's CPU time is
        // a small share of the time its run took.
        EXPECT_LT(c.CpuSeconds(), 0.5 * c.WallSeconds()) << "CPU " << c.CpuSeconds() << " s in " << c.WallSeconds() << " s";
    }
    std::printf("eight runs in %.1f s, velmor-fr CPU %.2f s in all (%.2f s a run)\n", wall, cpu, cpu / 8);
    RecordProperty("wall_ms", static_cast<int>(wall * 1000));
    RecordProperty("tool_cpu_ms", static_cast<int>(cpu * 1000));
}

}  // namespace
}  // namespace velmor::test
