// The run's record as the session fills it: the status list kept aside as
// plain lines, and a whole session's stages with their outcomes and counts
// against what the in-process panel saw.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SessionRig.h"
#include "firmware/FlashMap.h"
#include "platform/Sha256.h"
#include "session/RunRecord.h"
#include "session/Session.h"

namespace velmor {
namespace {

// The status list operations, as the stages call them, and the lines kept.
TEST(StatusMirror, KeepsTheLinesAsTheStatusListShowsThem) {
    test::RecordingWindow inner;
    StatusMirror m(inner);
    m.AMins("before any line");  // no line yet: nothing to extend
    m.AMstatus("   ok", 0, attr::kNormal);
    m.AMadd("File checking");
    m.AMprogress(50, 100, 1);
    EXPECT_EQ(m.Lines().back().percent, 50);
    m.AMstatus("   ok", 0, attr::kNormal);
    m.AMadd("Connecting");
    m.AMstatus("switch the panel on", 0, attr::kBold);
    m.AMrep("Connecting again");  // a rewrite clears the status word
    m.AMins(" (2)");
    m.AMadd("FLASH programming");
    m.AMstatus("ERROR", 0, attr::kError);
    m.AMadd(std::string(300, 'x'));  // cut at 255 characters

    const std::vector<StatusLine>& l = m.Lines();
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0].text, "File checking");
    EXPECT_EQ(l[0].status, "ok");
    EXPECT_EQ(l[0].percent, -1) << "the status word covers the percentage";
    EXPECT_EQ(l[1].text, "Connecting again (2)");
    EXPECT_EQ(l[1].status, "");
    EXPECT_FALSE(l[1].statusSet);
    EXPECT_EQ(l[2].status, "ERROR");
    EXPECT_TRUE(l[2].error);
    EXPECT_FALSE(l[0].error);
    EXPECT_EQ(l[3].text.size(), 255u);
    // Every call went on to the window.
    EXPECT_EQ(inner.Ops("AMadd").size(), 4u);
    EXPECT_EQ(inner.Ops("AMins").size(), 2u);

    // The lines since a mark, across a clear.
    const auto clears = m.Clears();
    const auto added = m.Added();
    m.AMadd("later");
    ASSERT_EQ(m.LinesSince(clears, added).size(), 1u);
    m.AMclear();
    m.AMadd("after the clear");
    const auto since = m.LinesSince(clears, added);
    ASSERT_EQ(since.size(), 1u);
    EXPECT_EQ(since[0].text, "after the clear");
}

WorkCounters Total(const SessionRecord& s) {
    WorkCounters t;
    for (const StageRecord& st : s.stages) {
        const WorkCounters& c = st.counters;
        t.pagesWritten += c.pagesWritten;
        t.pagesSkipped += c.pagesSkipped;
        t.sectorsRewritten += c.sectorsRewritten;
        t.pagesReadBack += c.pagesReadBack;
        t.blockChecks += c.blockChecks;
        t.stBlocks += c.stBlocks;
        t.settingsConversions += c.settingsConversions;
        t.lineFaults += c.lineFaults;
        t.retries += c.retries;
    }
    return t;
}

std::uint64_t Requests(const panelsim::Panel& p, std::uint8_t op) {
    const auto it = p.Stats().requests.find(op);
    return it == p.Stats().requests.end() ? 0 : it->second;
}

