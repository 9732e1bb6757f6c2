#include <gtest/gtest.h>

#include <memory>

#include "Panel.h"
#include "VirtualLink.h"
#include "components/RSPort.h"
#include "protocol/Commands.h"
#include "protocol/FakeSerial.h"
#include "protocol/Patterns.h"
#include "support/ForwardingPort.h"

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

// Names of the form COM plus a number are ordered by the number, so COM2 comes before COM10, where
// a plain string compare would put COM10 first. As soon as one of the two names does not fit that
// form, both are compared as strings.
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
    // The ports are supplied in descending order to show that sorting comes before the cut to 255.
    // Cutting first would keep COM300 down to COM46 and lose COM1.
    for (int i = 300; i >= 1; --i) r.serial.ports.push_back("COM" + std::to_string(i));
    r.rs.BuildPortList();
    ASSERT_EQ(r.rs.portNames.size(), 255u);
    EXPECT_EQ(r.rs.portNames.front(), "COM1");
    EXPECT_EQ(r.rs.portNames.back(), "COM255");
    // PortExists is not bound to the capped list: COM300 was cut from portNames and is still
    // found. The match is case-sensitive.
    EXPECT_TRUE(r.rs.PortExists("COM300"));
    EXPECT_FALSE(r.rs.PortExists("com3"));

    r.serial.ports.clear();
    r.rs.BuildPortList();
    EXPECT_TRUE(r.rs.portNames.empty());
}

TEST(RSPort, RSinitOpensOnceThenOnlyDrains) {
    PortRig r;
    r.rs.selectedPort = "COM3";
    // The second argument is a divisor of 115200: 12 gives 9600, 2 gives 57600 and 1 gives 115200.
    ASSERT_TRUE(r.rs.RSinit(12, 'N'));
    EXPECT_EQ(r.serial.opens, 1);
    EXPECT_EQ(r.serial.baud, 9600u);
    EXPECT_EQ(r.serial.parity, 'N');
    EXPECT_TRUE(r.serial.dtr);
    EXPECT_TRUE(r.serial.rts);
    EXPECT_EQ(r.rs.openPortName(), "COM3");
    EXPECT_EQ(r.rs.openDivisor(), 12);

    r.serial.rx = {1, 2, 3};
    // DTR is lowered behind the component's back. If the second RSinit reopened the port or set
    // the lines again, DTR would be high afterwards.
    r.serial.dtr = false;
    r.rs.RSadd(static_cast<std::uint8_t>(0x55));
    EXPECT_TRUE(r.rs.RSinit(12, 'N'));
    EXPECT_EQ(r.serial.opens, 1);
    EXPECT_TRUE(r.serial.rx.empty());
    EXPECT_FALSE(r.serial.dtr);  // the lines are not touched on reuse
    EXPECT_EQ(r.rs.outputCount(), 0);
    // The byte queued before RSinit was dropped and not sent, so this flush has nothing to write.
    // Otherwise a stale byte would go out ahead of the next frame.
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

// RSopen takes a port name instead of selectedPort and leaves DTR and RTS low, where RSinit raises
// them. Parity letters are accepted in lower case, and an unknown letter such as 'x' falls back to
// no parity.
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
    // The fake's CTS is still set, so the false comes from the port being closed. Setting a line
    // on a closed port likewise has no effect.
    EXPECT_FALSE(r.rs.RSgetCTS());
    r.rs.RSsetDTR();
    EXPECT_FALSE(r.serial.dtr);
}

TEST(RSPort, OutputBufferFlushesWhenFull) {
    PortRig r;
    r.rs.selectedPort = "COM3";
    r.rs.RSinit(1, 'N');
    // One byte more than the buffer holds. The first 1024 go out by themselves, the last of them
    // being 1023 & 0xFF = 0xFF, and the byte for 1024, which is 0x00, stays queued until RSflush.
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

    // RSwrite sends its text at once, with no RSflush needed. This is the third write, the count
    // that must still stand after the port is closed.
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
    // The clock moves only when something sleeps, so an unchanged time proves that RSread waits
    // neither on an empty port nor when a byte is there.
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
    // With no device to wait on, the time must still pass, because callers use RSclear as a pause
    // as well.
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
    // The probe keeps why the port did not open, for the port dialog.
    EXPECT_EQ(r.rs.lastOpenError().kind, OpenFailure::InUse);
    EXPECT_EQ(r.rs.LastOpenErrorText(), "COM4 does not open: it is in use by another program");
    EXPECT_TRUE(r.rs.ProbePort("COM3"));
    EXPECT_EQ(r.rs.lastOpenError().kind, OpenFailure::None) << "an open that worked leaves no reason";
}

