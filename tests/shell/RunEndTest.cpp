// The end of a run: the record as JSON, the whole-or-nothing write, and the
// status list echoed on a text output (VELMOR_ECHO).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/Sha256.h"
#include "session/Context.h"
#include "session/StatusEcho.h"
#include "shell/RunEnd.h"
#include "support/TestSupport.h"

namespace velmor {
namespace {

// A line as the echo writes it: the marks, the text, the status word from
// the status column on.
std::string L(const std::string& marks, const std::string& text, const std::string& status = "") {
    // The marks are two characters and a blank follows them. With a status the line is filled to
    // 34 characters and two more blanks are added, so the status starts at column 36 counted from
    // 0: "File checking" ends at 16 and gets 20 blanks.
    std::string s = marks + " " + text;
    if (!status.empty()) {
        // Resizing only when the line is shorter matters, as resize would otherwise cut a long
        // text at 34.
        if (s.size() < 34) s.resize(34, ' ');
        s += "  " + status;
    }
    return s;
}
const std::string kHere = "\r\x1b[K";  // back to the start of the line, cleared

TEST(StatusEcho, WritesTheStatusListAsItGrows) {
    EXPECT_EQ(L("  ", "File checking", "ok"), "   File checking                    ok") << "the layout itself";
    using Ops = std::function<void(Window&)>;
    const std::string prompt = "Switch the panel on";
    struct Case {
        const char* name;
        bool terminal, colour;
        Ops ops;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"off a terminal: a line once its status is set, no percentages", false, false,
         [](Window& w) {
             w.AMadd("File checking");
             w.AMprogress(50, 100, 1);
             w.AMstatus("   ok", 0, attr::kNormal);
         },
         L("  ", "File checking", "ok") + "\n"},
        {"a line without a status when the next begins, the last at the end", false, false,
         [](Window& w) {
             w.AMadd("Program in panel");
             w.AMadd("");
             w.AMadd("Try again.");
         },
         L("  ", "Program in panel") + "\n" + L("  ", "Try again.") + "\n"},
        {"a line rewritten after it was written comes again, marked", false, false,
         [](Window& w) {
             w.AMadd("Connecting");
             w.AMstatus("   ok", 0, attr::kNormal);
             w.AMins(" (again)");
             w.AMstatus("   ok", 0, attr::kNormal);
         },
         L("  ", "Connecting", "ok") + "\n" + L("~ ", "Connecting (again)", "ok") + "\n"},
        {"a blinking status is written once, a blank one not at all", false, false,
         [&prompt](Window& w) {
             w.AMadd("Connecting");
             for (int i = 0; i < 5; ++i) w.AMstatus(prompt, 0, i % 2 ? attr::kBold : attr::kGreenBold);
             w.AMstatus(std::string(39, ' '), 0, attr::kNormal);
             w.AMstatus("   ok", 0, attr::kNormal);
         },
         L("  ", "Connecting", prompt) + "\n" + L("~ ", "Connecting", "ok") + "\n"},
        {"a line given a failure after its prompt comes again, marked twice", false, false,
         [&prompt](Window& w) {
             w.AMadd("Connecting");
             w.AMstatus(prompt, 0, attr::kBold);
             w.AMstatus(std::string(39, ' '), 0, attr::kNormal);
             w.AMstatus("ERROR", 0, attr::kError);
             w.AMadd("NO RS connection");
         },
         L("  ", "Connecting", prompt) + "\n" + L("~!", "Connecting", "ERROR") + "\n" + L("  ", "NO RS connection") +
             "\n"},
        {"a status set again as it was writes nothing new", false, false,
         [](Window& w) {
             w.AMadd("File checking");
             w.AMstatus("   ok", 0, attr::kNormal);
             w.AMrep("File checking");
             w.AMstatus("   ok", 0, attr::kNormal);
         },
         L("  ", "File checking", "ok") + "\n"},
        {"an error is marked, without colour off a terminal", false, true,
         [](Window& w) {
             w.AMadd("FLASH erasing");
             w.AMstatus("ERROR", 0, attr::kError);
         },
         L(" !", "FLASH erasing", "ERROR") + "\n"},
        {"on a terminal the line under way is refreshed in place", true, false,
         [](Window& w) {
             w.AMadd("FLASH programming");
             w.AMprogress(10, 100, 1);
             w.AMprogress(10, 100, 1);  // the same percentage: nothing new
             w.AMprogress(20, 100, 1);
             w.AMstatus("   ok", 0, attr::kNormal);
             w.AMadd("Verification");
         },
         kHere + L("  ", "FLASH programming") + kHere + L("  ", "FLASH programming", "10%") + kHere +
             L("  ", "FLASH programming", "20%") + kHere + L("  ", "FLASH programming", "ok") + "\n" + kHere +
             L("  ", "Verification") + "\n"},
        {"on a terminal an error is red unless colour is off", true, true,
         [](Window& w) {
             w.AMadd("Verification");
             w.AMstatus("ERROR", 0, attr::kError);
         },
         kHere + L("  ", "Verification") + kHere + L(" !", "Verification", "\x1b[1;31mERROR\x1b[0m") + "\n"},
        {"every box is a line of its own, marked, with its answer", false, false,
         [](Window& w) {
             w.AMadd("File checking");
             w.AMstatus("   ok", 0, attr::kNormal);
             w.AskBox("Program works with  1.00 - 1.21  versions only !", BoxType::Error, true);
             w.AMadd("Programs comparison");
             w.AskBox("Selected program is older than panel program.\rProgram anyway ?", BoxType::Warning, false);
             w.AMstatus("older", 0, attr::kNormal);
         },
         L("  ", "File checking", "ok") + "\n" + " ! box: Program works with  1.00 - 1.21  versions only ! -> ok\n" +
             L("  ", "Programs comparison") + "\n" +
             " ! box: Selected program is older than panel program. Program anyway ? -> no\n" +
             L("~ ", "Programs comparison", "older") + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::RecordingWindow inner;
        StatusMirror m(inner);
        std::string out;
        m.SetListener(std::make_unique<StatusEcho>([&out](const std::string& s) { out += s; }, c.terminal, c.colour));
        c.ops(m);
        m.Listener()->Finished();
        EXPECT_EQ(out, c.out);
    }
}

TEST(StatusEcho, TheVariableSaysYesInThreeWords) {
    for (const char* yes : {"1", "yes", "YES", "Yes", "true", "TRUE", "True"}) EXPECT_TRUE(SaysYes(yes)) << yes;
    for (const char* no : {"", "0", "no", "false", "on", "2", " 1", "yes ", "y"}) EXPECT_FALSE(SaysYes(no)) << no;
}

TEST(RunRecordName, DeviceNamesAndMissingFoldersAreRefused) {
    struct Row {
        std::string name;
        bool device;
    } rows[] = {
        {"COM7.json", true},   {"com7.json", true},    {"CON", true},          {"nul.txt", true},
        {"Aux.json", true},    {"PRN", true},          {"LPT1.json", true},    {"lpt9", true},
        {"COM0.json", true},   {"COM7.tar.json", true}, {"COM7 .json", true},  {"dir/CON.json", true},
        {"dir\\COM1.x", true}, {"COM\xC2\xB9.json", true}, {"COM10.json", false}, {"COM.json", false},
        {"CONSOLE.json", false}, {"COM7x.json", false}, {"my-COM7.json", false}, {"COM7/r.json", false},
        {"r.json", false},     {"", false},
    };
    for (const Row& r : rows) EXPECT_EQ(IsWindowsDeviceName(r.name), r.device) << r.name;

    test::TempDir dir;
    EXPECT_EQ(RecordNameProblem(dir.File("r.json")), "");
    const std::string missing = RecordNameProblem(dir.File("no/r.json"));
    EXPECT_NE(missing.find("the folder does not exist"), std::string::npos) << missing;
    EXPECT_NE(missing.find(dir.File("no/r.json")), std::string::npos) << "the line names the record";
    const std::string device = RecordNameProblem(dir.File("COM7.json"));
    EXPECT_NE(device.find("a device's on Windows"), std::string::npos) << device;
    EXPECT_EQ(device.back(), '\n');
}

TEST(RunRecordJson, ARunWithoutASessionStillSaysHowItEnded) {
    test::TestRig rig;
    rig.ctx.permissionId = "PERMISSIONID";
    const int code = exitcode::kCompletedWritten | ('C' << 8);
    const auto j = nlohmann::json::parse(RunRecordJson(rig.ctx.record, rig.ctx.statusList.Boxes(), rig.ctx.input.edition, code));
    EXPECT_EQ(j["schema"], 1);
    EXPECT_EQ(j["tool"]["name"], "velmor-fr");
    EXPECT_EQ(j["tool"]["edition"], "FR");
    EXPECT_TRUE(j["sessions"].is_array() && j["sessions"].empty());
    EXPECT_EQ(j["exit"]["code"], code);
    EXPECT_EQ(j["exit"]["low"], 6);
    EXPECT_EQ(j["exit"]["reg_letter"], "C");
    EXPECT_EQ(j["exit"]["meaning"], ExitCodeMeaning(6));
    const std::string started = j["started"];
    ASSERT_EQ(started.size(), 24u) << started;
    EXPECT_EQ(started[10], 'T');
    EXPECT_EQ(started.back(), 'Z');
    EXPECT_EQ(RunRecordJson(rig.ctx.record, rig.ctx.statusList.Boxes(), rig.ctx.input.edition, code).find("PERMISSIONID"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(RunRecordJson(rig.ctx.record, rig.ctx.statusList.Boxes(), rig.ctx.input.edition, 2))["exit"]["reg_letter"], nullptr);
}

TEST(RunRecordJson, EachSessionSaysWhetherPagesWereReadBackAndWhy) {
    test::TestRig rig;
    struct Row {
        std::uint32_t pages;
        const char* why;
    };
    const std::vector<Row> rows = {{0, ""}, {1536, "asked"}, {512, "line faults"}};
    for (const Row& row : rows) {
        SessionRecord s;
        s.readBackPages = row.pages;
        s.readBackWhy = row.why;
        rig.ctx.record.sessions.push_back(s);
    }
    const auto j = nlohmann::json::parse(RunRecordJson(rig.ctx.record, rig.ctx.statusList.Boxes(), rig.ctx.input.edition, 6));
    ASSERT_EQ(j["sessions"].size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& rb = j["sessions"][i]["readback"];
        EXPECT_EQ(rb["pages"], rows[i].pages);
        if (*rows[i].why)
            EXPECT_EQ(rb["why"], rows[i].why);
        else
            EXPECT_EQ(rb["why"], nullptr);
    }
}

// What the run's record adds where something went wrong: the check that
// refused the file, why the session ended, and every box with its answer.
TEST(RunRecordJson, NamesTheRefusalTheEndReasonAndEveryBox) {
    test::TestRig rig;
    rig.window.boxAnswers = {true};
    rig.ctx.statusList.AskBox("Update ST program ?", BoxType::Confirmation, false);  // before any session
    rig.ctx.statusList.SetSession(0);
    rig.ctx.statusList.AskBox("Selected file does not exist.\n(/x/fw.cax)", BoxType::Error, true);
    rig.ctx.statusList.AskBox("Continue ?", BoxType::Confirmation, false);
    SessionRecord refused;
    refused.refusalCheck = "not found";
    refused.refusalText = "Selected file does not exist.\n(/x/fw.cax)";
    refused.endReason = refused.refusalText;
    refused.exitCode = exitcode::kFileRefused;
    SessionRecord done;
    done.fileAccepted = true;
    done.exitCode = exitcode::kCompletedWritten;
    rig.ctx.record.sessions = {refused, done};

    const auto j = nlohmann::json::parse(RunRecordJson(rig.ctx.record, rig.ctx.statusList.Boxes(), rig.ctx.input.edition, exitcode::kFileRefused));
    const auto& first = j["sessions"][0];
    EXPECT_EQ(first["file"]["refusal"]["check"], "not found");
    EXPECT_EQ(first["file"]["refusal"]["text"], refused.refusalText);
    EXPECT_EQ(first["end_reason"], refused.refusalText);
    EXPECT_EQ(first["exit"]["meaning"], ExitCodeMeaning(exitcode::kFileRefused));
    EXPECT_EQ(j["sessions"][1]["file"]["refusal"], nullptr);
    EXPECT_EQ(j["sessions"][1]["end_reason"], nullptr);
    const nlohmann::json boxes = {
        {{"text", "Update ST program ?"}, {"answer", "yes"}, {"session", nullptr}},
        {{"text", refused.refusalText}, {"answer", "ok"}, {"session", 0}},
        {{"text", "Continue ?"}, {"answer", "no"}, {"session", 0}},
    };
    EXPECT_EQ(j["boxes"], boxes);
    // The meaning follows the table: no failure reads as "nothing".
    EXPECT_STREQ(ExitCodeMeaning(exitcode::kStarter), "Starter or update failed");
    EXPECT_STRNE(ExitCodeMeaning(exitcode::kFileRefused), ExitCodeMeaning(exitcode::kNothing));
}

// Reads in binary mode, so line ends are not converted. A file that cannot be opened gives an
// empty string, not an error.
std::string Contents(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WriteFileWhole, ReplacesTheFileWholeOrLeavesItAlone) {
    test::TempDir dir;
    const std::string name = dir.File("r.json");
    ASSERT_TRUE(WriteFileWhole(name, "first"));
    // The second write meets an existing file, which it has to replace; a rename that refuses an
    // existing target would fail here.
    ASSERT_TRUE(WriteFileWhole(name, "second"));
    EXPECT_EQ(Contents(name), "second");
    // The content goes through a neighbouring file with this ending, which must be gone after a
    // success.
    EXPECT_FALSE(std::filesystem::exists(name + ".partial"));
    // A folder that does not exist: nothing is written anywhere.
    EXPECT_FALSE(WriteFileWhole(dir.File("no/r.json"), "x"));
    EXPECT_FALSE(std::filesystem::exists(dir.File("no")));
    // A name that is a folder: the folder stays, no part is left beside it.
    std::filesystem::create_directory(dir.File("d"));
    // The neighbouring file could be written here and only the last step fails, so this is the
    // case that shows whether it is removed afterwards.
    EXPECT_FALSE(WriteFileWhole(dir.File("d"), "x"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("d")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("d.partial")));
    EXPECT_FALSE(WriteFileWhole("", "x"));
}

// The system's digest (OpenSSL here, CNG in the Windows build).
TEST(Sha256Hex, GivesTheStandardDigests) {
    const std::string abc = "abc";
    EXPECT_EQ(Sha256Hex(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A null pointer is accepted when the length is 0 and gives the digest of the empty message.
    EXPECT_EQ(Sha256Hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The long input spans many blocks: 1000000 bytes are exactly 15625 blocks of 64, so the
    // padding needs a block of its own, while "abc" fits into one block with its padding.
    const std::vector<std::uint8_t> million(1000000, 'a');
    EXPECT_EQ(Sha256Hex(million.data(), million.size()),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace velmor