TEST(SessionRecord, AWholeUpdateRecordsEachStageAndWhatThePanelSaw) {
    SessionRig s;
    s.ctx().programMode = true;
    CORVANTuniversal(s.ctx(), Launch::Unattended);
    ASSERT_EQ(s.ctx().exitCode & 0xFF, exitcode::kCompletedWritten);
    ASSERT_EQ(s.ctx().record.sessions.size(), 1u);
    const SessionRecord& r = s.ctx().record.sessions[0];

    std::vector<std::string> names, outcomes;
    for (const StageRecord& st : r.stages) {
        names.push_back(st.name);
        outcomes.push_back(st.outcome);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"SessionStart", "ConnectStarter", "IdentifyPanel", "VersionPolicy",
                                               "SettingsConversions", "MainFlash", "StStage", "FinishSession"}));
    EXPECT_EQ(outcomes.back(), "written");
    EXPECT_EQ(outcomes.front(), "continue");
    // The restart and its watch take time (virtual here).
    EXPECT_GT(r.stages.back().durationMs, 0u);

    // The counts agree with the panel's (a clean line: no write twice).
    const WorkCounters t = Total(r);
    const auto& ps = s.panel.Stats();
    EXPECT_EQ(t.pagesWritten, ps.pageWrites + ps.reservedWrites);
    EXPECT_EQ(t.blockChecks, Requests(s.panel, 0x64));
    // Reads of single bytes share the page read's opcode.
    EXPECT_GT(t.pagesReadBack, 0u);
    EXPECT_LE(t.pagesReadBack, Requests(s.panel, 0x62));
    EXPECT_GT(t.pagesSkipped, 0u) << "the file's blank pages";
    EXPECT_EQ(t.sectorsRewritten, 0u);
    EXPECT_EQ(t.lineFaults, s.ctx().link.faults);
    // Only the main flash stage writes pages.
    for (const StageRecord& st : r.stages)
        if (st.name != "MainFlash") {
            EXPECT_EQ(st.counters.pagesWritten, 0u) << st.name;
        }

    EXPECT_EQ(r.port, "COM1");
    EXPECT_TRUE(r.portOpened);
    EXPECT_EQ(r.linkSpeed, 115200u);
    EXPECT_TRUE(r.fileAccepted);
    EXPECT_EQ(r.imageSha256, Sha256Hex(s.panel.flash.data(), kMainAreaSize)) << "the flash holds the file's image";
    EXPECT_TRUE(r.identified);
    EXPECT_EQ(r.flashChip, 5);
    EXPECT_EQ(r.panelType, 7);
    EXPECT_EQ(r.starterVersion, 0x52);
    EXPECT_EQ(r.programAfter, s.ctx().input.file.programText);
    EXPECT_NE(r.programBefore, r.programAfter);
    EXPECT_EQ(r.exitCode, s.ctx().exitCode);
    bool programmed = false;
    for (const StatusLine& l : r.statusLines)
        if (l.text == "FLASH programming") programmed = l.status == "ok" && !l.error;
    EXPECT_TRUE(programmed);
    EXPECT_EQ(r.readBackPages, 0u) << "a clean line reads nothing back";
    EXPECT_EQ(r.readBackWhy, "");

    // A second session of the run gets a record of its own: the panel now
    // runs its program and never answers the Starter's handshake.
    CORVANTuniversal(s.ctx(), Launch::Unattended);
    ASSERT_EQ(s.ctx().record.sessions.size(), 2u);
    const SessionRecord& again = s.ctx().record.sessions[1];
    EXPECT_EQ(again.exitCode, exitcode::kNoConnection);
    ASSERT_FALSE(again.stages.empty());
    EXPECT_EQ(again.stages.back().outcome, "no connection");
    EXPECT_EQ(again.programAfter, again.identified ? "unknown" : "");
    EXPECT_EQ(Total(again).pagesWritten, 0u);
    EXPECT_EQ(s.ctx().record.sessions[0].exitCode & 0xFF, exitcode::kCompletedWritten) << "the first stays as it was";
}

TEST(SessionRecord, TheReadBackAskedForReadsEveryPageOfTheMainFlashBack) {
    // VELMOR_READBACK=1, as the start-up passes it on: on a clean line every
    // page of the main program area is read back once and compared.
    SessionRig s;
    s.ctx().programMode = true;
    s.ctx().input.readBackAsked = true;
    CORVANTuniversal(s.ctx(), Launch::Unattended);
    ASSERT_EQ(s.ctx().exitCode & 0xFF, exitcode::kCompletedWritten);
    const SessionRecord& r = s.ctx().record.sessions.at(0);
    EXPECT_EQ(r.readBackPages, kMainAreaSize / kPageSize);
    EXPECT_EQ(r.readBackWhy, "asked");
    EXPECT_EQ(r.programAfter, s.ctx().input.file.programText);
    for (const StageRecord& st : r.stages)
        if (st.name == "MainFlash") {
            EXPECT_GE(st.counters.pagesReadBack, kMainAreaSize / kPageSize);
        }
}

TEST(SessionRecord, ASessionThatEndsEarlyRecordsWhatItGot) {
    SessionRig s;
    s.ctx().programMode = true;
    s.ctx().input.file.selectedFileName = s.dir.File("missing.cax");
    CORVANTuniversal(s.ctx(), Launch::Unattended);
    ASSERT_EQ(s.ctx().record.sessions.size(), 1u);
    const SessionRecord& r = s.ctx().record.sessions[0];
    ASSERT_EQ(r.stages.size(), 1u);
    EXPECT_EQ(r.stages[0].outcome, "file refused");
    EXPECT_FALSE(r.fileAccepted);
    EXPECT_FALSE(r.fileSizeKnown);
    EXPECT_FALSE(r.identified);
    EXPECT_FALSE(r.portOpened);
    EXPECT_EQ(r.linkSpeed, 0u);
    EXPECT_EQ(r.exitCode, exitcode::kFileRefused);
}

}  // namespace
}  // namespace velmor
