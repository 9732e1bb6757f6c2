// The record of a run (VELMOR_REPORT) written by the real program, checked
// against the emulator's own report: the demo's two runs (the panel written,
// then found equal), a session that fails in the verification, and runs
// that end before or at the start of a session. Whole sessions: the normal
// build only (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "e2e/E2eRig.h"
#include "platform/Sha256.h"

namespace velmor::test {
namespace {

using nlohmann::json;

// The sums of the stages' counters.
json Totals(const json& session) {
    json t = json::object();
    for (const auto& st : session["stages"])
        for (const auto& [k, v] : st["counters"].items()) t[k] = t.value(k, 0) + v.get<int>();
    return t;
}

std::string FileBytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Sha256Of(const std::string& bytes) {
    return Sha256Hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

class RunRecordRun : public E2eRig {
protected:
    void SetUp() override {
        E2eRig::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(Synth({"--model", "0x43", "--version", "1.21", "--date", "2022-06-02", "--lang", "0x0F"}, "fw.cax"));
        ASSERT_TRUE(Synth({"--model", "0x43", "--version", "1.20", "--date", "2021-11-15", "--lang", "0x0F"},
                          "panel.cax"));
    }

    // A run with its record in the scratch file `name`; the record parsed
    // (not an object when there is none).
    json RunWithRecord(const std::vector<std::string>& args, const std::string& name, Ended& run,
                       int boundMs = kSessionRunMs, bool readBack = false) {
        const std::string file = dir.File(name);
        run = Run(args, boundMs, [&file, readBack](QProcessEnvironment& e) {
            e.insert("VELMOR_REPORT", Q(file));
            if (readBack) e.insert("VELMOR_READBACK", "1");
        });
        std::ifstream in(file);
        if (!in) return {};
        return json::parse(in, nullptr, false);
    }

    // What every record says of itself and its run.
    static void ExpectWholeRecord(const json& r, const Ended& run) {
        ASSERT_TRUE(r.is_object());
        EXPECT_EQ(r["schema"], 1);
        EXPECT_EQ(r["tool"]["name"], "velmor-fr");
        EXPECT_EQ(r["tool"]["starter_images"], "emulator");
        EXPECT_EQ(r["exit"]["low"], run.code) << "the shell sees the low byte";
        EXPECT_EQ(r["exit"]["code"].get<int>() & 0xFF, run.code);
        EXPECT_LE(r["started"].get<std::string>(), r["ended"].get<std::string>());
        // The toolkit's notes never reach the user.
        EXPECT_FALSE(Has(run.Output(), "XDG_RUNTIME_DIR not set")) << run.Output();
        EXPECT_FALSE(Has(run.Output(), "does not support raise()")) << run.Output();
    }

    // A session's panel, file and counts against the emulator's report.
    void ExpectAgreesWithPanel(const json& s, const json& rep) {
        const json& p = s["panel"];
        ASSERT_TRUE(p.is_object()) << s.dump(2);
        EXPECT_EQ(p["flash_chip"], rep["panel"]["chip"]);
        EXPECT_EQ(p["type"], rep["panel"]["type"]);
        EXPECT_EQ(p["model"], "CORVANT B4");
        EXPECT_EQ(p["starter_version"], rep["starter"]["version"]);
        EXPECT_EQ(std::stoi(p["starter_language"].get<std::string>(), nullptr, 16), rep["starter"]["language"]);
        EXPECT_EQ(s["file"]["image_sha256"], rep["flash"]["expect"]["sha256"]);
        const json t = Totals(s);
        const auto& req = rep["requests"];
        EXPECT_EQ(t["pages_written"], rep["flash"]["page_writes"].get<int>() + rep["flash"]["reserved_page_writes"].get<int>());
        EXPECT_EQ(t["block_checks"], req.value("0x64", 0));
        // Reads of single bytes share the page read's opcode.
        EXPECT_LE(t["pages_read_back"].get<int>(), req.value("0x62", 0));
        EXPECT_EQ(rep["bad_frames"], 0);
    }

    SimProcess panel;
};

TEST_F(RunRecordRun, TheDemosTwoRunsAgreeWithTheEmulator) {
    const QStringList state{"--state", Q(dir.File("panel.state")), "--expect", Q(dir.File("fw.cax"))};
    const std::string fw = dir.File("fw.cax");
    const std::string fwBytes = FileBytes(fw);

    // First run: the panel is written (6).
    ASSERT_TRUE(StartPanel(panel, 1, B4Panel() + state)) << panel.Output().toStdString();
    Ended run;
    const json r1 = RunWithRecord({fw, "1"}, "run1.json", run);
    ASSERT_TRUE(run.byItself) << run.Output();
    ASSERT_EQ(run.code, 6) << run.Output();
    panel.Stop();
    const json rep1 = Report(1);
    ASSERT_TRUE(rep1.is_object());
    ExpectWholeRecord(r1, run);
    ASSERT_EQ(r1["sessions"].size(), 1u);
    const json& s1 = r1["sessions"][0];
    EXPECT_EQ(s1["launch"], "unattended");
    EXPECT_EQ(s1["port"], "COM1");
    EXPECT_EQ(s1["link_speed"], 115200);
    EXPECT_GE(rep1["requests"].value("0x14", 0), 1) << "the speed was raised";
    EXPECT_EQ(s1["file"]["size"], fwBytes.size());
    EXPECT_EQ(s1["file"]["sha256"], Sha256Of(fwBytes));
    EXPECT_EQ(s1["file"]["version"], "1.21");
    EXPECT_EQ(s1["file"]["date"], "2022-06-02");
    EXPECT_EQ(s1["file"]["language"], "0x0F");
    ExpectAgreesWithPanel(s1, rep1);
    EXPECT_EQ(rep1["flash"]["expect"]["equal"], true);
    EXPECT_EQ(s1["file"]["image_sha256"], rep1["flash"]["main_sha256"]) << "the flash holds the file's image";
    EXPECT_EQ(s1["panel"]["program_after"], s1["file"]["program"]);
    EXPECT_NE(s1["panel"]["program_before"], s1["panel"]["program_after"]);
    // The ST: what the session installed or found is what the ST holds.
    const std::string stAfter = s1["panel"]["st_program_after"];
    if (stAfter != "unknown") {
        EXPECT_EQ(stAfter, rep1["st"]["version"]);
    }
    EXPECT_EQ(s1["stages"].back()["outcome"], "written");
    EXPECT_EQ(s1["exit"]["code"], r1["exit"]["code"]);
    const int letter = r1["exit"]["code"].get<int>() >> 8;
    if (letter != 0) {
        EXPECT_EQ(r1["exit"]["reg_letter"], std::string(1, static_cast<char>(letter)));
    }
    EXPECT_EQ(s1["panel"]["reg_letter"], r1["exit"]["reg_letter"]);
    for (const auto& l : s1["status_lines"]) EXPECT_FALSE(l["error"].get<bool>()) << l.dump();
    EXPECT_EQ(s1["readback"], (json{{"pages", 0}, {"why", nullptr}})) << "a clean line reads nothing back";

    // Second run against the same panel: the programs are equal (5).
    ASSERT_TRUE(StartPanel(panel, 1, state)) << panel.Output().toStdString();
    const json r2 = RunWithRecord({fw, "1"}, "run2.json", run);
    ASSERT_TRUE(run.byItself) << run.Output();
    ASSERT_EQ(run.code, 5) << run.Output();
    panel.Stop();
    const json rep2 = Report(1);
    ASSERT_TRUE(rep2.is_object());
    ExpectWholeRecord(r2, run);
    const json& s2 = r2["sessions"][0];
    ExpectAgreesWithPanel(s2, rep2);
    EXPECT_EQ(Totals(s2)["pages_written"], 0);
    EXPECT_EQ(s2["panel"]["program_before"], s1["panel"]["program_after"]);
    EXPECT_EQ(s2["panel"]["program_after"], s2["file"]["program"]) << "found equal";
    EXPECT_EQ(s2["stages"].back()["outcome"], "unchanged");
}

TEST_F(RunRecordRun, AFailedVerificationIsRecordedAsThePanelSawIt) {
    // A flash byte that holds 0x00 whatever is written: every rewrite of
    // its sector differs again, and the verification reports it.
    ASSERT_TRUE(StartPanel(panel, 1, B4Panel() + QStringList{"--stuck", "0x20010=0x00", "--expect", Q(dir.File("fw.cax"))}))
        << panel.Output().toStdString();
    Ended run;
    const json r = RunWithRecord({dir.File("fw.cax"), "1"}, "fail.json", run);
    ASSERT_TRUE(run.byItself) << run.Output();
    panel.Stop();
    const json rep = Report(1);
    ASSERT_TRUE(rep.is_object());
    ExpectWholeRecord(r, run);
    const json& s = r["sessions"][0];
    ExpectAgreesWithPanel(s, rep);
    EXPECT_EQ(rep["flash"]["expect"]["equal"], false);
    EXPECT_EQ(s["panel"]["program_after"], "unknown");
    EXPECT_GT(Totals(s)["sectors_rewritten"].get<int>(), 0);
    EXPECT_GT(rep["flash"]["pages_written_more_than_once"]["count"].get<int>(), 0);
    EXPECT_EQ(s["stages"].back()["name"], "MainFlash");
    // A failed update is a failure for every script: 4, never 0.
    EXPECT_EQ(run.code, 4);
    EXPECT_EQ(s["stages"].back()["outcome"], "update failed");
    EXPECT_EQ(s["end_reason"], "Verification: ERROR @0x20010");
    EXPECT_EQ(r["exit"]["meaning"], "Starter or update failed");
    EXPECT_EQ(s["file"]["refusal"], nullptr);
    bool error = false;
    for (const auto& l : s["status_lines"])
        if (l["text"] == "Verification") error = l["error"].get<bool>() && l["status"] == "ERROR @0x20010";
    EXPECT_TRUE(error) << s["status_lines"].dump(1);
}

TEST_F(RunRecordRun, TheReadBackAskedForInTheEnvironmentReadsEveryPageBack) {
    ASSERT_TRUE(StartPanel(panel, 1, B4Panel() + QStringList{"--expect", Q(dir.File("fw.cax"))}))
        << panel.Output().toStdString();
    Ended run;
    const json r = RunWithRecord({dir.File("fw.cax"), "1"}, "readback.json", run, kSessionRunMs, true);
    ASSERT_TRUE(run.byItself) << run.Output();
    ASSERT_EQ(run.code, 6) << run.Output();
    panel.Stop();
    const json rep = Report(1);
    ASSERT_TRUE(rep.is_object());
    ExpectWholeRecord(r, run);
    const json& s = r["sessions"][0];
    ExpectAgreesWithPanel(s, rep);
    EXPECT_EQ(rep["flash"]["expect"]["equal"], true);
    EXPECT_EQ(s["readback"], (json{{"pages", 0x600}, {"why", "asked"}}));
}

TEST_F(RunRecordRun, RunsThatEndEarlyStillLeaveARecord) {
    const std::string fw = dir.File("fw.cax");
    {
        // No alias COM7: the port does not open (2).
        Ended run;
        const json r = RunWithRecord({fw, "7"}, "port.json", run, kQuickRunMs);
        ASSERT_TRUE(run.byItself);
        EXPECT_EQ(run.code, 2);
        ExpectWholeRecord(r, run);
        ASSERT_EQ(r["sessions"].size(), 1u);
        const json& s = r["sessions"][0];
        EXPECT_EQ(s["port"], "COM7");
        EXPECT_EQ(s["port_opened"], false);
        EXPECT_EQ(s["link_speed"], nullptr);
        EXPECT_EQ(s["file"]["accepted"], true);
        EXPECT_EQ(s["file"]["sha256"], Sha256Of(FileBytes(fw)));
        EXPECT_EQ(s["panel"], nullptr);
        ASSERT_EQ(s["stages"].size(), 1u);
        EXPECT_EQ(s["stages"][0]["outcome"], "port failed");
    }
    {
        // A file that is no firmware file (1).
        std::ofstream(dir.File("junk.cax")) << "not a firmware file";
        Ended run;
        const json r = RunWithRecord({dir.File("junk.cax"), "7"}, "file.json", run, kQuickRunMs);
        ASSERT_TRUE(run.byItself);
        EXPECT_EQ(run.code, 1);
        ExpectWholeRecord(r, run);
        const json& f = r["sessions"][0]["file"];
        EXPECT_EQ(f["accepted"], false);
        EXPECT_EQ(f["size"], 19);
        EXPECT_FALSE(f.contains("image_sha256"));
    }
    {
        // An FSK value the options refuse: no session at all, and an
        // option that cannot be used (1), said on standard error.
        Ended run;
        const json r = RunWithRecord({fw, "7", "FSK=0x4000"}, "none.json", run, kQuickRunMs);
        ASSERT_TRUE(run.byItself);
        EXPECT_EQ(run.code, 1);
        ExpectWholeRecord(r, run);
        EXPECT_TRUE(r["sessions"].empty());
        EXPECT_EQ(r["exit"]["meaning"], "the firmware file cannot be used here, or an option is invalid");
        EXPECT_NE(run.err.find("FSK=0x4000: the FSK values must be 0x00-0x3F each"), std::string::npos) << run.err;
    }
    {
        // A record file in a folder that does not exist: the run ends as
        // it would, and nothing is written.
        Ended run;
        const json r = RunWithRecord({fw, "7"}, "missing/r.json", run, kQuickRunMs);
        ASSERT_TRUE(run.byItself);
        EXPECT_EQ(run.code, 2);
        EXPECT_FALSE(r.is_object());
        EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));
    }
}

}  // namespace
}  // namespace velmor::test
