// An unattended run of the real program that updates the panel's ST
// microcontroller: velmor-fr against panel-sim on a pseudo-terminal, with
// firmware files made by the cax executable. The panel carries the file's
// main program and an older ST program with FSK values of its own; the run
// must leave the ST holding the file's ST image with the panel's FSK values.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "e2e/E2eRig.h"

namespace velmor::test {
namespace {

class StUpdateRun : public E2eRig {
protected:
    // fw.cax: the file to install (ST program 1.05). panel.cax: the same
    // main program with ST program 1.04 whose FSK bytes (when the kind has
    // them) are set to `fsk`.
    bool MakeFiles(const QString& model, std::uint32_t fskIndex, const std::vector<char>& fsk) {
        if (!Synth({"--model", model}, "fw.cax") || !Synth({"--model", model, "--st-version", "1.04"}, "old.cax") ||
            !Cax({"unpack", Q(dir.File("old.cax")), "-o", Q(dir.File("old"))}))
            return false;
        if (!fsk.empty()) {
            std::fstream st(dir.File("old/st.bin"), std::ios::in | std::ios::out | std::ios::binary);
            st.seekp(fskIndex);
            st.write(fsk.data(), static_cast<std::streamsize>(fsk.size()));
            if (!st) return false;
        }
        // pack computes the ST check word of the changed image.
        return Cax({"pack", "--image", Q(dir.File("old/main.bin")), "--st-image", Q(dir.File("old/st.bin")), "-o",
                    Q(dir.File("panel.cax"))});
    }

    SimProcess panel;
};

TEST_F(StUpdateRun, UnattendedUpdateInstallsTheFileStImageAndKeepsThePanelFskValues) {
    struct Row {
        const char* name;
        const char* type;
        const char* model;
        std::uint32_t fskIndex;  // image index of the +FSK value; 0: the kind has none
    };
    const Row rows[] = {
        {"CORVANT B4, kind C", "7", "0x43", 0},
        {"CORVANT A4-GSM L, kind B", "5", "0x84", 0x1F5A4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(dir.File("old"));
        std::filesystem::remove(ReportPath(1));
        const std::vector<char> fsk = row.fskIndex ? std::vector<char>{17, 42} : std::vector<char>{};
        ASSERT_TRUE(MakeFiles(row.model, row.fskIndex, fsk));
        ASSERT_TRUE(StartPanel(panel, 1,
                               {"--type", row.type, "--chip", "5", "--starter", "5.2", "--starter-lang", "0x0F",
                                "--reg", "FEFF030000000000", "--program", Q(dir.File("panel.cax")), "--expect",
                                Q(dir.File("fw.cax"))}))
            << panel.Output().toStdString();
        const Ended run = Run({dir.File("fw.cax"), "1"}, kSessionRunMs);
        ASSERT_TRUE(run.byItself) << "velmor-fr did not end by itself: " << run.Output();
        EXPECT_EQ(run.code & 0xFF, 6) << "the panel was written";

        panel.Stop();
        const auto r = Report(1);
        ASSERT_TRUE(r.is_object()) << panel.Output().toStdString();
        // The main programs were equal: only the ST was written.
        EXPECT_EQ(r["flash"]["erases"], 0);
        EXPECT_EQ(r["flash"]["page_writes"], 0);
        EXPECT_EQ(r["flash"]["expect"]["equal"], true);

        const auto& st = r["st"];
        EXPECT_EQ(st["version"], "1.05 2021-03-04");
        EXPECT_EQ(st["protection"], "0xAA");
        EXPECT_EQ(r["flash"]["expect"]["st_equal_with_fsk"], true) << "the ST holds the file's ST image";
        if (row.fskIndex) {
            EXPECT_EQ(st["fsk"], nlohmann::json::array({17, 42})) << "the panel's FSK values were kept";
            EXPECT_EQ(st["fsk_at_start"], nlohmann::json::array({17, 42}));
            EXPECT_EQ(r["flash"]["expect"]["st_equal"], false) << "the file's own FSK values were not installed";
        } else {
            EXPECT_EQ(r["flash"]["expect"]["st_equal"], true);
        }
        EXPECT_EQ(r["bad_frames"], 0);
    }
}

}  // namespace
}  // namespace velmor::test
