// A Starter updater left in the program area by a Starter update that never
// finished, met by the next session: a panel that boots into it (only the
// switch request is answered), and a panel whose Starter answers while
// sector 0 still holds the updater. Whole sessions, as CORVANTuniversal
// runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DecisionRig.h"
#include "session/Session.h"
#include "starter/ImageAssembly.h"

namespace velmor {
namespace {

// What a Starter update leaves once its pages are written: sectors 0 and 6
// erased, then the image of the panel's chip and model with the Starter's
// REG record at 0 and at 0x60000.
void PlantUpdater(DecisionRig& r) {
    auto image = AssembleStarterImage(r.ctx.input.edition, r.panel.Chip(), r.panel.Type());
    ASSERT_TRUE(image.has_value());
    PatchReg(*image, r.panel.StarterReg());
    for (const std::uint32_t base : {0x00000u, 0x60000u}) {
        std::fill_n(r.panel.flash.begin() + base, 0x10000, 0xFF);
        std::copy(image->begin(), image->end(), r.panel.flash.begin() + base);
    }
}

std::size_t SwitchRequests(const DecisionRig& r) {
    const auto sent = DecodeRequests(r.link.Written());
    return static_cast<std::size_t>(
        std::count_if(sent.begin(), sent.end(), [](const std::vector<std::uint8_t>& q) { return q[0] == 0xA5; }));
}

TEST(LeftOverUpdater, ProgramTestAndStOnlySessions) {
    // A Program session finishes the job: the updater is recorded, the main
    // flash programmed in full (sector 0 with it), exit code 6. With the
    // ST-only option the session runs as a Program session (conversions
    // included). A Test session writes nothing: it never offers the switch
    // (the updater stays unreached, as a silent panel), and it refuses a
    // panel whose sector 0 holds the updater with exit code 4. A Program
    // session that cannot program (here: a file for another model) ends with
    // exit code 4 as well, and says that the updater is still there.
    enum class Held { BootsIntoUpdater, StarterAnswers };
    enum class Kind { Program, Test, StOnly, OtherModel };
    struct Case {
        const char* name; Held held; Kind kind;
        int exitCode; const char* lastStatus; std::uint64_t installed; bool programmed;
    };
    const Case cases[] = {
        {"boots into the updater, Program", Held::BootsIntoUpdater, Kind::Program, 6, "   ok", 1, true},
        {"boots into the updater, Test", Held::BootsIntoUpdater, Kind::Test, 3, "NO RS connection", 0, false},
        {"boots into the updater, ST-only", Held::BootsIntoUpdater, Kind::StOnly, 6, "   ok", 1, true},
        {"Starter answers, updater in sector 0, Program", Held::StarterAnswers, Kind::Program, 6, "   ok", 0, true},
        {"Starter answers, updater in sector 0, Test", Held::StarterAnswers, Kind::Test, 4, "ERROR", 0, false},
        {"Starter answers, updater in sector 0, ST-only", Held::StarterAnswers, Kind::StOnly, 6, "   ok", 0, true},
        {"boots into the updater, file for another model", Held::BootsIntoUpdater, Kind::OtherModel, 4,
         "Starter updater left in panel !!!", 1, false},
        {"Starter answers, updater in sector 0, file for another model", Held::StarterAnswers, Kind::OtherModel, 4,
         "Starter updater left in panel !!!", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecisionRig r;
        // A B4 1.15 whose update to 1.21 converts the settings.
        cax::SynthParams installed;
        installed.model = 0x43;
        installed.version = "1.15";
        r.LoadPanelProgram(installed);
        PlantUpdater(r);
        if (c.held == Held::BootsIntoUpdater) {
            ASSERT_EQ(r.PowerCycle(), panelsim::PanelMode::Updater);
        }
        cax::SynthParams file;
        file.model = c.kind == Kind::OtherModel ? 0x48 : 0x43;  // a CORVANT B5 file on a B4
        r.WriteFile(file);
        const std::vector<std::uint8_t> main = cax::Synthesize(file).main;
        const std::vector<std::uint8_t> before = r.panel.flash;

        r.ctx.programMode = c.kind != Kind::Test;
        r.ctx.input.options.stOnly = c.kind == Kind::StOnly;
        CORVANTuniversal(r.ctx, c.kind == Kind::Test ? Launch::Window : Launch::Unattended);

        EXPECT_EQ(r.ctx.exitCode & 0xFF, c.exitCode);
        EXPECT_EQ(r.LastStatus(), c.lastStatus);
        EXPECT_EQ(r.panel.Stats().starterUpdates, c.installed);
        const std::vector<std::string> found = r.StatusesOf("Starter updater found");
        if (c.programmed) {
            EXPECT_EQ(found.empty() ? std::string() : found.back(), "   ok");
            EXPECT_TRUE(std::equal(main.begin(), main.end(), r.panel.flash.begin())) << "the file's program";
            EXPECT_TRUE(r.HasLine("Settings format conversion"));
            EXPECT_EQ(r.PowerCycle(), panelsim::PanelMode::Program) << "the panel boots its program";
        } else if (c.installed == 0) {
            EXPECT_TRUE(r.panel.flash == before) << "nothing written";
        }
        if (c.kind == Kind::Test && c.held == Held::BootsIntoUpdater) {
            EXPECT_EQ(SwitchRequests(r), 0u);
            EXPECT_TRUE(found.empty());
        }
        if (c.kind == Kind::Test && c.held == Held::StarterAnswers) {
            EXPECT_EQ(found, std::vector<std::string>{"ERROR"});
        }
        if (c.kind == Kind::StOnly) {
            // The option holds again for the next session of a window run.
            EXPECT_EQ(SessionStart(r.ctx, Launch::Window), StageOutcome::Continue);
            EXPECT_TRUE(r.ctx.input.options.stOnly);
        }
    }
}

}  // namespace
}  // namespace velmor
