// Every failure of an unattended session ends with an exit code a script
// reads as a failure, never 0: whole sessions against the in-process panel,
// one row per kind of failure, with the last status line the technician
// reads and what the run's record keeps of it.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "SessionRig.h"
#include "cax/CaxFile.h"
#include "session/Session.h"

namespace velmor {
namespace {

// The session's firmware file made afresh from `p`.
void WriteFile(SessionRig& s, const cax::SynthParams& p) {
    const cax::Contents c = cax::Synthesize(p);
    std::string err;
    ASSERT_TRUE(cax::Write(s.ctx().input.file.selectedFileName, c.main, c.stKind, c.st, err)) << err;
}

cax::SynthParams B4(const char* version, std::uint8_t lang = 0x0F) {
    cax::SynthParams p;
    p.model = 0x43;
    p.version = version;
    p.lang = lang;
    return p;
}

TEST(FailureCodes, EveryFailureOfAnUnattendedSessionEndsWithItsCode) {
    constexpr const char* kVersionWindow = "Program works with  1.00 - 1.21  versions only !";
    struct Row {
        const char* name;
        std::function<void(panelsim::PanelConfig&)> panel;  // before the panel is made
        std::function<void(SessionRig&)> setUp;             // after
        int low;                 // the exit code's low byte
        const char* lastLine;    // the status list's last line
        const char* failure;     // the line with the failure status, and that status; nullptr: none
        const char* status;
        const char* endReason;   // the record's end reason
    };
    auto none = [](panelsim::PanelConfig&) {};
    auto nothing = [](SessionRig&) {};
    const std::vector<Row> rows = {
        {"main flash verification error", [](panelsim::PanelConfig& c) { c.stuck[0x1000] = 0x00; }, nothing,
         exitcode::kStarter, "Try again.", "Verification", "ERROR @0x01000", "Verification: ERROR @0x01000"},
        // Flash chip 4 keeps a copy of the first 16 KiB at 0x60000, which
        // this panel's program never made: the second pass finds it blank.
        {"verification error in the copy of the first 16 KiB", [](panelsim::PanelConfig& c) { c.chip = 4; }, nothing,
         exitcode::kStarter, "Try again.", "Verification", "ERROR @0x60000", "Verification: ERROR @0x60000"},
        {"ST program does not verify", [](panelsim::PanelConfig& c) { c.st.stuck[0x8A00] = 0x00; }, nothing,
         exitcode::kStarter, "ST verification", "ST verification", "ERROR", "ST verification: ERROR"},
        {"ST starter does not answer", [](panelsim::PanelConfig& c) { c.refuse[0x90] = 0x93; }, nothing,
         exitcode::kStarter, "ST starter version", "ST starter version", "ERROR", "ST starter version: ERROR"},
        {"communication codes error", [](panelsim::PanelConfig& c) { c.refuse[0x80] = 0x93; },
         [](SessionRig& s) { s.ctx().input.requests.codesRestartPending = true; }, exitcode::kStarter,
         "Communication codes restart", "Communication codes restart", "ERROR", "Communication codes restart: ERROR"},
        {"file version above 1.21", none, [](SessionRig& s) { WriteFile(s, B4("1.22")); }, exitcode::kFileRefused,
         kVersionWindow, nullptr, nullptr, kVersionWindow},
        {"file language of the other edition", none, [](SessionRig& s) { WriteFile(s, B4("1.21", 0x09)); },
         exitcode::kFileRefused, "This VELMOR program works only with French version !", nullptr, nullptr,
         "This VELMOR program works only with French version !"},
        {"file for another panel type", none,
         [](SessionRig& s) {
             cax::SynthParams p;
             p.model = 0x42;
             WriteFile(s, p);
         },
         exitcode::kFileRefused, "Program in file does not match panel type !", nullptr, nullptr,
         "Program in file does not match panel type !"},
        {"panel program outside the version window", none,
         [](SessionRig& s) { s.panel.LoadMainImage(cax::Synthesize(B4("1.22")).main); }, exitcode::kFileRefused,
         kVersionWindow, nullptr, nullptr, kVersionWindow},
        {"below the downgrade floor",
         [](panelsim::PanelConfig& c) {
             c.starter.reg = {'R', 'E', 'G', 0x01, 0, 0, 0, 0, 0, 0, 0, 0xAA};
         },
         [](SessionRig& s) { WriteFile(s, B4("1.14")); }, exitcode::kFileRefused,
         "Firmware for this alarm panel can not be downgraded below version  1.15  !", nullptr, nullptr,
         "Firmware for this alarm panel can not be downgraded below version  1.15  !"},
        {"file that is no program file", none,
         [](SessionRig& s) {
             std::ofstream(s.ctx().input.file.selectedFileName, std::ios::binary | std::ios::trunc) << "short";
         },
         exitcode::kFileRefused, "            a CORVANT program file !!!", "File checking", "ERROR",
         "File checking: ERROR"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        panelsim::PanelConfig cfg = SessionRig::DefaultPanel();
        row.panel(cfg);
        SessionRig s(cfg);
        row.setUp(s);
        s.ctx().programMode = true;
        s.ctx().exitCode = exitcode::kNothing;
        CORVANTuniversal(s.ctx(), Launch::Unattended);

        EXPECT_EQ(s.ctx().exitCode & 0xFF, row.low);
        const std::vector<StatusLine>& lines = s.ctx().statusList.Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().text, row.lastLine);
        if (row.failure) {
            bool found = false;
            for (const StatusLine& l : lines)
                if (l.text == row.failure && l.error) found = l.status == row.status;
            EXPECT_TRUE(found) << row.failure << " " << row.status;
        }
        ASSERT_EQ(s.ctx().record.sessions.size(), 1u);
        const SessionRecord& r = s.ctx().record.sessions[0];
        EXPECT_EQ(r.exitCode, s.ctx().exitCode);
        EXPECT_EQ(r.endReason, row.endReason);
        // Every box of the run is the session's; a box that ended the
        // session is the last of them, and the status list repeats it.
        const std::vector<BoxRecord>& boxes = s.ctx().statusList.Boxes();
        for (const BoxRecord& b : boxes) EXPECT_EQ(b.session, 0) << b.text;
        if (!row.failure) {
            ASSERT_FALSE(boxes.empty());
            EXPECT_EQ(boxes.back().text, row.endReason);
            EXPECT_EQ(boxes.back().answer, "ok");
        }
    }
}

// The file's bytes with one of them changed.
void Flip(const std::string& path, std::ptrdiff_t fromEnd, std::size_t at = 0) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    if (fromEnd > 0) f.seekg(-fromEnd, std::ios::end);
    else f.seekg(static_cast<std::streamoff>(at));
    const auto pos = f.tellg();
    char c = 0;
    f.get(c);
    f.seekp(pos);
    f.put(static_cast<char>(c ^ 0x01));
}

// The record names the check that refused the file, with the text that
// said so; the status list keeps the system's own lines.
TEST(FailureCodes, TheRecordNamesTheCheckThatRefusedTheFile) {
    constexpr const char* kAttention = "ATTENTION:  selected file is not\n            a CORVANT program file !!!";
    struct Row {
        const char* name;
        std::function<void(SessionRig&)> file;
        const char* check;
        std::string text;  // empty: the ATTENTION lines
    };
    auto synth = [](cax::SynthParams p) { return [p](SessionRig& s) { WriteFile(s, p); }; };
    cax::SynthParams marker = B4("1.21");
    marker.marker = "XYZ";
    cax::SynthParams model99;
    model99.model = 0x99;
    const std::vector<Row> rows = {
        {"missing", [](SessionRig& s) { s.ctx().input.file.selectedFileName = s.dir.File("missing.cax"); },
         "not found", ""},
        {"wrong size",
         [](SessionRig& s) { std::ofstream(s.ctx().input.file.selectedFileName, std::ios::trunc) << "short"; }, "size",
         ""},
        {"image byte", [](SessionRig& s) { Flip(s.ctx().input.file.selectedFileName, 0, 0x100); }, "image check", ""},
        {"running-key value", [](SessionRig& s) { Flip(s.ctx().input.file.selectedFileName, 2); }, "running key", ""},
        {"ST check word",
         [](SessionRig& s) {
             cax::Contents c = cax::Synthesize(B4("1.21"));
             c.st[0x75FE] ^= 0x80;
             std::string err;
             ASSERT_TRUE(cax::WriteRaw(s.ctx().input.file.selectedFileName, c.main, c.stKind, c.st, err)) << err;
         },
         "st image", ""},
        {"unknown edition marker", synth(marker), "edition marker", ""},
        {"model code not in the table", synth(model99), "model", ""},
        {"version above 1.21", synth(B4("1.22")), "version", "Program works with  1.00 - 1.21  versions only !"},
        {"language", synth(B4("1.21", 0x09)), "language", "This VELMOR program works only with French version !"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SessionRig s;
        row.file(s);
        s.ctx().programMode = true;
        const std::string name = s.ctx().input.file.selectedFileName;
        CORVANTuniversal(s.ctx(), Launch::Unattended);
        EXPECT_EQ(s.ctx().exitCode, exitcode::kFileRefused);
        ASSERT_EQ(s.ctx().record.sessions.size(), 1u);
        const SessionRecord& r = s.ctx().record.sessions[0];
        EXPECT_EQ(r.refusalCheck, row.check);
        const bool byBox = std::string(row.check) == "not found" || !row.text.empty();
        if (std::string(row.check) == "not found") {
            EXPECT_EQ(r.refusalText, "Selected file does not exist.\n(" + name + ")");
        } else if (!row.text.empty()) {
            EXPECT_EQ(r.refusalText, row.text);
        } else {
            EXPECT_EQ(r.refusalText, kAttention);
        }
        // A box ended the session: its text is the end reason. Otherwise
        // the status list says it, as ever.
        if (byBox) {
            EXPECT_EQ(r.endReason, r.refusalText);
        } else {
            EXPECT_EQ(r.endReason, "File checking: ERROR");
            const auto& lines = s.ctx().statusList.Lines();
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[lines.size() - 2].text, "ATTENTION:  selected file is not");
            EXPECT_EQ(lines.back().text, "            a CORVANT program file !!!");
        }
    }
}

// A window session shows its boxes and waits for them: the status list
// keeps the system's texts only, and the record still gives the reason.
TEST(FailureCodes, AWindowSessionKeepsItsStatusListAsItWas) {
    SessionRig s;
    WriteFile(s, B4("1.22"));
    s.ctx().programMode = true;
    CORVANTuniversal(s.ctx(), Launch::Window);
    EXPECT_EQ(s.ctx().exitCode, exitcode::kFileRefused);
    const auto& lines = s.ctx().statusList.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().text, "File checking");
    EXPECT_EQ(lines.back().status, "ok");
    ASSERT_EQ(s.ctx().record.sessions.size(), 1u);
    EXPECT_EQ(s.ctx().record.sessions[0].endReason, "Program works with  1.00 - 1.21  versions only !");
    EXPECT_EQ(s.ctx().record.sessions[0].refusalCheck, "version");
}

}  // namespace
}  // namespace velmor
