// velmor-batch over three emulated panels (one updated, one already equal,
// one on a port that does not exist): its progress lines in a pipe, the
// reason column, the runs' output logs; over eight, four runs at a time:
// seven are updated, the eighth's port does not open (its alias is gone).
// The summary table and CSV say so and the batch fails; a second batch over
// two panels that are up to date succeeds. A port given twice is refused.
// Whole sessions: the normal build only (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <QProcess>
#include <algorithm>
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
    // within the bound) and standard output (and error).
    int RunBatch(const QStringList& args, std::string& out, std::string* err = nullptr, const QString& toolName = {},
                 const EnvEdit& env = {}) {
        QProcess p;
        p.setProcessEnvironment(RunEnvironment(env));
        p.start(batch, QStringList{"--tool", toolName.isEmpty() ? tool : toolName, Q(dir.File("fw.cax")), "--jobs",
                                   "4", "--time-limit", timeLimit} +
                           args);
        if (!p.waitForStarted(10000)) return -1;
        if (!p.waitForFinished(600000)) {
            p.kill();
            p.waitForFinished(5000);
            return -1;
        }
        out = p.readAllStandardOutput().toStdString();
        const std::string errText = p.readAllStandardError().toStdString();
        if (err) *err = errText;
        ExpectNoSanitizerReport(out + errText);
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QString batch;
    QString timeLimit = QStringLiteral("240");
    SimProcess panels[kPanels];
};

// The lines of a batch's output from the summary's heading on (the progress
// lines come before it).
std::vector<std::string> TableOf(const std::string& out) {
    auto lines = LinesOf(out);
    auto head = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("port ", 0) == 0; });
    return {head, lines.end()};
}

std::string TextFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST_F(BatchRun, ThreePanelsShowTheirProgressAndTheirReasons) {
    // COM1 runs the older program, COM2 the file's already; COM3 is no port.
    ASSERT_TRUE(StartPanel(panels[0], 1, B4Panel() + QStringList{"--expect", Q(dir.File("fw.cax"))}))
        << panels[0].Output().toStdString();
    ASSERT_TRUE(StartPanel(panels[1], 2, B4Panel("fw.cax"))) << panels[1].Output().toStdString();
    std::filesystem::remove(Port(3));

    // A bare tool name, on no folder of PATH: found beside velmor-batch.
    std::string out;
    const std::string outDir = dir.File("three");
    ASSERT_EQ(RunBatch({"COM1", "2", "COM3", "--out", Q(outDir)}, out, nullptr, QStringLiteral("velmor-fr"),
                       [](QProcessEnvironment& e) { e.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")); }),
              1)
        << out;

    // In a pipe: a line when each run starts, one when it ends, then the table.
    const auto lines = LinesOf(out);
    const auto table = TableOf(out);
    ASSERT_EQ(table.size(), 4u) << out;
    const std::size_t progressLines = lines.size() - table.size();
    EXPECT_EQ(progressLines, 6u) << out;
    for (int com = 1; com <= 3; ++com) {
        SCOPED_TRACE(com);
        const std::string tag = "COM" + std::to_string(com) + ": ";
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < progressLines; ++i)
            if (lines[i].rfind(tag, 0) == 0) at.push_back(i);
        ASSERT_EQ(at.size(), 2u) << out;
        EXPECT_EQ(lines[at[0]], tag + "started");
        const std::string& end = lines[at[1]];
        const char* result = com == 1 ? "6 written after " : com == 2 ? "5 unchanged after " : "2 port failed after ";
        EXPECT_EQ(end.rfind(tag + result, 0), 0u) << end;
    }

    // The reason column: empty for the two that completed, the record's own
    // words for the port that did not open.
    std::ifstream in(outDir + "/COM3-record.json");
    const auto rec3 = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(rec3.is_object());
    const auto& s3 = rec3["sessions"].back();
    const std::string reason3 = s3.contains("port_error") && s3["port_error"].is_string()
                                    ? s3["port_error"].get<std::string>()
                                    : rec3["exit"]["meaning"].get<std::string>();
    ASSERT_FALSE(reason3.empty());
    EXPECT_TRUE(Has(table[3], "COM3 ") && Has(table[3], "2 port failed") && Has(table[3], reason3)) << table[3];
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.rfind("COM3: 2 port failed after ", 0) == 0 && Has(l, ": " + reason3);
    })) << out;
    const auto csv = LinesOf(TextFile(outDir + "/summary.csv"));
    ASSERT_EQ(csv.size(), 4u);
    EXPECT_EQ(csv[0], "port,panel,before,after,exit_code,result,reason,duration_s");
    EXPECT_EQ(csv[1].rfind("COM1,CORVANT B4,CORVANT B4 v1.20", 0), 0u) << csv[1];
    EXPECT_TRUE(Has(csv[1], ",6,6 written,,")) << csv[1];
    EXPECT_TRUE(Has(csv[2], ",5,5 unchanged,,")) << csv[2];
    EXPECT_EQ(csv[3].rfind("COM3,,,,2,2 port failed," + reason3 + ",", 0), 0u) << csv[3];

    // Each run's output log holds its echo as plain lines.
    const std::string log1 = TextFile(outDir + "/COM1-output.log");
    EXPECT_TRUE(Has(log1, "FLASH programming") && Has(log1, "Verification")) << log1;
    EXPECT_EQ(log1.find('\r'), std::string::npos) << "the refreshes are taken out";
    EXPECT_TRUE(Has(TextFile(outDir + "/COM2-output.log"), "Programs comparison"));

    panels[0].Stop();
    const auto rep = Report(1);
    ASSERT_TRUE(rep.is_object());
    EXPECT_EQ(rep["flash"]["expect"]["equal"], true);
}

