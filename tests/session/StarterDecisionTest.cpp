// The Starter decision that closes every identification pass, against the
// in-process panel: when the Starter is checked, when it is replaced, and
// how the session goes on.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "DecisionRig.h"
#include "starter/EmulatorImage.h"

namespace velmor {
namespace {

// Runs identification on a simulated panel and checks what the decision at its end did. A test
// builds a rig, sets the file, options and requests it needs, and only then calls Identify,
// because the decision runs inside that call. Results come from the returned outcome and exit
// code, the text the window recorded, and the panel's own counters and flash. A replaced Starter
// leads to a second pass, so lines such as "FLASH type" are then drawn twice. Tests that act in
// the middle of a pass do so from the window's onPump hook, timed by the lines drawn and the 0x62
// reads counted.
constexpr const char* kTypeMismatch = "Program in file does not match panel type !";

TEST(StarterDecision, WhenTheStarterIsCheckedAndReplaced) {
    // Rows are filled by position, so a new field in the middle shifts the values after it in each
    // row. The two expectations are independent: a version that is too old is replaced without a
    // check, and a damaged 5.2 is checked first and then replaced.
    struct Case {
        const char* name;
        panelsim::PanelConfig panel;
        bool programMode = true;
        bool unattended = true;
        bool stOnly = false;
        std::uint8_t fileLanguage = 0x0F;
        std::optional<RegRecord> requestedReg;
        // expected
        bool checked;    // the Starter area was read in the first pass
        bool replaced;
        // No row sets this, so each one expects the session to go on, whether or not the Starter
        // was replaced.
        StageOutcome outcome = StageOutcome::Continue;
    };
    // Only the stored digits disagree with version 5.2 here. With the sum intact, a replacement
    // can come only from the comparison of the digits.
    auto digits51 = PanelWith(5, 7, 0x52);
    digits51.starter.digit1 = '5';
    digits51.starter.digit2 = '1';  // its check sum is right
    auto badSum = PanelWith(5, 7, 0x52);
    badSum.starter.badSum = true;
    auto maskW = PanelWith(5, 7, 0x52);
    // A record of the panel's own must not make the Starter look damaged, so this row expects a
    // check that passes and no update.
    maskW.starter.reg = {'R', 'E', 'G', 0x01, 0, 0, 0, 0, 0, 0, 0, 0xAA};  // left out of the sum
    // Differs from the panel's record. The row that uses it expects no check before the update,
    // since the request alone already calls for a new Starter.
    const RegRecord requested = {'R', 'E', 'G', 0xFE, 0xFF, 0x03, 0, 0, 0, 0, 0, 0xAA};

    const Case cases[] = {
        {"good 5.2", PanelWith(5, 7, 0x52), true, true, false, 0x0F, {}, true, false},
        {"good 5.2 with its own REG record", maskW, true, true, false, 0x0F, {}, true, false},
        {"5.1 in Program mode", PanelWith(5, 7, 0x51), true, true, false, 0x0F, {}, false, true},
        {"5.1 in Test mode", PanelWith(5, 7, 0x51), false, true, false, 0x0F, {}, false, false},
        {"5.1 with the ST-only option", PanelWith(5, 7, 0x51), true, true, true, 0x0F, {}, false, false},
        {"5.1 on chip 2", PanelWith(2, 7, 0x51), true, true, false, 0x0F, {}, false, false},
        {"version 0 on chip 3", PanelWith(3, 7, 0x00), true, true, false, 0x0F, {}, false, false},
        {"version 0", PanelWith(5, 7, 0x00), true, true, false, 0x0F, {}, false, true},
        {"5.2 whose digits say 5.1", digits51, true, true, false, 0x0F, {}, true, true},
        {"5.2 with a wrong stored sum", badSum, true, true, false, 0x0F, {}, true, true},
        {"Dutch Starter, FR build", PanelWith(5, 7, 0x52, 0x09), true, true, false, 0x0F, {}, true, true},
        {"Dutch Starter, window, file language 1", PanelWith(5, 7, 0x52, 0x09), true, false, false, 0x01, {}, true,
         false},
        {"Dutch Starter, unattended, file language 1", PanelWith(5, 7, 0x52, 0x09), true, true, false, 0x01, {},
         true, true},
        {"requested REG record differs", PanelWith(5, 7, 0x52), true, true, false, 0x0F, requested, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecisionRig r(c.panel);
        cax::SynthParams p;
        // Model 0x43 fits the type 7 boards of this table, so the type check passes and the
        // Starter decision is reached.
        p.model = 0x43;
        p.lang = c.fileLanguage;
        r.WriteFile(p);
        r.ctx.programMode = c.programMode;
        r.ctx.input.options.stOnly = c.stOnly;
        if (c.requestedReg) {
            // The flag and the record are set together; rows without a requested record leave both
            // untouched.
            r.ctx.input.options.regOptionGiven = true;
            r.ctx.input.options.requestedReg = *c.requestedReg;
        }
        // A window session says Yes to the three update questions.
        r.window.boxAnswers = {true, true, true};

        EXPECT_EQ(r.Identify(c.unattended), c.outcome);
        const auto checking = r.StatusesOf("Starter checking");
        // Each pass that checks the Starter adds one "Starter checking" line.
        const int passes = r.Count("FLASH type");
        // "FLASH type" is drawn once per identification pass, and a new Starter has to be
        // identified again, which gives the second one.
        EXPECT_EQ(passes, c.replaced ? 2 : 1);
        EXPECT_EQ(r.panel.Stats().starterUpdates, c.replaced ? 1u : 0u);
        // The second pass checks the new Starter even when the old one was not checked. "5.1 in
        // Program mode" gives 0 + 1 = 1 line, "5.2 with a wrong stored sum" gives 1 + 1 = 2, and
        // "5.1 in Test mode" gives 0.
        EXPECT_EQ(r.Count("Starter checking"), (c.checked ? 1 : 0) + (c.replaced ? 1 : 0));
        if (c.replaced) {
            EXPECT_TRUE(r.ctx.decisions.forcedProgramming);
            EXPECT_EQ(r.panel.StarterVersion(), 0x52);
            EXPECT_EQ(r.panel.StarterLanguage(), 0x0F);
            EXPECT_TRUE(r.panel.StarterSumOk());
            // Without a requested record the update must carry the panel's existing one over to
            // the new Starter.
            EXPECT_EQ(r.panel.StarterReg(), c.requestedReg.value_or(c.panel.starter.reg));
            // The last status is taken because an earlier one may belong to the old Starter's
            // failed check.
            EXPECT_EQ(checking.back(), "   ok") << "the new Starter passes its check";
        } else if (c.outcome == StageOutcome::Continue && c.checked) {
            EXPECT_EQ(checking, std::vector<std::string>{"   ok"});
        }
        if (!c.replaced) {
            // The flag belongs to a replacement alone; a Starter that is kept must not force
            // programming.
            EXPECT_FALSE(r.ctx.decisions.forcedProgramming);
        }
        if (c.unattended) {
            EXPECT_TRUE(r.window.boxes.empty());
        }
        EXPECT_EQ(r.ctx.exitCode, 0);
    }
}

TEST(StarterDecision, VersionZeroIsATypeThreePanelWithoutTypeCheck) {
    // A B5 board (type 8) with a B4 file would fail the type check; with
    // Starter version 0 it is taken as type 3 and gets the standard Starter.
    DecisionRig r(PanelWith(5, 8, 0x00));
    EXPECT_EQ(r.Identify(true), StageOutcome::Continue);
    EXPECT_TRUE(r.window.boxes.empty());
    EXPECT_EQ(r.panel.Stats().starterUpdates, 1u);
    // The running Starter lies in the sector at 0x70000, so this byte shows which image was really
    // installed, not just which one was chosen.
    EXPECT_EQ(r.panel.flash[0x70000 + emuimage::kVariantOffset], emuimage::kVariantStandard);
    // The board was configured as type 8; the 7 is what the second pass reads from the new
    // Starter.
    EXPECT_EQ(r.ctx.panel.panelType, 7) << "the standard Starter makes the board a B4";
}

TEST(StarterDecision, ForeignLanguageStarterWithoutPermissionWritesNothing) {
    DecisionRig r(PanelWith(5, 7, 0x52, 0x05));
    EXPECT_EQ(r.Identify(true), StageOutcome::StarterFailed);
    EXPECT_EQ(r.StatusesOf(""), (std::vector<std::string>{"Language versions conflict !!!", "Errors - try again."}));
    // The closing status is drawn with the error attribute, not just worded as an error.
    EXPECT_EQ(r.window.Ops("AMstatus").back().b, attr::kError);
    // 0x16 is the sector erase request, and an update erases before it writes its first page.
    EXPECT_EQ(r.Requests(0x16), 0u) << "nothing erased";
    EXPECT_FALSE(r.ctx.decisions.panelWritten);
    EXPECT_EQ(r.ctx.exitCode, exitcode::kStarter) << "the Starter that needed replacing was not replaced";
}

TEST(StarterDecision, TypeMismatchEndsWithTheBoxUnlessOverwriteOrConversion) {
    struct Case { const char* name; bool overwrite, b4; bool box; };
    const Case cases[] = {
        {"B5 board, B4 file", false, false, true},
        {"overwrite option", true, false, false},
        {"convert-to-B4 request", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecisionRig r(PanelWith(5, 8, 0x52));
        r.ctx.input.requests.overwrite = c.overwrite;
        r.ctx.input.requests.convertToB4 = c.b4;
        const StageOutcome o = r.Identify(true);
        if (c.box) {
            EXPECT_EQ(o, StageOutcome::FileUnusable);
            EXPECT_EQ(r.window.boxes, std::vector<std::string>{kTypeMismatch});
            EXPECT_EQ(r.window.Ops("AskBox").at(0).a, static_cast<int>(BoxType::Error));
            EXPECT_FALSE(r.HasLine("Starter checking"));
        } else {
            EXPECT_EQ(o, StageOutcome::Continue);
            EXPECT_TRUE(r.window.boxes.empty());
        }
    }
}

TEST(StarterDecision, ModelConversionReplacesTheStarterWithTheOtherModel) {
    struct Case { const char* name; std::uint8_t boardType; int fileModel; bool toB4; std::uint8_t variant; int type; };
    const Case cases[] = {
        {"B4 board to B5", 7, 0x48, false, emuimage::kVariantB5, 8},
        {"B5 board to B4", 8, 0x43, true, emuimage::kVariantStandard, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecisionRig r(PanelWith(5, c.boardType, 0x52));
        cax::SynthParams p;
        p.model = c.fileModel;
        r.WriteFile(p);
        r.ctx.input.requests.convertToB4 = c.toB4;
        r.ctx.input.requests.convertToB5 = !c.toB4;
        // Stays at -1 until the hook sees the update line. If the update never drew it, the
        // comparison with 0 below fails instead of passing unnoticed.
        int kindDuringUpdate = -1;
        r.window.onPump = [&] {
            // The endpoint is sampled while the update runs, and only the first sample is kept, so
            // a later change of the field cannot alter the result.
            if (kindDuringUpdate < 0 && r.HasLine("Starter updater loading")) kindDuringUpdate = static_cast<int>(r.ctx.decisions.permissionEndpoint);
        };
        EXPECT_EQ(r.Identify(true), StageOutcome::Continue);
        EXPECT_EQ(r.panel.Stats().starterUpdates, 1u);
        EXPECT_EQ(r.panel.flash[0x70000 + emuimage::kVariantOffset], c.variant);
        EXPECT_EQ(r.ctx.panel.panelType, c.type) << "the panel identifies as the new model";
        EXPECT_EQ(kindDuringUpdate, 0) << "a model conversion asks the built-in server";
        // A request still set in the second pass would ask for the conversion again; the single
        // update counted above depends on this too.
        EXPECT_FALSE(r.ctx.input.requests.convertToB4 || r.ctx.input.requests.convertToB5) << "the request is carried out once";
    }
}

// Enter asks for a new Starter whatever the check would find, Esc keeps the present one even if
// damaged, and Esc wins when both are set.
TEST(StarterDecision, ServiceKeysDuringTheCheck) {
    struct Case { const char* name; bool enter, esc; bool badSum; bool replaced; };
    const Case cases[] = {
        {"Enter on a good Starter", true, false, false, true},
        {"Esc on a damaged Starter", false, true, true, false},
        {"Enter and Esc: Esc decides", true, true, false, false},
        {"Enter and Esc on a damaged Starter", true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cfg = PanelWith(5, 7, 0x52);
        cfg.starter.badSum = c.badSum;
        DecisionRig r(cfg);
        // Keys pressed before the check are forgotten when it starts.
        r.ctx.asked.forceStarterUpdate = true;
        bool pressed = false;
        std::uint64_t readsAtPress = 0;
        r.window.onPump = [&] {
            // Outside the check a pass makes 24 reads of this kind (4 REG, 1 language, 18
            // identification, 1 of sector 0), so at 40 at least 16 belong to the check. The line
            // count keeps the keys out of a second check.
            if (pressed || r.Count("Starter checking") != 1 || r.Requests(0x62) < 40) return;
            pressed = true;
            readsAtPress = r.Requests(0x62);
            r.ctx.asked.forceStarterUpdate = c.enter;
            r.ctx.asked.skipStarterCheck = c.esc;
        };
        EXPECT_EQ(r.Identify(true), StageOutcome::Continue);
        // If the hook never fired, the expectations below would say nothing about the keys.
        ASSERT_TRUE(pressed);
        EXPECT_EQ(r.panel.Stats().starterUpdates, c.replaced ? 1u : 0u);
        // The page reads end with the key.
        if (!c.replaced) {
            // One more read is tolerated after the key; the remaining pages, the stored sum and
            // the digits must not follow.
            EXPECT_LE(r.Requests(0x62), readsAtPress + 1);
        }
    }
}

TEST(StarterDecision, StarterCheckReadsTheWholeAreaThenTheStoredValues) {
    DecisionRig r;
    EXPECT_EQ(r.Identify(true), StageOutcome::Continue);
    // 4 REG page reads (the first one changes the record) + 256 pages;
    // 1 language + 18 identification bytes + 4 sum bytes + 2 digits; the
    // first page of sector 0 (no Starter updater there).
    EXPECT_EQ(r.Requests(0x62), 4u + 256u + 1u + 18u + 6u + 1u);
    // Repeated percentages are folded, so these two values are the true start and end of the
    // line's progress.
    EXPECT_EQ(r.window.Percentages("Starter checking").front(), 0);
    EXPECT_EQ(r.window.Percentages("Starter checking").back(), 100);
}

TEST(StarterDecision, AReadingThatDisagreesIsRepeatedBeforeTheStarterIsReplaced) {
    // A page read garbled past the frame checks (here: a byte of the area
    // that reads wrong while `garbled` readings last) makes a good Starter
    // look bad. The area is read up to three times; one reading that agrees
    // keeps the Starter, and only three that disagree replace it. The line
    // and its progress are those of a single check.
    constexpr std::uint64_t kReading = 256 + 6;  // page reads, then the stored sum and the digits
    // `garbled` is how many readings see the wrong byte, `readings` how many the check is expected
    // to make. A damaged Starter needs no garbling: its stored sum is wrong in all three.
    struct Case {
        const char* name; std::uint32_t address; int garbled; bool badSum;
        int readings; bool replaced;
    };
    const Case cases[] = {
        {"clean line", 0, 0, false, 1, false},
        {"one reading garbled", 0x7C840, 1, false, 2, false},
        {"two readings garbled", 0x71234, 2, false, 3, false},
        {"a version digit garbled once", 0x71FFB, 1, false, 2, false},
        {"the stored sum garbled twice", 0x71FFD, 2, false, 3, false},
        {"every reading garbled", 0x7C840, 3, false, 3, true},
        {"damaged Starter", 0, 0, true, 3, true},
    };
    std::vector<int> cleanProgress;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cfg = PanelWith(5, 7, 0x52);
        cfg.starter.badSum = c.badSum;
        DecisionRig r(cfg);
        std::uint64_t start = 0;
        // Rows with nothing to garble start as restored, so the hook never touches their
        // placeholder address 0.
        bool flipped = false, restored = c.garbled == 0;
        // Flips one bit when the check line appears and flips it back once the wanted readings are
        // over. For two readings that is 2 * 262 + 8 = 532 reads after the start: the 8 lets the
        // second reading finish its sum and digits first. With three garbled readings no fourth
        // follows, so the updater's line serves as the signal instead.
        r.window.onPump = [&] {
            if (restored || r.Count("Starter checking") != 1) return;
            if (!flipped) {
                start = r.Requests(0x62);
                r.panel.flash[c.address] ^= 0x04;
                flipped = true;
            } else if (r.Requests(0x62) >= start + kReading * static_cast<std::uint64_t>(c.garbled) + 8 ||
                       r.HasLine("Starter updater loading")) {
                r.panel.flash[c.address] ^= 0x04;  // early in the next reading, or before the area is replaced
                restored = true;
            }
        };
        const std::uint64_t before = r.Requests(0x62);
        EXPECT_EQ(r.Identify(true), StageOutcome::Continue);
        // A byte left flipped would spoil further readings and make the row test something else.
        EXPECT_TRUE(restored);
        EXPECT_EQ(r.panel.Stats().starterUpdates, c.replaced ? 1u : 0u);
        // Repeated readings share one line; a second line comes only from the pass after a
        // replacement.
        EXPECT_EQ(r.Count("Starter checking"), c.replaced ? 2 : 1);
        EXPECT_EQ(r.Count("FLASH type"), c.replaced ? 2 : 1);
        if (!c.replaced) {
            // 4 REG page reads, 1 language byte, 18 identification bytes,
            // the first page of sector 0.
            EXPECT_EQ(r.Requests(0x62) - before,
                      4u + 1u + 18u + 1u + kReading * static_cast<std::uint64_t>(c.readings));
            EXPECT_EQ(r.StatusesOf("Starter checking"), std::vector<std::string>{"   ok"});
            EXPECT_FALSE(r.ctx.decisions.forcedProgramming);
            const std::vector<int> progress = r.window.Percentages("Starter checking");
            // The first row supplies the reference, so the clean line must stay at the top of the
            // table.
            if (cleanProgress.empty()) cleanProgress = progress;
            EXPECT_EQ(progress, cleanProgress) << "the progress of one check";
        } else {
            EXPECT_TRUE(r.ctx.decisions.forcedProgramming);
        }
        EXPECT_EQ(r.ctx.exitCode, 0);
    }
}

// A check that could not be finished must not count as a bad Starter. Both ways of ending give the
// same outcome and exit code; only the "NO RS connection" text is left out when the user stopped
// the session.
TEST(StarterDecision, LostLinkDuringTheCheckEndsWithNoConnection) {
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "link lost");
        DecisionRig r;
        r.window.onPump = [&] {
            // More than 100 reads puts the loss inside the area reading, since the rest of the
            // pass makes 24. Later pumps repeat the same assignments, which changes nothing.
            if (r.Count("Starter checking") == 1 && r.Requests(0x62) > 100) {
                // Zero silences the panel at once, whatever it has answered so far.
                r.panel.MutableConfig().silentAfter = 0;
                if (stop) r.ctx.asked.stop = true;
            }
        };
        EXPECT_EQ(r.Identify(true), StageOutcome::NoConnection);
        EXPECT_EQ(r.ctx.exitCode, exitcode::kNoConnection);
        EXPECT_EQ(r.HasLine("NO RS connection"), !stop);
        EXPECT_EQ(r.panel.Stats().starterUpdates, 0u);
    }
}

// Version 5.1 calls for a replacement on these chips, but there is no image to install. The
// refusal must leave the panel unwritten and still end with the Starter's exit code.
TEST(StarterDecision, ChipWithoutImageRefusesTheUpdateInOrder) {
    for (std::uint8_t chip : {1, 4}) {
        // Streamed as a std::uint8_t the chip would be printed as a character, so it is converted
        // to show its number.
        SCOPED_TRACE(static_cast<int>(chip));
        DecisionRig r(PanelWith(chip, 7, 0x51));
        EXPECT_EQ(r.Identify(true), StageOutcome::StarterFailed);
        EXPECT_EQ(r.StatusesOf(""), (std::vector<std::string>{"STARTER ERROR", "Errors - try again."}));
        EXPECT_EQ(r.Requests(0x46), 0u) << "nothing erased";
        EXPECT_FALSE(r.ctx.decisions.panelWritten);
        EXPECT_EQ(r.ctx.exitCode, exitcode::kStarter);
    }
}

}  // namespace
}  // namespace velmor