// Every byte the component takes is counted, whatever it was: the
// connection tells a silent line from one where bytes came back.
TEST(RSPort, BytesReadAreCounted) {
    PortRig r;
    r.rs.selectedPort = "COM3";
    ASSERT_TRUE(r.rs.RSinit(12, 'N'));
    EXPECT_EQ(r.rs.bytesRead(), 0u);
    r.serial.rx = {1, 2, 3};
    std::uint8_t b = 0;
    EXPECT_TRUE(r.rs.RSread(b));
    EXPECT_EQ(r.rs.bytesRead(), 1u);
    EXPECT_TRUE(r.rs.RSinit(12, 'N'));  // same settings: the rest is drained through RSread
    EXPECT_EQ(r.rs.bytesRead(), 3u);
    EXPECT_FALSE(r.rs.RSread(b));
    EXPECT_EQ(r.rs.bytesRead(), 3u);
}

// ------------------------------------------- writing and waiting on the link

namespace velmor {
namespace {

// A port in front of the virtual link that records every write with the
// number of window pumps seen when it came, and can fail one of them.
class RecordingPort : public test::ForwardingPort {
public:
    RecordingPort(SerialPort& inner, const test::RecordingWindow& window) : ForwardingPort(inner), window_(window) {}
    // The piece size is that of the link behind this port, so frames are cut here just as they
    // would be without the recorder.
    std::size_t WritePiece() const override { return inner_.WritePiece(); }
    bool Write(const std::uint8_t* data, std::size_t count) override {
        // The piece is recorded before the failure is decided, so a failed write is counted in
        // `writes` although its bytes never reach the inner port.
        writes.push_back({ByteVec(data, data + count), window_.pumps});
        if (static_cast<int>(writes.size()) == failAt) return false;
        return inner_.Write(data, count);
    }
    struct Piece {
        ByteVec bytes;
        int pumpsBefore;
    };
    std::vector<Piece> writes;
    int failAt = 0;  // 1-based number of the write that fails; 0: none

private:
    const test::RecordingWindow& window_;
};

// Builds the chain panel, link, recorder, port component, in which each part is given the one
// before it. The members are declared in the same order, so they are destroyed from the outside in
// and none outlives what it refers to. The port is left open at 9600.
struct LinkPortRig {
    explicit LinkPortRig(bool lineTiming = true) {
        panelsim::PanelConfig cfg;
        cfg.type = 7;
        cfg.starter.version = 0x52;
        cfg.starter.language = 0x0F;
        panel = std::make_unique<panelsim::Panel>(cfg);
        panelsim::LinkConfig lc;
        lc.lineTiming = lineTiming;
        link = std::make_unique<panelsim::VirtualSerialLink>(*panel, clock, "COM1", lc);
        port = std::make_unique<RecordingPort>(*link, window);
        rs = std::make_unique<TAMRSPort>(*port, clock, window);
        rs->selectedPort = "COM1";
        rs->RSinit(12, 'N');
    }
    test::VirtualClock clock;
    test::RecordingWindow window;
    std::unique_ptr<panelsim::Panel> panel;
    std::unique_ptr<panelsim::VirtualSerialLink> link;
    std::unique_ptr<RecordingPort> port;
    std::unique_ptr<TAMRSPort> rs;
};

TEST(RSPortOnTheLink, AFrameGoesOutInPiecesWithTheWindowPumpedBetween) {
    struct Row {
        const char* name;
        std::size_t length;
        int failAt;        // 0: no piece fails
        std::size_t pieces;  // Write calls made
    };
    // Pieces are 32 bytes long. A frame of 266 makes eight full pieces and one of 10, so nine
    // writes; when the fourth fails, sending stops there and only 3 * 32 = 96 bytes have reached
    // the line.
    const std::vector<Row> rows = {
        {"one byte", 1, 0, 1},
        {"exactly one piece", 32, 0, 1},
        {"one byte more", 33, 0, 2},
        {"a stuffed page frame", 266, 0, 9},
        {"the whole output buffer", 1024, 0, 32},
        {"the first piece fails", 266, 1, 1},
        {"a middle piece fails", 266, 4, 4},
        {"the last piece fails", 266, 9, 9},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LinkPortRig r;
        r.port->failAt = row.failAt;
        ByteVec frame;
        // Neighbouring bytes differ and the pattern repeats only after 256 bytes, so a lost,
        // doubled or swapped piece shows up in the comparison below.
        for (std::size_t i = 0; i < row.length; ++i) frame.push_back(static_cast<std::uint8_t>(i * 7 + 1));
        for (std::uint8_t b : frame) r.rs->RSadd(b);
        // Taken after queuing: even 1024 bytes only fill the buffer without sending it, so the
        // first write must still see this number of pumps.
        const int pumps0 = r.window.pumps;
        EXPECT_EQ(r.rs->RSflush(), row.failAt == 0);
        EXPECT_EQ(r.rs->outputCount(), 0) << "a frame is never left queued";
        ASSERT_EQ(r.port->writes.size(), row.pieces);
        ByteVec sent;
        for (std::size_t i = 0; i < r.port->writes.size(); ++i) {
            const auto& w = r.port->writes[i];
            EXPECT_GE(w.bytes.size(), 1u);
            EXPECT_LE(w.bytes.size(), SerialPort::kWritePiece);
            // No pump before the first piece, at least one before every other.
            if (i == 0) EXPECT_EQ(w.pumpsBefore, pumps0);
            else EXPECT_GT(w.pumpsBefore, r.port->writes[i - 1].pumpsBefore);
            if (static_cast<int>(i + 1) != row.failAt) sent.insert(sent.end(), w.bytes.begin(), w.bytes.end());
        }
        // What reached the line: the whole frame in order, or the pieces
        // before the failed one and nothing after it.
        const std::size_t expected = row.failAt == 0 ? row.length : (row.failAt - 1) * SerialPort::kWritePiece;
        EXPECT_EQ(r.link->Written(), ByteVec(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(expected)));
        EXPECT_EQ(sent, r.link->Written());
    }
}

TEST(RSPortOnTheLink, APageWriteInPiecesReachesThePanelWhole) {
    LinkPortRig r;
    bool stop = false;
    PanelLink link(*r.rs, r.clock, stop);
    link.pump = [&r] { r.window.pump(); };
    // A fixed random source makes the exchange the same on each run.
    link.random = [](std::uint32_t) { return 0u; };
    ASSERT_EQ(link.Handshake(), HandshakeResult::Connected);
    const auto id = Identify(link);
    ASSERT_TRUE(id.has_value());
    // The starter version read by Identify and a tag are put into the link before TagSet, and the
    // page commands follow only then.
    link.starter.version = id->starterVersion;
    link.starter.tag = {0x12, 0xFF, 0x00, 0x34};
    TagSet(link);
    // Forgets the writes of the set-up exchange, so that the count below covers the page write
    // alone.
    r.port->writes.clear();
    Page page;
    // The page runs from 0xFF down to 0x00 and so holds each byte value once, including those that
    // framing has to stuff.
    for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(0xFF - i);
    EXPECT_EQ(PageWrite(link, 0x12000, page), Outcome::Done);
    ASSERT_GE(r.port->writes.size(), 9u);  // 256 data bytes, stuffed, in pieces
    for (const auto& w : r.port->writes) EXPECT_LE(w.bytes.size(), SerialPort::kWritePiece);
    Page back{};
    // Reading the page back shows what the panel stored, which a good result from PageWrite alone
    // would not.
    EXPECT_TRUE(PageRead(link, 0x12000, back));
    EXPECT_EQ(back, page);
    EXPECT_EQ(link.faults, 0u);
}

TEST(RSPortOnTheLink, AWaitPumpsEveryTenMillisecondsAndEndsWithTheFirstByte) {
    struct Row {
        const char* name;
        std::uint32_t ms;
        bool request;  // a handshake is sent first: its answer comes
        bool byte;     // a byte waits at the end
    };
    const std::vector<Row> rows = {
        {"no time", 0, false, false},
        {"less than a slice", 7, false, false},
        {"one slice", 10, false, false},
        {"slices and a rest", 25, false, false},
        {"a long silence", 1000, false, false},
        {"an answer on its way", 1000, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LinkPortRig r;
        bool stop = false;
        PanelLink link(*r.rs, r.clock, stop);
        if (row.request) link.SendFrame(Request(0x0D).PutPattern(patterns::kHandshake));
        std::vector<std::uint32_t> at;
        r.window.onPump = [&] { at.push_back(r.clock.NowMs()); };
        const std::uint32_t t0 = r.clock.NowMs();
        EXPECT_EQ(r.rs->WaitReadable(row.ms), row.byte);
        const std::uint32_t t1 = r.clock.NowMs();
        std::uint8_t b = 0;
        EXPECT_EQ(r.rs->RSread(b), row.byte);
        if (row.byte) {
            EXPECT_LT(t1 - t0, 100u) << "returns when the byte comes, not at the deadline";
        } else {
            EXPECT_EQ(t1 - t0, row.ms) << "sleeps the whole time";
        }
        at.insert(at.begin(), t0);
        at.push_back(t1);
        for (std::size_t i = 1; i < at.size(); ++i) EXPECT_LE(at[i] - at[i - 1], SerialPort::kWaitSlice) << i;
    }
}

}  // namespace
}  // namespace velmor

// A device whose waits serve the window's events (as the Qt device does in
// the thread of the event loop): the port component waits on it once, and the
// receive loop in rounds of 40 ms that never run past the answer's budget.
class ServingPort : public test::ForwardingPort {
public:
    using ForwardingPort::ForwardingPort;
    bool WaitServesWindowEvents() const override { return true; }
    bool WaitForBytes(std::size_t count, std::uint32_t ms) override {
        // Keeps the time asked for, not the time spent, so the test can see how the caller divides
        // its budget.
        waits.push_back(ms);
        return inner_.WaitForBytes(count, ms);
    }
    std::vector<std::uint32_t> waits;
};

TEST(RSPortOnTheLink, ADeviceThatServesTheWindowIsWaitedOnInRoundsWithinTheBudget) {
    struct Row {
        const char* name;
        std::uint32_t budget;  // 0: a plain wait of 1000 ms, no frame
        bool answer;           // a handshake goes out first: its answer comes
        std::vector<std::uint32_t> waits;
    };
    const std::vector<Row> rows = {
        {"a plain wait is one wait of its whole time", 0, false, {1000}},
        {"no answer: rounds up to the budget", 100, false, {40, 40, 20}},
        {"no answer within 700 ms", 700, false, std::vector<std::uint32_t>(17, 40)},
        {"an answer ends the rounds", 700, true, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::VirtualClock clock;
        test::RecordingWindow window;
        panelsim::PanelConfig cfg;
        cfg.type = 7;
        cfg.starter.version = 0x52;
        cfg.starter.language = 0x0F;
        panelsim::Panel panel(cfg);
        panelsim::VirtualSerialLink line(panel, clock, "COM1", panelsim::LinkConfig{});
        ServingPort port(line);
        TAMRSPort rs(port, clock, window);
        rs.selectedPort = "COM1";
        ASSERT_TRUE(rs.RSinit(12, 'N'));
        EXPECT_EQ(rs.WaitRound(), SerialPort::kServedWaitRound);
        bool stop = false;
        PanelLink link(rs, clock, stop);
        const std::uint32_t t0 = clock.NowMs();
        if (row.budget == 0) {
            EXPECT_FALSE(rs.WaitReadable(1000));
            EXPECT_EQ(window.pumps, 0) << "the device's wait runs the window's events";
        } else {
            if (row.answer) link.SendFrame(Request(0x0D).PutPattern(patterns::kHandshake));
            EXPECT_EQ(link.ReceiveFrame(row.budget, false), row.answer);
        }
        const std::uint32_t took = clock.NowMs() - t0;
        if (row.answer) {
            EXPECT_LT(took, 100u);
            for (std::uint32_t ms : port.waits) EXPECT_LE(ms, SerialPort::kServedWaitRound);
        } else {
            std::vector<std::uint32_t> expected = row.waits;
            if (row.budget == 700) expected.push_back(20);  // 17 rounds of 40, then the last 20
            EXPECT_EQ(port.waits, expected);
            EXPECT_EQ(took, row.budget == 0 ? 1000u : row.budget) << "the time-out keeps its time";
        }
    }
}

}  // namespace
}  // namespace velmor
