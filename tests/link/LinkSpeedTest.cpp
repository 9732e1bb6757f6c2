#include <gtest/gtest.h>

#include "session/LinkSpeed.h"
#include "protocol/FakeSerial.h"

namespace velmor {
namespace {

// The serial port is declared before the TestRig that takes its address, and gets its clock in the
// constructor body, once both exist. ctx refers into rig, so a copied Rig would still work on the
// context of the first.
struct Rig {
    Rig() { serial.clock = &rig.clock; }
    test::FakeSerial serial;
    test::TestRig rig{EditionFr(), &serial};
    Context& ctx = rig.ctx;
};

TEST(LinkSpeed, ApplyEachState) {
    struct Case {
        std::uint16_t state;
        std::uint32_t baud;
        const char* text;
    } cases[] = {{0, 9600, " COM3 9600 bps"}, {1, 57600, " COM3 57600 bps"}, {2, 115200, " COM3 115200 bps"}};
    for (const auto& c : cases) {
        Rig r;
        r.ctx.rs.selectedPort = "COM3";
        r.ctx.link.speed = c.state;
        EXPECT_TRUE(ApplyLinkSpeed(r.ctx));
        EXPECT_EQ(r.serial.baud, c.baud);
        EXPECT_EQ(r.serial.parity, 'N');
        EXPECT_EQ(r.rig.window.statusPanel[1], c.text);
        EXPECT_EQ(r.ctx.exitCode, 0);
    }
}

// A port that does not open at a speed is marked lost for the session; the
// outcome table turns that into exit code 2 for a session or command that
// ends without a code of its own, and leaves a code that says more.
TEST(LinkSpeed, FailuresMarkThePortLost) {
    Rig r;
    r.ctx.rs.selectedPort = "COM9";
    r.serial.busy = {"COM9"};
    r.ctx.link.speed = 1;
    EXPECT_FALSE(ApplyLinkSpeed(r.ctx));
    EXPECT_TRUE(r.ctx.link.portLost);
    // A port that never opened names no speed; the record and the status
    // list get its reason.
    EXPECT_EQ(r.rig.window.statusPanel[1], " COM9");
    EXPECT_EQ(r.ctx.record.notes.portError, "COM9 does not open: it is in use by another program");
    EXPECT_EQ(WithPortLost(r.ctx.link, StageOutcome::Ended), StageOutcome::PortFailed);
    EXPECT_EQ(WithPortLost(r.ctx.link, StageOutcome::NoConnection), StageOutcome::NoConnection);
    EXPECT_EQ(WithPortLost(r.ctx.link, StageOutcome::Written), StageOutcome::Written);
    EXPECT_FALSE(OpenLink(r.ctx));
    EXPECT_EQ(r.ctx.exitCode, exitcode::kPortFailed);

    Rig bad;
    bad.ctx.rs.selectedPort = "COM3";
    bad.ctx.link.speed = 3;
    EXPECT_FALSE(ApplyLinkSpeed(bad.ctx));
    EXPECT_TRUE(bad.ctx.link.portLost);
    EXPECT_EQ(bad.rig.window.statusPanel[1], "");
    EXPECT_EQ(bad.serial.opens, 0);

    Rig fine;
    fine.ctx.rs.selectedPort = "COM3";
    EXPECT_TRUE(ApplyLinkSpeed(fine.ctx));
    EXPECT_EQ(WithPortLost(fine.ctx.link, StageOutcome::Ended), StageOutcome::Ended);
}

TEST(LinkSpeed, StepCyclesThroughTheSpeeds) {
    Rig r;
    r.ctx.rs.selectedPort = "COM3";
    std::vector<std::uint32_t> bauds;
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(StepLinkSpeed(r.ctx));
        bauds.push_back(r.serial.baud);
    }
    // The state advances before it is applied: starting from 0, the four steps go 1, 2, 0, 1, so
    // 9600 comes third and not first.
    EXPECT_EQ(bauds, (std::vector<std::uint32_t>{57600, 115200, 9600, 57600}));
    EXPECT_EQ(r.ctx.link.speed, 1);
    r.ctx.link.speed = 7;  // out of range steps back to 9600
    EXPECT_TRUE(StepLinkSpeed(r.ctx));
    EXPECT_EQ(r.ctx.link.speed, 0);
}

TEST(LinkSpeed, OpenLinkWithASelectedPortKeepsTheSpeed) {
    Rig r;
    r.ctx.rs.selectedPort = "COM3";
    r.ctx.link.speed = 2;
    EXPECT_TRUE(OpenLink(r.ctx));
    EXPECT_TRUE(r.rig.window.Ops("PortDialog").empty());
    EXPECT_EQ(r.serial.baud, 115200u);
}

// A port dialog that hands back `chosen`, as the user's clicks would.
struct DialogWindow : test::RecordingWindow {
    std::string chosen;
    PortDialogResult result;
    PortDialogResult PortDialog() override {
        RecordingWindow::PortDialog();
        PortDialogResult r = result;
        // The port is filled in only for a confirmed dialog; a cancelled one returns the empty
        // port of the prepared result, whatever `chosen` holds.
        if (r.ok) r.port = chosen;
        return r;
    }
};

TEST(LinkSpeed, OpenLinkThroughTheDialog) {
    struct Case {
        PortDialogResult result;
        std::string chosen;
        bool ok;
    } cases[] = {
        {{true, true, ""}, "COM3", true},
        {{true, false, ""}, "COM3", true},
        {{false, true, ""}, "COM3", false},  // cancelled: the choice is forgotten
        {{true, true, ""}, "", false},
    };
    for (const auto& c : cases) {
        DialogWindow window;
        test::VirtualClock clock;
        test::FakeSerial serial;
        serial.clock = &clock;
        test::NullTcp tcp;
        Context ctx(window, clock, serial, tcp, EditionFr());
        window.chosen = c.chosen;
        window.result = c.result;
        ctx.link.speed = 2;
        // Starts as the opposite of the dialog's answer, and the speed starts at 2 and not 0, so
        // the checks below pass only if OpenLink really sets both.
        ctx.link.fastLinkAllowed = !c.result.fastRS;

        EXPECT_EQ(OpenLink(ctx), c.ok);
        EXPECT_EQ(window.Ops("PortDialog").size(), 1u);
        if (c.ok) {
            EXPECT_EQ(ctx.link.fastLinkAllowed, c.result.fastRS);
            EXPECT_EQ(ctx.link.speed, 0);
            EXPECT_EQ(serial.baud, 9600u);
            EXPECT_EQ(window.statusPanel[1], " COM3 9600 bps");
        } else {
            EXPECT_EQ(ctx.rs.selectedPort, "");
            EXPECT_EQ(ctx.link.speed, 2);  // nothing changes without a port
            EXPECT_EQ(serial.opens, 0);
            // Leaving the dialog without a port is the user's choice and not a port failure, so no
            // exit code is set.
            EXPECT_EQ(ctx.exitCode, 0);
        }
    }
}

}  // namespace
}  // namespace velmor
