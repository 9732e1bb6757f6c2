// The link from the core down to the wire: QtSerialPort on the emulator's
// pseudo-terminal, found through the port alias folder, driven by the frame
// exchange, the handshake and the panel commands with the real clock.
#include <gtest/gtest.h>

#include <QtGlobal>
#include <filesystem>

#include "e2e/E2eRig.h"
#include "editions/Edition.h"
#include "session/LinkSpeed.h"
#include "platform/qt/QtClock.h"
#include "platform/qt/QtSerialPort.h"
#include "protocol/Commands.h"
#include "protocol/PanelLink.h"
#include "session/Context.h"

namespace velmor::test {
namespace {

// The rig's alias folder and panel; the core in this process is the host.
class LinkEndToEnd : public E2eRig {
protected:
    void SetUp() override {
        E2eRig::SetUp();
        if (IsSkipped()) return;
        qputenv("VELMOR_PORTS", QByteArray::fromStdString(Ports()));
    }
    void TearDown() override {
        qunsetenv("VELMOR_PORTS");
        E2eRig::TearDown();
    }

    bool StartSim(const QStringList& extra = {}) { return StartPanel(proc, 1, extra); }

    SimProcess proc;
    QtPumpWindow window;
    QtClock clock;
    QtSerialPort serial;
    NullTcp tcp;
};

TEST_F(LinkEndToEnd, HandshakeRaisesTheSpeedThenReadsChecksAndRestarts) {
    ASSERT_TRUE(StartSim({QStringLiteral("--exit-after-restart")})) << proc.Output().toStdString();
    ASSERT_TRUE(std::filesystem::is_symlink(Port(1)));

    Context ctx(window, clock, serial, tcp, EditionFr());
    ctx.rs.selectedPort = "COM1";  // as the command line presets it
    ctx.link.fastLinkAllowed = true;
    ctx.link.speed = 0;
    ASSERT_TRUE(OpenLink(ctx));
    EXPECT_EQ(window.statusPanel[1], " COM1 9600 bps");

    int hs = 1;
    for (int i = 0; i < 9 && hs != 0; ++i) hs = static_cast<int>(ctx.link.Handshake());
    ASSERT_EQ(hs, 0);
    EXPECT_EQ(ctx.link.speed, 2);  // the panel took the speed change to 115200
    EXPECT_EQ(window.statusPanel[1], " COM1 115200 bps");

    // Everything below runs at 115200 bit/s; the emulator answers only when
    // the host's terminal speed equals its own.
    Page first{}, second{};
    ASSERT_TRUE(PageRead(ctx.link, 0x70000, first));      // 256-byte answers
    ASSERT_TRUE(PageRead(ctx.link, 0x70100, second));
    for (std::uint32_t off : {0u, 1u, 0x55u, 0xFFu}) {
        std::uint8_t b = 0;
        ASSERT_TRUE(ByteRead(ctx.link, 0x70000 + off, b)) << off;
        EXPECT_EQ(b, first[off]) << off;
    }
    auto panelValues = ComputeBlockCheck(nullptr, 0);  // the check values type
    ASSERT_TRUE(BlockCheck(ctx.link, 0x70000, panelValues));
    std::vector<std::uint8_t> block(first.begin(), first.end());
    block.insert(block.end(), second.begin(), second.end());
    EXPECT_EQ(panelValues, ComputeBlockCheck(block.data(), block.size()));

    EXPECT_TRUE(Restart(ctx.link));
    ctx.rs.RSdone();
    EXPECT_FALSE(serial.IsOpen());

    // The emulator ends by itself after the restart and reports it.
    ASSERT_TRUE(proc.WaitExit(15000)) << proc.Output().toStdString();
    const auto report = Report(1);
    ASSERT_TRUE(report.is_object()) << proc.Output().toStdString();
    EXPECT_EQ(report["restarts"], 1);
    EXPECT_EQ(report["panel"]["mode"], "program");  // the panel's program runs
    EXPECT_EQ(report["bad_frames"], 0);            // every frame arrived intact
    const auto& req = report["requests"];
    for (const char* op : {"0x0D", "0x14", "0x62", "0x64", "0x67"})
        EXPECT_TRUE(req.contains(op)) << op << " " << req.dump();
    EXPECT_EQ(req.value("0x14", 0), 1);  // one speed change
    EXPECT_EQ(req.value("0x62", 0), 6);  // two page reads, four byte reads
    EXPECT_EQ(req.value("0x64", 0), 1);
    EXPECT_GT(report["bytes"]["to_host"].get<int>(), 2 * 256);
}

TEST_F(LinkEndToEnd, APanelThatDoesNotAnswerLeavesTheHandshakeCyclingSpeeds) {
    // A panel that has lost its power: the line is there, nothing answers.
    ASSERT_TRUE(StartSim({QStringLiteral("--silent-after"), QStringLiteral("0")}))
        << proc.Output().toStdString();
    Context ctx(window, clock, serial, tcp, EditionFr());
    ctx.rs.selectedPort = "COM1";
    ctx.link.fastLinkAllowed = true;
    ASSERT_TRUE(OpenLink(ctx));
    EXPECT_EQ(static_cast<int>(ctx.link.Handshake()), 1);
    EXPECT_EQ(ctx.link.speed, 1);
    EXPECT_EQ(static_cast<int>(ctx.link.Handshake()), 1);
    EXPECT_EQ(ctx.link.speed, 2);
    EXPECT_EQ(static_cast<int>(ctx.link.Handshake()), 1);
    EXPECT_EQ(ctx.link.speed, 0);
    EXPECT_EQ(window.statusPanel[1], " COM1 9600 bps");
    ctx.rs.RSdone();
}

}  // namespace
}  // namespace velmor::test
