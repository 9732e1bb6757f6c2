#include <gtest/gtest.h>

#include "components/RSPort.h"
#include "protocol/FakeSerial.h"

namespace velmor {
namespace {

using test::ByteVec;
using test::FakeSerial;

struct PortRig {
    PortRig() { serial.clock = &rig.clock; }
    FakeSerial serial;
    test::TestRig rig{EditionFr(), &serial};
    TAMRSPort& rs = rig.ctx.rs;
};

TEST(RSPort, PortListOrder) {
    struct Case {
        std::vector<std::string> in, out;
    } cases[] = {
        {{"COM10", "COM2", "COM1"}, {"COM1", "COM2", "COM10"}},
        {{"COM3", "COM03", "COM1"}, {"COM1", "COM3", "COM03"}},  // equal numbers keep their order
        {{"com2", "COM1"}, {"COM1", "com2"}},                      // "COM" is case-sensitive
        {{"COMX", "COM9", "COM10"}, {"COM9", "COM10", "COMX"}},     // a name without a number compares as a string
        {{"ttyUSB0", "COM9", "COM"}, {"COM", "COM9", "ttyUSB0"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        auto names = c.in;
        TAMRSPort::SortPortNames(names);
        EXPECT_EQ(names, c.out);
    }
}

TEST(RSPort, BuildPortListKeepsTheFirst255) {
    PortRig r;
    r.serial.ports.clear();
    for (int i = 300; i >= 1; --i) r.serial.ports.push_back("COM" + std::to_string(i));
    r.rs.BuildPortList();
    ASSERT_EQ(r.rs.portNames.size(), 255u);
    EXPECT_EQ(r.rs.portNames.front(), "COM1");
    EXPECT_EQ(r.rs.portNames.back(), "COM255");
    EXPECT_TRUE(r.rs.PortExists("COM300"));
    EXPECT_FALSE(r.rs.PortExists("com3"));

    r.serial.ports.clear();
    r.rs.BuildPortList();
    EXPECT_TRUE(r.rs.portNames.empty());
}

TEST(RSPort, RSinitOpensOnceThenOnlyDrains) {
    PortRig r;
    r.rs.selectedPort = "COM3";
    ASSERT_TRUE(r.rs.RSinit(12, 'N'));
    EXPECT_EQ(r.serial.opens, 1);
    EXPECT_EQ(r.serial.baud, 9600u);
    EXPECT_EQ(r.serial.parity, 'N');
    EXPECT_TRUE(r.serial.dtr);
    EXPECT_TRUE(r.serial.rts);
    EXPECT_EQ(r.rs.openPortName(), "COM3");
    EXPECT_EQ(r.rs.openDivisor(), 12);

    r.serial.rx = {1, 2, 3};
    r.serial.dtr = false;
    r.rs.RSadd(static_cast<std::uint8_t>(0x55));
    EXPECT_TRUE(r.rs.RSinit(12, 'N'));
    EXPECT_EQ(r.serial.opens, 1);
    EXPECT_TRUE(r.serial.rx.empty());
    EXPECT_FALSE(r.serial.dtr);  // the lines are not touched on reuse
    EXPECT_EQ(r.rs.outputCount(), 0);
    r.rs.RSflush();
    EXPECT_TRUE(r.serial.writes.empty());

    // Another divisor reopens.
    EXPECT_TRUE(r.rs.RSinit(1, 'N'));
    EXPECT_EQ(r.serial.opens, 2);
    EXPECT_EQ(r.serial.baud, 115200u);

    // No selected port: false, the port stays as it was, output is dropped.
    r.rs.RSadd(static_cast<std::uint8_t>(1));
    r.rs.selectedPort.clear();
    EXPECT_FALSE(r.rs.RSinit(1, 'N'));
    EXPECT_TRUE(r.serial.open);
    EXPECT_EQ(r.rs.outputCount(), 0);

    // A port that does not open.
    r.rs.selectedPort = "COM7";
    r.serial.busy = {"COM7"};
    EXPECT_FALSE(r.rs.RSinit(12, 'N'));
    EXPECT_FALSE(r.rs.IsOpen());
    EXPECT_EQ(r.rs.openPortName(), "");
}

TEST(RSPort, RSopenParityAndLines) {
    PortRig r;
    EXPECT_TRUE(r.rs.RSopen("COM3", 2, 'e'));
    EXPECT_EQ(r.serial.baud, 57600u);
    EXPECT_EQ(r.serial.parity, 'E');
    EXPECT_FALSE(r.serial.dtr);
    EXPECT_FALSE(r.serial.rts);
    EXPECT_EQ(r.rs.openPortName(), "");  // the probe's open is not remembered
    EXPECT_TRUE(r.rs.RSopen("COM3", 1, 'x'));
    EXPECT_EQ(r.serial.parity, 'N');
    EXPECT_FALSE(r.rs.RSopen("COM3", 0, 'N'));  // no divisor, no port

    r.rs.RSopen("COM3", 1, 'N');
    r.serial.cts = true;
    EXPECT_TRUE(r.rs.RSgetCTS());
    r.rs.RSsetDTR();
    r.rs.RSsetRTS();
    EXPECT_TRUE(r.serial.dtr && r.serial.rts);
    r.rs.RSclrDTR();
    r.rs.RSclrRTS();
    EXPECT_FALSE(r.serial.dtr || r.serial.rts);
    r.rs.RSdone();
    EXPECT_FALSE(r.rs.RSgetCTS());
    r.rs.RSsetDTR();
    EXPECT_FALSE(r.serial.dtr);
}

TEST(RSPort, OutputBufferFlushesWhenFull) {
    PortRig r;
    r.rs.selectedPort = "COM3";
    r.rs.RSinit(1, 'N');
    for (int i = 0; i < 1025; ++i) r.rs.RSadd(static_cast<std::uint8_t>(i));
    ASSERT_EQ(r.serial.writes.size(), 1u);
    EXPECT_EQ(r.serial.writes[0].size(), 1024u);
    EXPECT_EQ(r.serial.writes[0][1023], 0xFF);
    EXPECT_EQ(r.rs.outputCount(), 1);
    r.rs.RSflush();
    ASSERT_EQ(r.serial.writes.size(), 2u);
    EXPECT_EQ(r.serial.writes[1], (ByteVec{0x00}));
    r.rs.RSflush();  // nothing queued: nothing written
    EXPECT_EQ(r.serial.writes.size(), 2u);

    r.rs.RSwrite("AB");
    EXPECT_EQ(r.serial.writes.back(), (ByteVec{'A', 'B'}));

    // Closed: bytes are lost, reads and flushes do nothing.
    r.rs.RSdone();
    r.rs.RSadd("lost");
    EXPECT_EQ(r.rs.outputCount(), 0);
    std::uint8_t b = 0;
    EXPECT_FALSE(r.rs.RSread(b));
    EXPECT_EQ(r.serial.writes.size(), 3u);
}

TEST(RSPort, ReadIsNonBlocking) {
    PortRig r;
    r.rs.selectedPort = "COM3";
    r.rs.RSinit(1, 'N');
    std::uint8_t b = 0;
    const auto t0 = r.rig.clock.NowMs();
    EXPECT_FALSE(r.rs.RSread(b));
    r.serial.rx = {0x42};
    EXPECT_TRUE(r.rs.RSread(b));
    EXPECT_EQ(b, 0x42);
    EXPECT_EQ(r.rig.clock.NowMs(), t0);
}

TEST(RSPort, RSclearSleepsAndDiscards) {
    PortRig r;
    r.rs.selectedPort = "COM3";
    r.rs.RSinit(1, 'N');
    r.serial.rx = {1, 2, 3};
    const auto t0 = r.rig.clock.NowMs();
    r.rig.window.pumps = 0;
    r.rs.RSclear(100);
    EXPECT_TRUE(r.serial.rx.empty());
    EXPECT_GE(r.rig.clock.NowMs() - t0, 100u);
    EXPECT_LE(r.rig.clock.NowMs() - t0, 110u);
    EXPECT_EQ(r.serial.waitedMs, 100u);  // slept in the port's wait, never spun
    EXPECT_GE(r.rig.window.pumps, 10);

    // Across the 16-bit wrap of the tick count.
    r.rig.clock.Advance(65536 - (r.rig.clock.NowMs() & 0xFFFF) - 30);
    const auto t1 = r.rig.clock.NowMs();
    r.rs.RSclear(100);
    EXPECT_GE(r.rig.clock.NowMs() - t1, 100u);
    EXPECT_LE(r.rig.clock.NowMs() - t1, 110u);

    // Closed port: still a sleeping wait.
    r.rs.RSdone();
    const auto t2 = r.rig.clock.NowMs();
    r.rs.RSclear(50);
    EXPECT_GE(r.rig.clock.NowMs() - t2, 50u);
}

TEST(RSPort, ProbeLeavesThePortClosed) {
    PortRig r;
    r.rs.selectedPort = "COM3";
    r.rs.RSinit(12, 'N');
    r.rig.window.pumps = 0;
    const auto t0 = r.rig.clock.NowMs();
    EXPECT_TRUE(r.rs.ProbePort("COM3"));
    EXPECT_FALSE(r.serial.open);
    EXPECT_EQ(r.serial.baud, 115200u);
    EXPECT_EQ(r.rig.window.pumps, 8);
    EXPECT_EQ(r.rig.clock.NowMs() - t0, 48u);
    EXPECT_EQ(r.rs.openPortName(), "");

    r.serial.busy = {"COM4"};
    EXPECT_FALSE(r.rs.ProbePort("COM4"));
    EXPECT_FALSE(r.serial.open);
}

}  // namespace
}  // namespace velmor
