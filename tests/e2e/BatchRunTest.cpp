// velmor-batch over eight emulated panels, four runs at a time: seven are
// updated, the eighth's port does not open (its alias is gone). The summary
// table and CSV say so and the batch fails; a second batch over two panels
// that are up to date succeeds. Whole sessions: the normal build
// only (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <QProcess>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/E2eRig.h"

namespace velmor::test {
namespace {

constexpr int kPanels = 8;

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

class BatchRun : public E2eRig {
protected:
    void SetUp() override {
        E2eRig::SetUp();
        if (IsSkipped()) return;
        batch = BuiltTool(QStringLiteral("velmor-batch"));
        if (batch.isEmpty()) GTEST_SKIP() << "velmor-batch was not built";
        ASSERT_TRUE(Synth({"--model", "0x43", "--version", "1.21"}, "fw.cax"));
        ASSERT_TRUE(Synth({"--model", "0x43", "--version", "1.20"}, "panel.cax"));
    }

    // velmor-batch with the arguments; its exit code (-1 when it did not end
    // within the bound) and standard output.
    int RunBatch(const QStringList& args, std::string& out) {
        QProcess p;
        p.setProcessEnvironment(RunEnvironment());
        p.start(batch, QStringList{"--tool", tool, Q(dir.File("fw.cax")), "--jobs", "4", "--time-limit", "240"} + args);
        if (!p.waitForStarted(10000)) return -1;
        if (!p.waitForFinished(600000)) {
            p.kill();
            p.waitForFinished(5000);
            return -1;
        }
        out = p.readAllStandardOutput().toStdString();
        ExpectNoSanitizerReport(out + p.readAllStandardError().toStdString());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QString batch;
    SimProcess panels[kPanels];
};

TEST_F(BatchRun, UpdatesEightPanelsAndReportsTheOneThatFailed) {
    for (int i = 0; i < kPanels; ++i)
        ASSERT_TRUE(StartPanel(panels[i], i + 1, B4Panel() + QStringList{"--expect", Q(dir.File("fw.cax"))}))
            << panels[i].Output().toStdString();
    // The eighth panel's adapter is gone: its alias names nothing now.
    std::filesystem::remove(Port(kPanels));

    std::string out;
    QStringList ports;
    for (int i = 1; i <= kPanels; ++i) ports << QStringLiteral("COM%1").arg(i);
    const std::string outDir = dir.File("batch1");
    ASSERT_EQ(RunBatch(ports + QStringList{"--out", Q(outDir)}, out), 1) << out;

    const auto table = LinesOf(out);
    ASSERT_EQ(table.size(), kPanels + 1u) << out;
    EXPECT_EQ(table[0].rfind("port", 0), 0u) << out;
    for (int i = 1; i <= kPanels; ++i) {
        const std::string& row = table[static_cast<std::size_t>(i)];
        SCOPED_TRACE(row);
        EXPECT_EQ(row.rfind("COM" + std::to_string(i) + " ", 0), 0u);
        if (i == kPanels) {
            EXPECT_TRUE(Has(row, "2 port failed"));
            EXPECT_TRUE(Has(row, " - -> - "));
        } else {
            EXPECT_TRUE(Has(row, "CORVANT B4"));
            EXPECT_TRUE(Has(row, "v1.20") && Has(row, "-> CORVANT B4 v1.21")) << "before -> after";
            EXPECT_TRUE(Has(row, "6 written"));
        }
    }
    // The CSV: a heading and a line per port, the full exit code in its column.
    std::ifstream csv(outDir + "/summary.csv");
    const std::string csvText((std::istreambuf_iterator<char>(csv)), {});
    const auto rows = LinesOf(csvText);
    ASSERT_EQ(rows.size(), kPanels + 1u) << csvText;
    EXPECT_EQ(rows[0], "port,panel,before,after,exit_code,result,duration_s");
    EXPECT_EQ(rows[kPanels].rfind("COM8,-,-,-,2,2 port failed,", 0), 0u) << rows[kPanels];
    // Each run left its own record, and each panel holds the file.
    for (int i = 1; i <= kPanels; ++i) {
        std::ifstream in(outDir + "/COM" + std::to_string(i) + "-record.json");
        const auto r = nlohmann::json::parse(in, nullptr, false);
        ASSERT_TRUE(r.is_object()) << i;
        EXPECT_EQ(r["sessions"][0]["port"], "COM" + std::to_string(i));
    }

    // Two more panels that hold the file's program already (a restarted
    // panel runs its program and no longer answers): nothing to write, both
    // runs end with 5, the batch with 0.
    SimProcess upToDate[2];
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(StartPanel(upToDate[i], 11 + i, B4Panel("fw.cax"))) << upToDate[i].Output().toStdString();
    ASSERT_EQ(RunBatch({"COM11", "COM12", "--out", Q(dir.File("batch2"))}, out), 0) << out;
    ASSERT_EQ(LinesOf(out).size(), 3u) << out;
    EXPECT_TRUE(Has(LinesOf(out)[1], "5 unchanged")) << out;
    EXPECT_TRUE(Has(LinesOf(out)[2], "5 unchanged")) << out;
    for (int i = 0; i < kPanels - 1; ++i) {
        panels[i].Stop();
        const auto rep = Report(i + 1);
        ASSERT_TRUE(rep.is_object());
        EXPECT_EQ(rep["flash"]["expect"]["equal"], true) << i + 1;
    }
}

TEST_F(BatchRun, ABadListEndsAtOnceWithTwo) {
    std::string out;
    std::ofstream(dir.File("list.csv")) << "port,options\nCOM1,\nprinter,\n";
    EXPECT_EQ(RunBatch({"--ports-csv", Q(dir.File("list.csv")), "--out", Q(dir.File("b"))}, out), 2);
    EXPECT_EQ(RunBatch({"COM0", "--out", Q(dir.File("b"))}, out), 2);
    EXPECT_EQ(RunBatch({"--out", Q(dir.File("b"))}, out), 2) << "no ports";
}

}  // namespace
}  // namespace velmor::test
