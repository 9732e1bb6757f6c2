// Session start and panel identification against the in-process panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "Panel.h"
#include "VirtualLink.h"
#include "cax/CaxFile.h"
#include "session/Context.h"
#include "session/Session.h"
#include "session/Stages.h"
#include "support/TestSupport.h"
#include "DecisionRig.h"
#include "SessionRig.h"

namespace velmor {
namespace {

// Runs the opening stages of a session against a simulated panel in virtual time, and checks the
// status lines shown, the requests sent, the context left behind and the exit code. A test first
// sets up the panel's configuration, its flash or the user's requests, then makes one blocking
// call that runs the stages, and reads the recorded window calls and panel statistics afterwards.
// Whatever has to happen in the middle of a run (a stop, a power cut, a panel that recovers) is
// done from the window's onPump hook. The order matters: the rig constructor loads a program into
// the panel, so changes to the flash come after it, and counters are cumulative unless a test
// clears them or takes a starting value.
TEST(SessionStart, ConnectsAndIdentifiesFromEveryStartingSpeed) {
    for (std::uint16_t speed : {0, 1, 2}) {
        SessionRig s;
        s.ctx().link.speed = speed;
        s.RunToIdentification(Launch::Unattended);
        // Titles and statuses come as one flat list in the order they were shown. The 39 spaces
        // are the status that wipes the connection prompt, which is itself 39 characters long,
        // before "   ok" replaces it.
        const std::vector<std::string> want = {
            "File checking", "   ok", "Connecting", std::string(39, ' '), "   ok",
            "FLASH type", "ST M29F040B", "Panel type", "            CORVANT B4",
            "Starter version", "5.2 FR"};
        // A copy is filtered, because how often the prompt blinks depends on when the panel is
        // found, while the other lines must match exactly and in order.
        auto lines = s.Lines();
        // The connection prompt may blink before the panel is found.
        lines.erase(std::remove(lines.begin(), lines.end(), "Run Service mode -> Restarts -> STARTER"),
                    lines.end());
        EXPECT_EQ(lines, want) << "starting speed " << speed;
        // The result is 2 from each starting value, so a session that starts at 2 has to end there
        // as well.
        EXPECT_EQ(s.ctx().link.speed, 2) << "the handshake raises the speed";
        EXPECT_TRUE(s.ctx().decisions.unattended);
        EXPECT_EQ(s.ctx().panel.programText, "CORVANT B4 v1.20 2022-06-02 FR");
        // The version string is the version without its dot, the date and a three-digit beta
        // number: 1.20, 2022-06-02 and 0 give "120" + "20220602" + "000".
        EXPECT_EQ(s.ctx().panel.programVersion, "12020220602000");
        EXPECT_EQ(s.ctx().exitCode, 0) << "identification alone decides nothing";
    }
}

TEST(SessionStart, NoAnswerBlinksForTwoMinutesThenNoConnection) {
    SessionRig s;
    // With 0 the panel is silent from the first request on, so the session can only wait. The
    // clock is virtual, so the two minutes take no real time.
    s.panel.MutableConfig().silentAfter = 0;
    const auto t0 = s.rig.clock.NowMs();
    s.RunToIdentification(Launch::Window);
    EXPECT_GE(s.rig.clock.NowMs() - t0, 120000u);
    EXPECT_EQ(s.ctx().exitCode, exitcode::kNoConnection);

    std::vector<int> attrs;
    // Only the attributes of the prompt are collected, in order. The wiping spaces and the final
    // message are statuses too and would break the alternation checked below.
    for (const auto& c : s.Statuses())
        if (c.text == "Run Service mode -> Restarts -> STARTER") attrs.push_back(c.b);
    // Without a minimum count the loop below would also pass on an empty list.
    ASSERT_GE(attrs.size(), 10u);
    // The blink starts with attribute 8 and alternates: 8, 10, 8, 10 and so on, by even and odd
    // index.
    for (std::size_t i = 0; i < attrs.size(); ++i) EXPECT_EQ(attrs[i], i % 2 == 0 ? 8 : 10) << i;
    const auto st = s.Statuses();
    // Guards the index size() - 2, which would wrap around to a huge unsigned value with fewer
    // than two statuses.
    ASSERT_GE(st.size(), 2u);
    EXPECT_EQ(st[st.size() - 2].text, std::string(39, ' '));
    EXPECT_EQ(st.back().text, "NO RS connection");
    EXPECT_EQ(st.back().b, 9);
}

TEST(SessionStart, StopWhileConnectingEndsWithoutMessageButCode3) {
    SessionRig s;
    s.panel.MutableConfig().silentAfter = 0;
    int pumps = 0;
    // Pumps count only once "Connecting" is on screen, because the && skips the increment before
    // that. The stop therefore arrives at the 50th pump of the connection stage and not during the
    // file check.
    s.rig.window.onPump = [&] {
        if (s.HasLine("Connecting") && ++pumps == 50) s.ctx().asked.stop = true;
    };
    s.RunToIdentification(Launch::Window);
    EXPECT_EQ(s.ctx().exitCode, exitcode::kNoConnection);
    EXPECT_FALSE(s.HasLine("NO RS connection"));
    // The wiped prompt is the last status: a stop cleans the line up but adds no message after it,
    // unlike the timeout, where "NO RS connection" follows the spaces.
    EXPECT_EQ(s.Statuses().back().text, std::string(39, ' '));
}

// Adds up the panel's request counters over all opcodes. The sum is the number of the latest
// counted request, so sum + 1 names the next one, which is how a power cut is aimed.
long ValidRequests(const panelsim::Panel& p) {
    long n = 0;
    for (const auto& [op, count] : p.Stats().requests) n += static_cast<long>(count);
    return n;
}

// Counts requests with opcode 0xA5 in what the host wrote since the link's record was last
// cleared. This is the sending side, so requests that the panel ignored or refused count too.
std::size_t SwitchRequestsSent(const panelsim::VirtualSerialLink& link) {
    const auto sent = DecodeRequests(link.Written());
    return static_cast<std::size_t>(
        std::count_if(sent.begin(), sent.end(), [](const std::vector<std::uint8_t>& q) { return q[0] == 0xA5; }));
}

// The power comes back and the panel boots as it does after a restart.
panelsim::PanelMode PowerCycle(DecisionRig& r) {
    // The order is fixed: off, on, then virtual time moved past the restart time with 100 ms to
    // spare. Reading the mode without that wait could catch the panel before it has finished
    // booting.
    r.panel.PowerOff(r.link.NowUs());
    r.panel.PowerUp(r.link.NowUs());
    r.clock.SleepMs(r.panel.Config().restartMs + 100);
    return r.panel.Mode(r.link.NowUs());
}

TEST(SessionStart, AnUpdaterThePanelBootsIntoIsAskedToSwitch) {
    // A Starter update loses its power after the updater was written and
    // the panel restarted: before the switch request, inside the switch (the
    // Starter area half written), or once the new Starter runs. The panel
    // then boots into the updater, which answers no handshake. The next
    // session, from a script or from the window, sends it the switch request
    // while the handshakes go unanswered and meets the new Starter.
    enum class Cut { BeforeSwitch, InsideSwitch, AfterSwitch };
    // The unattended flag applies to the second session only; the first, which loses its power, is
    // run unattended in each case.
    struct Case { const char* name; Cut cut; bool unattended; };
    const Case cases[] = {
        {"before the switch, script", Cut::BeforeSwitch, true},
        {"inside the switch, script", Cut::InsideSwitch, true},
        {"inside the switch, window", Cut::InsideSwitch, false},
        {"after the switch, script", Cut::AfterSwitch, true},
        {"after the switch, window", Cut::AfterSwitch, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecisionRig r(PanelWith(5, 7, 0x51));  // a 5.1 Starter is replaced
        // Arms the power cut once, from inside the first session. It does nothing while a cut is
        // already set (atRequest is 0 or more) or before a 0x67 request has been counted, since
        // the number of the switch request is not known earlier.
        r.window.onPump = [&] {
            auto& cut = r.panel.MutableConfig().powerCut;
            if (cut.atRequest >= 0 || r.Requests(0x67) == 0) return;
            // The switch request is the first request after the restart.
            const long next = ValidRequests(r.panel) + 1;
            // With 40 requests counted so far, next is 41: the cut falls on request 41 before the
            // switch, on 41 with a second value of 50 to stop it partway, or on 42 when the switch
            // has already gone through.
            if (c.cut == Cut::BeforeSwitch) cut = {next, -1};
            if (c.cut == Cut::InsideSwitch) cut = {next, 50};
            if (c.cut == Cut::AfterSwitch) cut = {next + 1, -1};
        };
        EXPECT_NE(r.Identify(true), StageOutcome::Continue);
        // The rest of the case means nothing unless the cut really happened, and exactly once, so
        // this stops the test.
        ASSERT_EQ(r.panel.PowerCuts().size(), 1u);
        // The hook and the cut both have to go before the power returns. With only the cut
        // cleared, the hook would find atRequest negative again and could arm a second cut.
        r.window.onPump = nullptr;
        r.panel.MutableConfig().powerCut = {};
        ASSERT_EQ(PowerCycle(r), panelsim::PanelMode::Updater);
        // Only a cut inside the switch leaves a half-written Starter area; in the other cases it
        // is whole, with either the old or the new Starter in it.
        EXPECT_EQ(r.panel.StarterWhole(), c.cut != Cut::InsideSwitch);

        // The counter belongs to the panel and survives the power cycle. After a cut behind the
        // switch it already includes the first session's update, so the check below is relative to
        // this value.
        const std::uint64_t installed = r.panel.Stats().starterUpdates;
        // Forgetting the window calls and the written bytes makes the later checks see the second
        // session alone; otherwise switch requests or status lines of the first could satisfy
        // them.
        r.window.Forget();
        r.link.ClearWritten();
        r.ctx.exitCode = 0;  // a new run of the tool
        EXPECT_EQ(r.Identify(c.unattended), StageOutcome::Continue);
        EXPECT_EQ(r.panel.Stats().starterUpdates, installed + 1) << "the updater switched once more";
        EXPECT_GE(SwitchRequestsSent(r.link), 1u);
        // The switch is recorded: its own line, the panel counted as
        // changed, and the main flash (whose sector 0 still holds the
        // updater) programmed in full.
        EXPECT_EQ(r.StatusesOf("Connecting").back(), std::string(39, ' '));
        const std::vector<std::string> found = r.StatusesOf("Starter updater found");
        // back() on an empty list is undefined, so a missing line is turned into an empty string,
        // which fails the comparison instead of crashing the test.
        EXPECT_EQ(found.empty() ? std::string() : found.back(), "   ok");
        EXPECT_TRUE(r.ctx.decisions.panelWritten);
        EXPECT_TRUE(r.ctx.decisions.forcedProgramming);
        EXPECT_EQ(r.StatusesOf("Starter checking"), std::vector<std::string>{"   ok"});
        EXPECT_FALSE(r.HasLine("Starter updater loading")) << "the new Starter is good";
        EXPECT_TRUE(r.window.boxes.empty());
        EXPECT_EQ(r.panel.Mode(r.link.NowUs()), panelsim::PanelMode::Starter);
        EXPECT_TRUE(r.panel.StarterWhole());
        EXPECT_TRUE(r.panel.StarterSumOk());
        EXPECT_EQ(r.panel.StarterVersion(), 0x52);
        EXPECT_EQ(r.ctx.exitCode, 0);
    }
}

TEST(SessionStart, TheSwitchRequestLeavesAProgramAndAStarterAlone) {
    // The switch request of the connection reaches a panel that runs its
    // program (it ignores it) until the technician starts the Starter, and a
    // Starter that refuses the handshake (it refuses the request too): the
    // flash stays as it was, the prompt blinks as before, and the two
    // minutes still end the connection.
    struct Case { const char* name; bool program; bool unattended; };
    const Case cases[] = {
        {"program running, script", true, true},
        {"program running, window", true, false},
        {"Starter refusing the handshake, script", false, true},
        {"Starter refusing the handshake, window", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecisionRig r;
        if (c.program) {
            ASSERT_EQ(PowerCycle(r), panelsim::PanelMode::Program);
            // The technician starts the Starter after a few switch requests.
            r.window.onPump = [&] {
                // The hook runs at each pump, and the mode test lets it start the Starter only
                // once. The count is compared for equality, so a pump has to occur while exactly
                // three switch requests have been sent.
                if (SwitchRequestsSent(r.link) == 3 && r.panel.Mode(r.link.NowUs()) == panelsim::PanelMode::Program)
                    r.panel.EnterStarter();
            };
        } else {
            // The panel answers each 0x0D handshake with 0x93 instead of staying silent, so the
            // connection fails although something is clearly on the line.
            r.panel.MutableConfig().refuse[0x0D] = 0x93;
        }
        // Taken after the power cycle and just before the session, so any later difference comes
        // from the session or its switch requests.
        const std::vector<std::uint8_t> flash = r.panel.flash;
        const auto t0 = r.clock.NowMs();
        const StageOutcome o = r.Identify(c.unattended);

        EXPECT_GE(SwitchRequestsSent(r.link), 3u);
        EXPECT_EQ(r.panel.Stats().starterUpdates, 0u);
        // Stays 0 in the refusing cases too: the 0x94 answers checked below are not counted here.
        EXPECT_EQ(r.panel.Stats().switchesRefused, 0u);
        EXPECT_TRUE(r.panel.flash == flash) << "nothing written";
        std::vector<int> attrs;
        for (const auto& s : r.window.Ops("AMstatus"))
            if (s.text == "Run Service mode -> Restarts -> STARTER") attrs.push_back(s.b);
        // Six entries are three full 8/10 blinks, enough to show that the switch requests sent in
        // between do not disturb the rhythm.
        ASSERT_GE(attrs.size(), 6u);
        for (std::size_t i = 0; i < attrs.size(); ++i) EXPECT_EQ(attrs[i], i % 2 == 0 ? 8 : 10) << i;
        if (c.program) {
            EXPECT_EQ(o, StageOutcome::Continue);
            EXPECT_EQ(r.StatusesOf("Connecting").back(), "   ok");
            EXPECT_EQ(r.StatusesOf("Starter checking"), std::vector<std::string>{"   ok"});
        } else {
            EXPECT_EQ(o, StageOutcome::NoConnection);
            EXPECT_EQ(r.LastStatus(), "NO RS connection");
            EXPECT_EQ(r.ctx.exitCode, exitcode::kNoConnection);
            // at() throws when no such answer was ever given, so a missing key fails the test as
            // well.
            EXPECT_GE(r.panel.Stats().answers.at(0x94), 1u) << "the Starter refused the switch request";
            const auto waited = r.clock.NowMs() - t0;
            EXPECT_GE(waited, 120000u);
            // The upper limit leaves 5 seconds for everything else in the run, since the time is
            // measured from before the file check, not from the first handshake.
            EXPECT_LE(waited, 125000u) << "the two minutes hold with the switch requests";
        }
    }
}

TEST(SessionStart, EightStarterFaultsGiveBadFlashVersion) {
    auto cfg = SessionRig::DefaultPanel();
    cfg.handshakeFault = 1;
    SessionRig s(cfg);
    s.RunToIdentification(Launch::Unattended);
    EXPECT_EQ(s.Statuses().back().text, "bad FLASH version");
    EXPECT_EQ(s.Statuses().back().b, 0);
    EXPECT_EQ(s.ctx().exitCode, exitcode::kStarter) << "a Starter that cannot be used";
    EXPECT_EQ(s.panel.Stats().requests.at(0x0D), 8u);
}

TEST(SessionStart, IdentifyRefusalsAndUnknownChipOrModelEndTheSession) {
    struct Case { std::uint8_t refuseCode; std::uint8_t chip; std::uint8_t type; const char* status; };
    const Case cases[] = {
        {0x91, 5, 7, "ERROR (ok)"},
        {0x93, 5, 7, "ERROR (Error)"},
        {0x94, 5, 7, "ERROR (bad command)"},
        {0x55, 5, 7, "ERROR (bad answer)"},
        {0, 0, 7, "??? (0)"},
        {0, 10, 7, "??? (10)"},
        {0, 5, 9, "CORVANT ??? (9)"},
    };
    for (const auto& c : cases) {
        auto cfg = SessionRig::DefaultPanel();
        cfg.chip = c.chip;
        cfg.type = c.type;
        if (c.refuseCode) cfg.refuse[0x61] = c.refuseCode;
        SessionRig s(cfg);
        s.RunToIdentification(Launch::Unattended);
        ASSERT_FALSE(s.Statuses().empty());
        EXPECT_EQ(s.Statuses().back().text, c.status);
        EXPECT_EQ(s.Statuses().back().b, 9) << c.status;
        EXPECT_EQ(s.ctx().exitCode, exitcode::kStarter) << c.status;
        EXPECT_FALSE(s.HasLine("Starter version")) << c.status;
    }
}

TEST(SessionStart, FailedPassesShowWaitingAndAreRepeated) {
    // The Starter language read is refused for a while (a panel still
    // restarting), then the panel answers.
    auto cfg = SessionRig::DefaultPanel();
    // Only opcode 0x62 is refused; the chip and panel type can still be read, which is why their
    // lines must not appear a second time.
    cfg.refuse[0x62] = 0x93;
    SessionRig s(cfg);
    s.rig.window.onPump = [&] {
        // Each failed Starter language read is four refused rounds: the panel
        // comes back after three failed passes.
        const auto& answers = s.panel.Stats().answers;
        // Three passes of four refused rounds make 12. count() comes first because at() throws
        // while no 0x93 has been answered yet.
        if (answers.count(0x93) && answers.at(0x93) >= 12) s.panel.MutableConfig().refuse.clear();
    };
    s.RunToIdentification(Launch::Unattended);
    const auto lines = s.Lines();
    // Three failed passes still give a single "waiting..." line.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "waiting..."), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "FLASH type"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Starter version"), 1) << "identification is not repeated";
    EXPECT_EQ(s.ctx().exitCode, 0);
}

TEST(SessionStart, BlgProgramSaysNbButTheStarterLineSaysNl) {
    auto cfg = SessionRig::DefaultPanel();
    cfg.starter.language = 9;
    SessionRig s(cfg);
    // The marker is four bytes with a leading zero; the escape ends there because B is not an
    // octal digit. The text "12120220602" reads as 1.21 and 2022-06-02. Language 9 is stored for
    // both program and Starter, so the differing NB and NL come from the marker and not from the
    // data.
    s.SetPanelIdent("\0BLG", 0x43, "12120220602", 9, 0);
    s.RunToIdentification(Launch::Unattended);
    EXPECT_EQ(s.ctx().panel.programText, "CORVANT B4 v1.21 2022-06-02 NB");
    EXPECT_EQ(s.Statuses().back().text, "5.2 NL");
    EXPECT_FALSE(s.ctx().blgFlag);
}

TEST(SessionStart, UnrecognisedProgramTakesTheStarterLanguage) {
    SessionRig s;
    // Everything after the marker is well formed, yet none of it may be used: the version becomes
    // a single 0xFF character, and the language is the Starter's 0x0F rather than the 9 written
    // here.
    s.SetPanelIdent("\0XYZ", 0x43, "12120220602", 9, 0);
    s.RunToIdentification(Launch::Unattended);
    EXPECT_EQ(s.ctx().panel.programText, "??? FR");
    EXPECT_EQ(s.ctx().panel.programVersion, std::string(1, '\xFF'));
    EXPECT_EQ(s.ctx().panel.programLanguage, 0x0F);
    EXPECT_EQ(s.ctx().panel.beta, 0);
}

TEST(SessionStart, RegRecordAndMaskLetterOnTheStarterLine) {
    auto cfg = SessionRig::DefaultPanel();
    // The record is 12 bytes: the letters REG, eight value bytes and a closing 0xAA. The Starter
    // line prints only the eight value bytes in stored order, so 0x01 followed by seven zeros
    // shows as 0100000000000000.
    cfg.starter.reg = {'R', 'E', 'G', 0x01, 0, 0, 0, 0, 0, 0, 0, 0xAA};
    SessionRig s(cfg);
    s.RunToIdentification(Launch::Unattended);
    EXPECT_EQ(s.Statuses().back().text, "5.2 FR / 0100000000000000 = W");
    EXPECT_EQ(s.ctx().panel.regMaskLetter, static_cast<std::uint32_t>('W'));
    EXPECT_FALSE(s.ctx().panel.regRewrite);
}

TEST(SessionStart, NoisyLineDelaysTheRegRecordUntilThreeStableReads) {
    auto cfg = SessionRig::DefaultPanel();
    cfg.starter.reg = {'R', 'E', 'G', 0xFE, 0xFF, 0x03, 0, 0, 0, 0, 0, 0xAA};
    SessionRig s(cfg);
    panelsim::LinkConfig lc;
    lc.faults.noise = 0.002;
    // A fixed seed makes the disturbed bytes the same on each run, so the test is repeatable.
    lc.faults.seed = 7;
    s.link.Configure(lc);
    s.RunToIdentification(Launch::Unattended);
    // The whole record must come through byte for byte despite the noise, and the letter derived
    // from it must fit.
    EXPECT_EQ(s.ctx().panel.reg, cfg.starter.reg);
    EXPECT_EQ(s.ctx().panel.regMaskLetter, static_cast<std::uint32_t>('B'));
}

TEST(SessionStart, RequestedRegRecordMarksARewrite) {
    SessionRig s;
    s.ctx().input.options.regOptionGiven = true;
    s.ctx().input.options.requestedReg = {'R', 'E', 'G', 0x01, 0, 0, 0, 0, 0, 0, 0, 0xAA};
    s.RunToIdentification(Launch::Unattended);
    EXPECT_TRUE(s.ctx().panel.regRewrite);
    // The context now holds the requested record, to be written later, while the panel's own is
    // still what the status line shows.
    EXPECT_EQ(s.ctx().panel.reg, s.ctx().input.options.requestedReg);
    EXPECT_EQ(s.Statuses().back().text, "5.2 FR") << "the Starter line shows the panel's own record";
}

TEST(SessionStart, SessionTagIsRegisteredOnlyFromStarter52) {
    for (std::uint8_t sv : {0x51, 0x52}) {
        auto cfg = SessionRig::DefaultPanel();
        cfg.starter.version = sv;
        SessionRig s(cfg);
        s.RunToIdentification(Launch::Unattended);
        // For 5.1 the opcodes must be missing from the map altogether, so count() is used there;
        // at() would throw.
        const auto& req = s.panel.Stats().requests;
        if (sv < 0x52) {
            EXPECT_EQ(req.count(0x1F), 0u);
            EXPECT_EQ(req.count(0x1E), 0u);
        } else {
            EXPECT_EQ(req.at(0x1E), 1u) << "the first check fails, the tag is set once";
            EXPECT_GE(req.at(0x1F), 4u);
            // Panel and host must hold the same tag, since later checks compare the two.
            EXPECT_EQ(s.panel.Tag(), s.ctx().link.starter.tag);
            EXPECT_EQ(s.ctx().link.starter.tag[0], 0x5C);
            // The countdown is not a fixed number, so only its range of 5 to 13, both ends
            // included, is checked.
            EXPECT_GE(s.ctx().link.starter.tagCountdown, 5);
            EXPECT_LE(s.ctx().link.starter.tagCountdown, 13);
        }
    }
}

TEST(SessionStart, ConversionRequestsAreKeptOnlyWhereTheyApply) {
    struct Case {
        const char* name; int panelType; int fileModel; bool b4, b5, ed; bool fileOrvik;
        bool keepB4, keepB5, keepEd, keepComm; const char* line;
    };
    // A conversion to B4 or B5 is kept only if the panel is the other type and the file is for the
    // target: panel type 8 with file model 0x43 keeps the B4 request, panel type 7 drops it. An
    // edition change is kept only if file and panel differ in edition. The pending restart
    // survives only along with a kept B4 or B5 conversion.
    const Case cases[] = {
        {"B4 on a B5 panel with a B4 file", 8, 0x43, true, false, false, false, true, false, false, true,
         "-->       CORVANT B4"},
        {"B4 on a B4 panel", 7, 0x43, true, false, false, false, false, false, false, false, nullptr},
        {"B5 on a B4 panel with a B5 file", 7, 0x48, false, true, false, false, false, true, false, true,
         "-->       CORVANT B5"},
        {"B5 on a B5 panel", 8, 0x48, false, true, false, false, false, false, false, false, nullptr},
        {"edition, both CORVANT", 7, 0x43, false, false, true, false, false, false, false, false, nullptr},
        {"edition, ORVIK file on a CORVANT panel", 7, 0x43, false, false, true, true, false, false, true, false,
         "CORVANT --> ORVIK"},
    };
    for (const auto& c : cases) {
        auto cfg = SessionRig::DefaultPanel();
        cfg.type = static_cast<std::uint8_t>(c.panelType);
        SessionRig s(cfg, c.fileModel);
        // Writes over the file the rig already made, under the same path, before the session reads
        // it; the panel keeps its CORVANT program.
        if (c.fileOrvik) {
            cax::SynthParams p;
            p.model = c.fileModel;
            p.marker = "orv";
            const auto f = cax::Synthesize(p);
            std::string err;
            ASSERT_TRUE(cax::Write(s.ctx().input.file.selectedFileName, f.main, f.stKind, f.st, err));
        }
        // A reference into the context: the session clears the requests in place, so the checks
        // after the run read what it left.
        auto& o = s.ctx().input.requests;
        o.codesRestartPending = true;
        o.convertToB4 = c.b4;
        o.convertToB5 = c.b5;
        o.convertEdition = c.ed;
        s.RunToIdentification(Launch::Unattended);
        EXPECT_EQ(o.convertToB4, c.keepB4) << c.name;
        EXPECT_EQ(o.convertToB5, c.keepB5) << c.name;
        EXPECT_EQ(o.convertEdition, c.keepEd) << c.name;
        EXPECT_EQ(o.codesRestartPending, c.keepComm) << c.name;
        if (c.line) {
            EXPECT_EQ(s.Statuses().back().text, c.line) << c.name;
            // The conversion text stands as a status beside an empty title, so it appears as a
            // continuation of the panel line.
            EXPECT_EQ(s.rig.window.Ops("AMadd").back().text, "") << c.name;
        }
    }
}

// An adapter pulled out mid-session: the port does not open again at the
// next speed. The status bar names the port at the speed tried, and the
// session ends as a lost connection (3), its own outcome, which says more
// than the port failure (2) a session without an outcome of its own ends
// with.
TEST(SessionStart, APortThatDoesNotOpenAgainMidSessionEndsAsALostConnection) {
    int cleanOpens = 0;
    {
        SessionRig s;
        s.ctx().programMode = true;
        CORVANTuniversal(s.ctx(), Launch::Unattended);
        ASSERT_EQ(s.ctx().exitCode & 0xFF, exitcode::kCompletedWritten);
        cleanOpens = s.front.opens;
        ASSERT_GE(cleanOpens, 2) << "the session opens the port at 9600 bit/s, then again faster";
    }
    for (int allowed = 1; allowed < cleanOpens; ++allowed) {
        SessionRig s;
        s.front.opensLeft = allowed;
        s.ctx().programMode = true;
        CORVANTuniversal(s.ctx(), Launch::Unattended);
        EXPECT_EQ(s.ctx().exitCode, exitcode::kNoConnection) << allowed;
        ASSERT_FALSE(s.Statuses().empty());
        EXPECT_EQ(s.Statuses().back().text, "NO RS connection") << allowed;
        EXPECT_EQ(s.rig.window.statusPanel[1], " COM1 115200 bps") << allowed;
        EXPECT_TRUE(s.ctx().link.portLost);
        // Why it did not open comes last, after the texts of the stage.
        EXPECT_EQ(s.rig.window.Ops("AMadd").back().text, "COM1 does not open: no such port") << allowed;
        ASSERT_EQ(s.ctx().record.sessions.size(), 1u);
        EXPECT_EQ(s.ctx().record.sessions[0].portError, "COM1 does not open: no such port") << allowed;
    }
}

TEST(SessionStart, RefusedFileOrNoPortEndsBeforeConnecting) {
    {
        SessionRig s;
        // The path lies in the test's own folder and nothing was written there, so the file check
        // fails before the port matters.
        s.ctx().input.file.selectedFileName = s.dir.File("missing.cax");
        s.RunToIdentification(Launch::Unattended);
        EXPECT_EQ(s.ctx().exitCode, exitcode::kFileRefused);
        EXPECT_FALSE(s.HasLine("Connecting"));
    }
    {
        SessionRig s;
        s.ctx().rs.selectedPort.clear();  // the dialog is cancelled
        s.RunToIdentification(Launch::Window);
        EXPECT_FALSE(s.ctx().decisions.portReady);
        EXPECT_FALSE(s.HasLine("Connecting"));
        // The dialog is shown once and not again after the cancel, and the session ends without a
        // port.
        EXPECT_EQ(s.rig.window.Ops("PortDialog").size(), 1u);
    }
}

}  // namespace
}  // namespace velmor
