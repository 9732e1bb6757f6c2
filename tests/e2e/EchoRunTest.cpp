// What an unattended run prints: nothing by default, the status list with
// VELMOR_ECHO=1 (drawn in place with VELMOR_ECHO_LIVE=1), and never the toolkit's notes about a missing runtime
// folder. Runs that end at the port: quick, in every build.
#include <gtest/gtest.h>

#include <string>

#include "e2e/E2eRig.h"

namespace velmor::test {
namespace {

class EchoRun : public E2eRig {
protected:
    void SetUp() override {
        E2eRig::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(Synth({"--model", "0x43"}, "fw.cax"));
    }
};

TEST_F(EchoRun, PrintsTheStatusListOnlyWhenAskedAndNoToolkitNotes) {
    const auto noRuntimeFolder = [](QProcessEnvironment& e) { e.remove(QStringLiteral("XDG_RUNTIME_DIR")); };
    // No alias COM7: the file is checked, the port does not open.
    const Ended quiet = Run({dir.File("fw.cax"), "7"}, kQuickRunMs, noRuntimeFolder);
    ASSERT_TRUE(quiet.byItself);
    EXPECT_EQ(quiet.code, 2);
    EXPECT_EQ(quiet.out, "") << "silent by default";
    EXPECT_FALSE(Has(quiet.err, "XDG_RUNTIME_DIR")) << quiet.err;

    const Ended echoed = Run({dir.File("fw.cax"), "7"}, kQuickRunMs, [&](QProcessEnvironment& e) {
        noRuntimeFolder(e);
        e.insert(QStringLiteral("VELMOR_ECHO"), QStringLiteral("1"));
    });
    ASSERT_TRUE(echoed.byItself);
    EXPECT_EQ(echoed.code, 2);
    // Not a terminal: whole lines, no percentages, no colour.
    EXPECT_EQ(echoed.out.rfind("   File checking ", 0), 0u) << echoed.out;
    EXPECT_TRUE(Has(echoed.out, "  ok\n")) << echoed.out;
    EXPECT_FALSE(Has(echoed.out, "%")) << echoed.out;
    EXPECT_FALSE(Has(echoed.out, "\x1b")) << echoed.out;
    EXPECT_FALSE(Has(echoed.err, "XDG_RUNTIME_DIR")) << echoed.err;
}

TEST_F(EchoRun, TheVariableTakesOneYesOrTrueInAnyCase) {
    struct Row {
        const char* value;
        bool echoed;
    } rows[] = {{"yes", true}, {"TRUE", true}, {"Yes", true}, {"no", false}, {"0", false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        const Ended e = Run({dir.File("fw.cax"), "7"}, kQuickRunMs,
                            [&](QProcessEnvironment& env) { env.insert(QStringLiteral("VELMOR_ECHO"), r.value); });
        ASSERT_TRUE(e.byItself);
        EXPECT_EQ(e.code, 2);
        EXPECT_EQ(Has(e.out, "   File checking "), r.echoed) << e.out;
    }
}

TEST_F(EchoRun, DrawsInPlaceIntoAPipeWhenAskedLive) {
    // velmor-batch's runs: the line under way with its percentage, as on a
    // terminal, though the output is a file; no colour.
    const Ended live = Run({dir.File("fw.cax"), "7"}, kQuickRunMs, [](QProcessEnvironment& e) {
        e.insert(QStringLiteral("VELMOR_ECHO"), QStringLiteral("1"));
        e.insert(QStringLiteral("VELMOR_ECHO_LIVE"), QStringLiteral("1"));
    });
    ASSERT_TRUE(live.byItself);
    EXPECT_EQ(live.code, 2);
    EXPECT_EQ(live.out.rfind("\r\x1b[K   File checking", 0), 0u) << live.out;
    EXPECT_TRUE(Has(live.out, "%\r\x1b[K   File checking ")) << "percentages drawn in place";
    EXPECT_TRUE(Has(live.out, "  ok\n")) << live.out;
    EXPECT_FALSE(Has(live.out, "\x1b[1;31m")) << "no colour";
}

// A box that ends an unattended session: the echo prints it marked, then
// the status list's own line with its text; the run ends with 1.
TEST_F(EchoRun, PrintsTheBoxThatEndedTheSession) {
    ASSERT_TRUE(Synth({"--model", "0x43", "--version", "1.22"}, "new.cax"));
    const Ended r = Run({dir.File("new.cax"), "7"}, kQuickRunMs,
                        [](QProcessEnvironment& e) { e.insert(QStringLiteral("VELMOR_ECHO"), QStringLiteral("1")); });
    ASSERT_TRUE(r.byItself);
    EXPECT_EQ(r.code, 1);
    const std::string box = " ! box: Program works with  1.00 - 1.21  versions only ! -> ok\n";
    const std::string line = "   Program works with  1.00 - 1.21  versions only !\n";
    const auto at = r.out.find(box);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(line, at + box.size()), std::string::npos) << r.out;
}

}  // namespace
}  // namespace velmor::test