TEST_F(BatchRun, AKilledRunNamesTheBoundAndTheStageItWasIn) {
    ASSERT_TRUE(StartPanel(panels[0], 1, B4Panel())) << panels[0].Output().toStdString();
    timeLimit = QStringLiteral("3");
    std::string out;
    const std::string outDir = dir.File("killed");
    ASSERT_EQ(RunBatch({"COM1", "--out", Q(outDir)}, out), 1) << out;
    const auto table = TableOf(out);
    ASSERT_EQ(table.size(), 2u) << out;
    EXPECT_TRUE(Has(table[1], " killed ") && Has(table[1], "at the time bound of 3 s, during ")) << table[1];
    const auto csv = LinesOf(TextFile(outDir + "/summary.csv"));
    ASSERT_EQ(csv.size(), 2u);
    EXPECT_EQ(csv[1].rfind("COM1,,,,,killed,\"at the time bound of 3 s, during ", 0), 0u)
        << "no exit code; the reason quoted for its comma: " << csv[1];
}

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

    const auto table = TableOf(out);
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
    EXPECT_EQ(rows[0], "port,panel,before,after,exit_code,result,reason,duration_s");
    EXPECT_EQ(rows[kPanels].rfind("COM8,,,,2,2 port failed,", 0), 0u) << rows[kPanels];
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
    ASSERT_EQ(TableOf(out).size(), 3u) << out;
    EXPECT_TRUE(Has(TableOf(out)[1], "5 unchanged")) << out;
    EXPECT_TRUE(Has(TableOf(out)[2], "5 unchanged")) << out;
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

    // A port given twice: on the command line and in the list, or in the list
    // twice. Refused before any run, the list's line named.
    std::string err;
    std::ofstream(dir.File("twice.csv")) << "port,options\nCOM4,\n# spare\nCOM2,\n";
    EXPECT_EQ(RunBatch({"COM2", "--ports-csv", Q(dir.File("twice.csv")), "--out", Q(dir.File("b"))}, out, &err), 2);
    EXPECT_TRUE(Has(err, "COM2 is given twice: line 4 of ")) << err;
    std::ofstream(dir.File("twice2.csv")) << "COM5,\n5,\n";
    EXPECT_EQ(RunBatch({"--ports-csv", Q(dir.File("twice2.csv")), "--out", Q(dir.File("b"))}, out, &err), 2);
    EXPECT_TRUE(Has(err, "COM5 is given twice: line 2 of ") && Has(err, "line 1 of")) << err;
    EXPECT_FALSE(std::filesystem::exists(dir.File("b") + "/COM5-output.log")) << "no run started";

    // --help: every option with its default.
    ASSERT_EQ(RunBatch({"--help"}, out), 0);
    for (const char* option : {"--jobs INT:INT in [1 - 64]=4", "--time-limit INT:INT in [1 - 86400]=900",
                               "--out TEXT=velmor-batch", "--ports-csv", "(none by default)", "--csv",
                               "(by default OUT/summary.csv)", "--tool"})
        EXPECT_TRUE(Has(out, option)) << option << "\n" << out;

    // A tool that is nowhere.
    EXPECT_EQ(RunBatch({"COM1", "--out", Q(dir.File("b"))}, out, &err, QStringLiteral("velmor-none")), 2);
    EXPECT_TRUE(Has(err, "velmor-none is neither on PATH nor beside velmor-batch")) << err;
}

}  // namespace
}  // namespace velmor::test
