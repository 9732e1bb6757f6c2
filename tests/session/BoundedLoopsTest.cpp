// The REG record reads and the session tag registration against a panel
// that never lets them settle: a panel that refuses the tag check, one that
// goes silent in the middle of the reads. Both loops give up after the
// connection's two minutes with "NO RS connection" and exit code 3; a stop
// ends them at once, without the status.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "session/SessionRig.h"

namespace velmor {
namespace {

struct FailingPanel {
    const char* name;
    void (*configure)(panelsim::PanelConfig&);
    bool reachesTagLoop;  // the REG record was read before the panel failed
};

// A Starter 5.2 panel: after the handshake, the speed change, the Starter
// language, the identify command and the 18 bytes of the identification
// block, the 24th request is the second REG page read.
const FailingPanel kPanels[] = {
    {"tag check refused", [](panelsim::PanelConfig& c) { c.refuse[0x1F] = 0x93; }, true},
    {"silent during the REG reads", [](panelsim::PanelConfig& c) { c.silentAfter = 24; }, false},
    {"silent during the tag registration", [](panelsim::PanelConfig& c) { c.silentAfter = 27; }, true},
};

int CountStatus(const SessionRig& r, const std::string& text) {
    const auto s = r.Statuses();
    return static_cast<int>(std::count_if(s.begin(), s.end(), [&](const test::WindowCall& c) { return c.text == text; }));
}

TEST(BoundedLoops, PanelThatNeverSettlesEndsAfterTwoMinutes) {
    for (const auto& p : kPanels) {
        SCOPED_TRACE(p.name);
        panelsim::PanelConfig cfg = SessionRig::DefaultPanel();
        p.configure(cfg);
        SessionRig r(cfg);
        const std::uint32_t start = r.rig.clock.NowMs();

        EXPECT_EQ(r.RunToIdentification(Launch::Unattended), StageOutcome::NoConnection);
        EXPECT_EQ(r.ctx().exitCode, exitcode::kNoConnection);

        // The failure shows once, in error style, on the "Starter version"
        // line where the loop ran.
        EXPECT_EQ(CountStatus(r, "NO RS connection"), 1);
        const auto statuses = r.Statuses();
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back().text, "NO RS connection");
        EXPECT_EQ(statuses.back().b, attr::kError);
        const auto titles = r.rig.window.Ops("AMadd");
        ASSERT_FALSE(titles.empty());
        EXPECT_EQ(titles.back().text, "Starter version");

        // Two minutes of trying, plus at most the round under way when they
        // ran out (a silent page read takes 24 s of retries).
        const std::uint32_t took = r.rig.clock.NowMs() - start;
        EXPECT_GT(took, 120000u);
        EXPECT_LT(took, 120000u + 40000u);
        const auto& requests = r.panel.Stats().requests;
        EXPECT_EQ(requests.count(0x1F) == 1, p.reachesTagLoop) << "the loop the panel failed in";
    }
}

TEST(BoundedLoops, StopEndsTheLoopWithoutTheStatus) {
    for (const auto& p : kPanels) {
        SCOPED_TRACE(p.name);
        panelsim::PanelConfig cfg = SessionRig::DefaultPanel();
        p.configure(cfg);
        SessionRig r(cfg);
        // Stop pressed ten seconds into the identification.
        std::uint32_t stopAt = 0;
        r.rig.window.onPump = [&] {
            if (stopAt == 0 && r.rig.window.Ops("AMadd").back().text == "Starter version")
                stopAt = r.rig.clock.NowMs() + 10000;
            if (stopAt != 0 && r.rig.clock.NowMs() >= stopAt) r.ctx().asked.stop = true;
        };

        EXPECT_EQ(r.RunToIdentification(Launch::Unattended), StageOutcome::NoConnection);
        EXPECT_EQ(r.ctx().exitCode, exitcode::kNoConnection);
        EXPECT_EQ(CountStatus(r, "NO RS connection"), 0);
        ASSERT_NE(stopAt, 0u);
        // The command under way ends at the stop; the loop does not go on.
        EXPECT_LT(r.rig.clock.NowMs() - stopAt, 30000u);
    }
}

}  // namespace
}  // namespace velmor
