// The version policy after the identification, against the in-process
// panel: the panel display, the program lines, the version window, the
// downgrade floor, the comparison of the programs and the final decision.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DecisionRig.h"
#include "session/VersionPolicy.h"

namespace velmor {
namespace {

// These texts are compared as whole strings with the boxes the window recorded, so each double
// space, \r and \n counts. A change of wording in the policy has to be repeated here.
constexpr const char* kTypeMismatch = "Program in file does not match panel type !";
constexpr const char* kVersionWindow = "Program works with  1.00 - 1.21  versions only !";
constexpr const char* kDowngrade = "Firmware for this alarm panel can not be downgraded below version  1.15  !";
constexpr const char* kOlderQuestion = "Selected program is older than panel program.\rProgram anyway ?";
constexpr const char* kUpdateQuestion =
    "Update starter ?\n\nIf you want to press 'Yes', make sure that there will be\nno interrupt in AC and DC panel "
    "supply.";
constexpr const char* kAllOutputs =
    "For the updating time\nOUT1..OUT8, +KPD, +EX1 and +EX2 outputs will be switched off.\n\nContinue ?";

// A record here is the letters REG, eight mask bytes and a closing 0xAA. This mask has only its
// first byte set, to 01, and the downgrade floor of 1.15 applies with it: file 1.14 is refused and
// 1.15 passes.
const RegRecord kMaskW = {'R', 'E', 'G', 0x01, 0, 0, 0, 0, 0, 0, 0, 0xAA};
// With every mask byte FF the floor does not apply, so file 1.14 is accepted over panel 1.20.
const RegRecord kMaskAllFF = {'R', 'E', 'G', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA};
// Without the letters REG there is no record to read, and the policy behaves as with the FF mask:
// no downgrade floor.
const RegRecord kNoReg = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Builds the parameters for either side, panel or file. The marker decides how the program is
// recognised: "COR" gives a CORVANT program, "orv" one that fails the type check on a CORVANT
// panel, and "XYZ" one that is not recognised.
cax::SynthParams B4(const std::string& version, std::uint8_t lang = 0x0F, const std::string& marker = "COR") {
    cax::SynthParams p;
    p.model = 0x43;
    p.version = version;
    p.lang = lang;
    p.marker = marker;
    return p;
}

// The programs of panel and file.
void Programs(DecisionRig& r, const cax::SynthParams& panel, const cax::SynthParams& file) {
    r.LoadPanelProgram(panel);
    r.WriteFile(file);
}

TEST(VersionPolicy, DisplayTextAndProgramLines) {
    for (bool unattended : {true, false}) {
        SCOPED_TRACE(unattended ? "unattended" : "window");
        DecisionRig r;
        Programs(r, B4("1.20", 0x0F, "XYZ"), B4("1.21"));  // no program recognised in the panel
        // Test mode is set on the context before Run. The program lines and the display are still
        // produced, but the policy goes no further, even though the file would count as newer than
        // an unrecognised program.
        r.ctx.programMode = false;
        EXPECT_EQ(r.Run(unattended), StageOutcome::Continue);
        const auto& d = r.panel.Display();
        EXPECT_EQ(d.line1, "VELMOR v1.21    ");
        // Both display lines are padded to 16 characters. Without the unattended text the second
        // line must be 16 blanks, not an empty string.
        EXPECT_EQ(d.line2, unattended ? "Express mode    " : std::string(16, ' '));
        EXPECT_EQ(d.mode, 0x73);
        const std::string file = "CORVANT B4 v1.21 2022-06-02 FR";
        EXPECT_EQ(r.StatusesOf("Program in panel"), std::vector<std::string>{"??? FR" + std::string(24, ' ')});
        EXPECT_EQ(r.StatusesOf("Program in file"), std::vector<std::string>{file});
        // Test mode: no version checks, no comparison, no programming.
        EXPECT_FALSE(r.HasLine("Programs comparison"));
        EXPECT_FALSE(ProgramsMainFlash(r.ctx));
        EXPECT_TRUE(r.window.boxes.empty());
    }
}

TEST(VersionPolicy, VersionWindowAndDowngradeFloor) {
    struct Case {
        const char* name; cax::SynthParams panel, file; RegRecord reg;
        const char* box;  // nullptr: accepted
        const char* status = nullptr;
    };
    const Case cases[] = {
        {"panel 1.21, file 1.21", B4("1.21"), B4("1.21"), kMaskAllFF, nullptr, "   ok"},
        {"panel 1.22", B4("1.22"), B4("1.21"), kMaskAllFF, kVersionWindow},
        {"panel 1.22, file 1.20", B4("1.22"), B4("1.20"), kMaskAllFF, kVersionWindow},
        {"no program in the panel, file 1.21", B4("1.21", 0x0F, "XYZ"), B4("1.21"), kMaskAllFF, nullptr, "newer"},
        {"file 1.14, mask 0100000000000000", B4("1.20"), B4("1.14"), kMaskW, kDowngrade},
        {"file 1.15, mask 0100000000000000", B4("1.20"), B4("1.15"), kMaskW, nullptr, "older"},
        {"file 1.14, mask all FF", B4("1.20"), B4("1.14"), kMaskAllFF, nullptr, "older"},
        {"file 1.14, no REG record", B4("1.20"), B4("1.14"), kNoReg, nullptr, "older"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cfg = SessionRig::DefaultPanel();
        cfg.starter.reg = c.reg;
        DecisionRig r(cfg);
        Programs(r, c.panel, c.file);
        const StageOutcome o = r.Run(true);
        if (c.box) {
            EXPECT_EQ(o, StageOutcome::FileUnusable);
            EXPECT_EQ(r.window.boxes, std::vector<std::string>{c.box});
            EXPECT_EQ(r.window.Ops("AskBox").at(0).a, static_cast<int>(BoxType::Error));
            EXPECT_FALSE(r.HasLine("Programs comparison"));
        } else {
            EXPECT_EQ(o, StageOutcome::Continue);
            EXPECT_TRUE(r.window.boxes.empty());
            EXPECT_EQ(r.StatusesOf("Programs comparison").back(), c.status);
        }
        EXPECT_EQ(r.ctx.exitCode, c.box ? exitcode::kFileRefused : 0);
    }
}

// The program lines are compared first; a different version or language settles the result with no
// block check at all. Otherwise the blocks are checked from the top down, and the first difference
// ends the comparison with "newer". Chips 1 and 4 then also have the copy of the bottom 16 KiB
// checked.
TEST(VersionPolicy, ComparisonOutcomesAndPercentages) {
    enum class Change { None, TopBlock, Copy };
    // blockChecks is the expected number of 0x64 requests. 0x60000 bytes in 768 checks makes 512
    // bytes a block, so the 16 KiB copy has 32 blocks; at two requests each they add 64. A
    // difference in the first copy block therefore stops at 768 + 2.
    struct Case {
        const char* name; std::uint8_t chip; cax::SynthParams panel, file; Change change;
        std::vector<std::string> statuses; std::uint64_t blockChecks; bool program;
    };
    const Case cases[] = {
        {"equal programs", 5, B4("1.21"), B4("1.21"), Change::None, {"   ok"}, 768, false},
        {"equal programs, chip 1 with its copy", 1, B4("1.21"), B4("1.21"), Change::None, {"   ok"}, 768 + 64, false},
        {"equal programs, chip 4 whose copy differs", 4, B4("1.21"), B4("1.21"), Change::Copy, {"newer"}, 768 + 2,
         true},
        {"top block differs", 5, B4("1.21"), B4("1.21"), Change::TopBlock, {"newer"}, 1, true},
        {"same version, other language", 5, B4("1.21"), B4("1.21", 0x01), Change::None, {"newer"}, 0, true},
        {"newer file", 5, B4("1.20"), B4("1.21"), Change::None, {"newer"}, 0, true},
        {"older file, unattended", 5, B4("1.21"), B4("1.20"), Change::None, {"older", "older"}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The arguments are chip, panel type and Starter version. Starter 5.2 needs no update,
        // which would add 0x64 requests of its own and skip the comparison.
        DecisionRig r(PanelWith(c.chip, 7, 0x52));
        Programs(r, c.panel, c.file);
        // The bottom 16 KiB and their copy from 0x60000.
        std::copy_n(r.panel.flash.begin(), 0x4000, r.panel.flash.begin() + 0x60000);
        // One flipped bit in the first byte of the copy leaves the main range equal, so only a
        // chip whose copy is checked can notice it.
        if (c.change == Change::Copy) r.panel.flash[0x60000] ^= 0x01;
        // 0x5FFF0 lies in the highest 512-byte block, 0x5FE00 to 0x5FFFF, which is checked first;
        // hence a single request for this case.
        if (c.change == Change::TopBlock) r.panel.flash[0x5FFF0] ^= 0x01;

        EXPECT_EQ(r.Run(true), StageOutcome::Continue);
        EXPECT_EQ(r.StatusesOf("Programs comparison"), c.statuses);
        EXPECT_EQ(r.Requests(0x64), c.blockChecks);
        EXPECT_EQ(ProgramsMainFlash(r.ctx), c.program);
        EXPECT_EQ(r.ctx.decisions.programsEqual, !c.program);
        EXPECT_TRUE(r.window.boxes.empty());

        // The percentages: 0 % at the top block, 94 % (chips 1 and 4) or
        // 100 % at the last, then 94 % to 100 % for the copy.
        std::vector<int> done;
        for (const auto& s : r.window.steps)
            if (s.line == "Programs comparison") {
                // The step carries a ready percentage in done, and total stays 0.
                EXPECT_EQ(s.total, 0);
                done.push_back(s.done);
            }
        if (c.blockChecks == 0) {
            EXPECT_TRUE(done.empty());
            continue;
        }
        EXPECT_EQ(done.front(), 0);
        const bool copy = c.chip == 1 || c.chip == 4;
        if (c.blockChecks >= 768) {
            // An assertion that stops the test, since done[767] is read next. Index 767 is the
            // last of the 768 main blocks.
            ASSERT_GE(done.size(), 768u);
            EXPECT_EQ(done[767], copy ? 94 : 100);
            EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
        }
        if (c.blockChecks == 768 + 64) {
            // The copy makes 32 steps for its 64 requests, and its first step repeats the 94 % at
            // which the main range ended.
            ASSERT_EQ(done.size(), 768u + 32u);
            EXPECT_EQ(done[768], 94);
            EXPECT_EQ(done.back(), 100);
        }
    }
}

// A window session asks at most one question here. An older file gets the warning in place of
// "Continue ?", and only a Yes to that warning sets forcedProgramming. A No ends the session with
// exit code 0, and equal programs ask nothing.
TEST(VersionPolicy, QuestionsOfAWindowSession) {
    struct Case {
        const char* name; cax::SynthParams panel, file; bool yes;
        std::vector<std::string> boxes; StageOutcome outcome; bool forced;
    };
    const Case cases[] = {
        {"older file, No", B4("1.21"), B4("1.20"), false, {kOlderQuestion}, StageOutcome::Ended, false},
        {"older file, Yes", B4("1.21"), B4("1.20"), true, {kOlderQuestion}, StageOutcome::Continue, true},
        {"newer file, No", B4("1.20"), B4("1.21"), false, {"Continue ?"}, StageOutcome::Ended, false},
        {"newer file, Yes", B4("1.20"), B4("1.21"), true, {"Continue ?"}, StageOutcome::Continue, false},
        {"equal programs", B4("1.21"), B4("1.21"), true, {}, StageOutcome::Continue, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecisionRig r;
        Programs(r, c.panel, c.file);
        r.window.boxAnswers = {c.yes};
        EXPECT_EQ(r.Run(false), c.outcome);
        EXPECT_EQ(r.window.boxes, c.boxes);
        for (const auto& box : r.window.Ops("AskBox"))
            EXPECT_EQ(box.a, static_cast<int>(box.text == "Continue ?" ? BoxType::Confirmation : BoxType::Warning));
        EXPECT_EQ(r.ctx.decisions.forcedProgramming, c.forced);
        EXPECT_EQ(r.ctx.exitCode, 0);
    }
}

// Starter 5.1 on chip 5 triggers the update. After it the main program has to be written again, so
// identical programs are still reported as "newer" without a comparison of their blocks.
TEST(VersionPolicy, AfterAStarterUpdateNoContinueAndNeverEqual) {
    for (bool unattended : {true, false}) {
        SCOPED_TRACE(unattended ? "unattended: no box at all" : "window");
        DecisionRig r(PanelWith(5, 7, 0x51));
        Programs(r, B4("1.21"), B4("1.21"));  // the same program in panel and file
        // One answer for each of the three update questions. A window session goes on to
        // programming without a fourth question.
        r.window.boxAnswers = {true, true, true};
        EXPECT_EQ(r.Run(unattended), StageOutcome::Continue);
        EXPECT_EQ(r.panel.Stats().starterUpdates, 1u);
        EXPECT_EQ(r.StatusesOf("Programs comparison"), std::vector<std::string>{"newer"});
        EXPECT_EQ(r.Requests(0x64), 34u) << "the updater's two copies checked, no programs comparison";
        EXPECT_TRUE(ProgramsMainFlash(r.ctx));
        const std::vector<std::string> questions = {"Starter must be updated to version 5.2 FR.", kUpdateQuestion,
                                                    kAllOutputs};
        EXPECT_EQ(r.window.boxes, unattended ? std::vector<std::string>{} : questions) << "no \"Continue ?\"";
        EXPECT_EQ(r.ctx.exitCode, 0);
    }
}

TEST(VersionPolicy, FinalDecision) {
    struct Case {
        const char* name; std::uint8_t chip, starter; cax::SynthParams panel, file; bool convertEdition, stOnly;
        StageOutcome outcome; const char* box; const char* line; bool program;
    };
    const Case cases[] = {
        {"chip 2, Starter 5.1, programming needed", 2, 0x51, B4("1.20"), B4("1.21"), false, false,
         StageOutcome::StarterFailed, nullptr, "Starter version < 5.2 !!!", true},
        {"chip 2, Starter 5.1, equal programs", 2, 0x51, B4("1.21"), B4("1.21"), false, false, StageOutcome::Continue,
         nullptr, nullptr, false},
        {"chip 3, Starter 5.1, ST-only option", 3, 0x51, B4("1.20"), B4("1.21"), false, true, StageOutcome::Continue,
         nullptr, nullptr, false},
        {"ORVIK file on a CORVANT panel", 5, 0x52, B4("1.20"), B4("1.21", 0x0F, "orv"), false, false,
         StageOutcome::FileUnusable, kTypeMismatch, nullptr, true},
        {"edition conversion refused", 5, 0x52, B4("1.20"), B4("1.21", 0x0F, "orv"), true, false,
         StageOutcome::FileUnusable, kTypeMismatch, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecisionRig r(PanelWith(c.chip, 7, c.starter));
        Programs(r, c.panel, c.file);
        r.ctx.input.requests.convertEdition = c.convertEdition;
        r.ctx.input.options.stOnly = c.stOnly;
        EXPECT_EQ(r.Run(true), c.outcome);
        EXPECT_EQ(r.panel.Stats().starterUpdates, 0u);
        EXPECT_EQ(r.window.boxes, c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{});
        if (c.line) {
            EXPECT_EQ(r.window.Ops("AMadd").back().text, "");
            EXPECT_EQ(r.LastStatus(), c.line);
            EXPECT_EQ(r.window.Ops("AMstatus").back().b, attr::kError);
        }
        EXPECT_EQ(r.ctx.exitCode, std::max(ExitCodeOf(c.outcome), 0));
        EXPECT_EQ(ProgramsMainFlash(r.ctx), c.program);
        EXPECT_EQ(r.HasLine("Programs comparison"), !c.stOnly);
    }
}

TEST(VersionPolicy, OverwriteWithoutPermissionFallsBackToTheTypeCheck) {
    // The Starter decision lets the overwrite option pass a CORVANT type 5
    // with a B4 file; outside service mode the permission is refused.
    DecisionRig r(PanelWith(5, 5, 0x52));
    r.ctx.input.requests.overwrite = true;
    EXPECT_EQ(r.Run(true), StageOutcome::FileUnusable);
    EXPECT_EQ(r.StatusesOf("Starter checking"), std::vector<std::string>{"   ok"});
    EXPECT_FALSE(r.ctx.input.requests.overwrite);
    EXPECT_EQ(r.window.boxes, std::vector<std::string>{kTypeMismatch});
}

TEST(VersionPolicy, StopDuringTheComparisonEndsTheSession) {
    DecisionRig r;
    Programs(r, B4("1.21"), B4("1.21"));
    // The stop is requested from the window's message pump once 100 of the 768 block checks have
    // been made, so it falls in the middle of the comparison.
    r.window.onPump = [&] {
        if (r.Requests(0x64) == 100) r.ctx.asked.stop = true;
    };
    // A stop by the user ends with the same outcome and exit code as a lost connection, and
    // without a status, so a partial comparison cannot be taken for "   ok".
    EXPECT_EQ(r.Run(true), StageOutcome::NoConnection);
    EXPECT_EQ(r.ctx.exitCode, exitcode::kNoConnection);
    EXPECT_TRUE(r.StatusesOf("Programs comparison").empty()) << "a comparison cut short says nothing";
}

}  // namespace
}  // namespace velmor
