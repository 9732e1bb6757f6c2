#include <gtest/gtest.h>

#include "session/LinkSpeed.h"
#include "protocol/Commands.h"
#include "protocol/FakeSerial.h"
#include "protocol/PanelLink.h"

namespace velmor {
namespace {

using test::AnswerFrame;
using test::ByteVec;
using test::LinkRig;

// A request of the bytes given, the opcode first.
Request RequestOf(const ByteVec& bytes) {
    Request r(bytes.at(0));
    r.Put(std::span(bytes).subspan(1));
    return r;
}

// Both commands fail because nothing answers, but their first frame is recorded all the same.
// Addresses go into the request low byte first: 0x71FFF gives 62 FF 1F 07 01. The first three
// bytes travel in order and the rest reversed, so 01 precedes 07 on the wire.
TEST(Frames, WireExamples) {
    LinkRig r;
    CheckValues v;
    EXPECT_FALSE(BlockCheck(r.ctx.link, 0x60000, v));
    ASSERT_FALSE(r.serial.writes.empty());
    EXPECT_EQ(r.serial.writes[0],
              (ByteVec{0xFF, 0xFF, 0x04, 0x64, 0x00, 0x00, 0x00, 0x02, 0x00, 0x06, 0xFF, 0x00, 0x18, 0xFF}));

    // The failed command may have left repeats; clearing makes index 0 the first frame of the next
    // one.
    r.serial.writes.clear();
    std::uint8_t b = 0;
    EXPECT_FALSE(ByteRead(r.ctx.link, 0x71FFF, b));
    EXPECT_EQ(r.serial.writes[0], (ByteVec{0xFF, 0xFF, 0x02, 0x62, 0xFF, 0x00, 0x1F, 0x01, 0x07, 0x1B, 0xFC, 0xFF}));
}

// The link needs no context and no window: a port, a clock, a pump and a
// stop flag make the whole rig.
TEST(Frames, ALinkOfItsOwnAsksAndReadsTheAnswer) {
    test::FakeSerial serial;
    test::VirtualClock clock;
    serial.clock = &clock;
    bool stop = false;
    NoPump pump;
    TAMRSPort rs{serial, clock, pump};
    PanelLink link{rs, clock, stop};
    rs.selectedPort = "COM3";
    ASSERT_TRUE(link.ApplySpeed());
    EXPECT_EQ(serial.baud, 9600u);

    serial.script = {AnswerFrame(answer::kDone, {0x00, 0x07, 0x52})};
    const auto id = Identify(link);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->type, 0x07);
    EXPECT_EQ(id->starterVersion, 0x52);
    ASSERT_EQ(serial.writes.size(), 1u);
    ASSERT_TRUE(test::DecodeRequest(serial.writes[0]).has_value());
    EXPECT_EQ(test::DecodeRequest(serial.writes[0])->front(), 0x61);

    // The stop flag given is the one every wait reads.
    stop = true;
    std::uint8_t b = 0;
    EXPECT_FALSE(ByteRead(link, 0x71FFF, b));
    EXPECT_EQ(serial.writes.size(), 5u) << "one exchange of four sends, no second round";
}

TEST(Frames, StuffingOfDataAndCheckBytes) {
    struct Case {
        ByteVec request;
        ByteVec wire;
    } cases[] = {
        // 0xFF in the request bytes; S = F4, X = E5.
        {{0x62, 0xFF, 0x00, 0x00, 0x00}, {0xFF, 0xFF, 0x02, 0x62, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xF4, 0xE5, 0xFF}},
        // 0xFF among the descending bytes.
        {{0x10, 0x01, 0x02, 0xFF, 0x03}, {0xFF, 0xFF, 0x02, 0x10, 0x01, 0x02, 0x03, 0xFF, 0x00, 0xA8, 0x97, 0xFF}},
        // X = 0xFF.
        {{0x87, 0x00, 0x00, 0x00}, {0xFF, 0xFF, 0x01, 0x87, 0x00, 0x00, 0x00, 0x1A, 0xFF, 0x00, 0xFF}},
    };
    for (const auto& c : cases) {
        LinkRig r;
        r.ctx.link.SendFrame(RequestOf(c.request));
        ASSERT_EQ(r.serial.writes.size(), 1u);
        EXPECT_EQ(r.serial.writes[0], c.wire);
        EXPECT_EQ(test::DecodeRequest(c.wire), c.request);
    }
}

TEST(Frames, LongestRequestLeavesInOneWriteLastByteFirst) {
    LinkRig r;
    ByteVec req(259);
    req[0] = 0x15;
    req[1] = 0x20;
    req[2] = 0x01;
    for (int i = 3; i < 259; ++i) req[i] = static_cast<std::uint8_t>(i - 3);  // 0x00..0xFF
    r.ctx.link.SendFrame(RequestOf(req));
    ASSERT_EQ(r.serial.writes.size(), 1u);
    const ByteVec& w = r.serial.writes[0];
    EXPECT_EQ(w[2], 0x00);  // L = 256 mod 256
    // Data byte 255 (0xFF, stuffed) travels first, data byte 0 last.
    EXPECT_EQ(w[6], 0xFF);
    EXPECT_EQ(w[7], 0x00);
    EXPECT_EQ(w[8], 0xFE);
    EXPECT_EQ(test::DecodeRequest(w), req);
    EXPECT_EQ(r.ctx.rs.outputCount(), 0);
}

TEST(Frames, ReceiveAnswersOfOneAndOfAllDataBytes) {
    LinkRig r;
    // The byte read example answer.
    r.serial.rx = {0x01, 0x92, 0x5A, 0x7F, 0xB0};
    EXPECT_TRUE(r.ctx.link.ReceiveFrame(1000, false));
    EXPECT_EQ(r.ctx.link.LastAnswer().count, 1);
    EXPECT_EQ(r.ctx.link.LastAnswer().data[0], 0x5A);

    ByteVec data(256);
    for (int i = 0; i < 256; ++i) data[i] = static_cast<std::uint8_t>(255 - i);
    const ByteVec f = AnswerFrame(0x92, data);
    ASSERT_EQ(f[0], 0x00);
    r.serial.rx.assign(f.begin(), f.end());
    EXPECT_TRUE(r.ctx.link.ReceiveFrame(1000, false));
    EXPECT_EQ(r.ctx.link.LastAnswer().data[255], 0x00);
    EXPECT_EQ(r.ctx.link.LastAnswer().data[0], 0xFF);
    EXPECT_TRUE(r.serial.rx.empty());
}

TEST(Frames, ReceiveRejectsDamageAndCountsOnlySilence) {
    LinkRig r;
    // Wrong S, wrong X, short answer.
    for (ByteVec bad : {ByteVec{0x01, 0x92, 0x5A, 0x7E, 0xB0}, ByteVec{0x01, 0x92, 0x5A, 0x7F, 0xB1},
                        ByteVec{0x02, 0x92, 0x5A, 0x7F, 0xB0}}) {
        r.serial.rx.assign(bad.begin(), bad.end());
        const auto t0 = r.rig.clock.NowMs();
        EXPECT_FALSE(r.ctx.link.ReceiveFrame(700, false));
        EXPECT_LE(r.rig.clock.NowMs() - t0, 710u);
        r.serial.rx.clear();
    }
    EXPECT_EQ(r.ctx.link.validAnswers, 0u) << "a damaged answer is no answer";
    const ByteVec good{0x01, 0x92, 0x5A, 0x7F, 0xB0};
    r.serial.rx.assign(good.begin(), good.end());
    EXPECT_TRUE(r.ctx.link.ReceiveFrame(700, false));
    EXPECT_EQ(r.ctx.link.validAnswers, 1u);
    EXPECT_EQ(r.ctx.rs.bytesRead(), 4 * 5u) << "every byte taken counts, the damaged answers' too";
    // Silence: the idle rounds sleep in the port's wait, 10 ms each.
    const auto t0 = r.rig.clock.NowMs();
    r.serial.waits = 0;
    EXPECT_FALSE(r.ctx.link.ReceiveFrame(700, true));
    EXPECT_EQ(r.rig.clock.NowMs() - t0, 700u);
    EXPECT_EQ(r.serial.waits, 70);
    EXPECT_EQ(r.rig.window.lastProgress.a, 700);
    EXPECT_EQ(r.rig.window.lastProgress.b, 700);
    EXPECT_EQ(r.rig.window.lastProgress.c, 1);
}

TEST(Frames, IdleRoundCountsAtMost55Ms) {
    LinkRig r;
    // A window event that blocks for 5 s (a modal box) costs only 55 ms.
    int n = 0;
    r.rig.window.onPump = [&] {
        // Only the first pump blocks. That round takes 5000 + 10 ms but is charged 55, leaving 45
        // ms: four rounds of 10 and one of 5.
        if (n++ == 0) r.rig.clock.Advance(5000);
    };
    const auto t0 = r.rig.clock.NowMs();
    EXPECT_FALSE(r.ctx.link.ReceiveFrame(100, false));
    // 55 counted, then the 45 left in rounds of 10 ms, the last one cut to
    // the budget.
    EXPECT_EQ(r.rig.clock.NowMs() - t0, 5010u + 45u);
}

// The first answer has a wrong S, the second a wrong X. Each costs one more send of the identical
// frame.
TEST(Frames, WrongCheckByteRepeatsTheRequest) {
    LinkRig r;
    r.serial.script = {{0x01, 0x92, 0x5A, 0x00, 0xB0}, {0x01, 0x92, 0x5A, 0x7F, 0x00}, {0x01, 0x92, 0x5A, 0x7F, 0xB0}};
    std::uint8_t b = 0;
    EXPECT_TRUE(ByteRead(r.ctx.link, 0x71FFF, b));
    EXPECT_EQ(b, 0x5A);
    EXPECT_EQ(r.serial.writes.size(), 3u);
    EXPECT_EQ(r.serial.writes[0], r.serial.writes[2]);
}

TEST(Frames, ExchangeAgainstSilenceSendsEveryAttempt) {
    LinkRig r;
    const auto t0 = r.rig.clock.NowMs();
    EXPECT_FALSE(r.ctx.link.Exchange(4, RequestOf({0x62, 0x00, 0x00, 0x00, 0x01}), 1000, false));
    EXPECT_EQ(r.serial.writes.size(), 4u);
    EXPECT_EQ(r.rig.clock.NowMs() - t0, 4000u);
    EXPECT_EQ(r.serial.opens, 1);  // re-applying the speed keeps the port
    EXPECT_EQ(r.rig.window.statusPanel[1], " COM3 9600 bps");
}

TEST(Frames, ExchangeDrainsLeftoversBeforeThirdAndFourthSend) {
    // A rejected answer followed by stray bytes: only the drain before the
    // third and the fourth send lets the next answer parse from its start.
    const ByteVec good = AnswerFrame(0x92, {0x5A});
    ByteVec badPlusJunk = {0x01, 0x92, 0x5A, 0x00, 0xB0, 0x33, 0x44, 0x55};
    {
        LinkRig r;
        r.ctx.link.speed = 0;
        r.serial.script = {{}, badPlusJunk, good};
        EXPECT_TRUE(r.ctx.link.Exchange(4, RequestOf({0x62, 0x00, 0x00, 0x00, 0x01}), 1000, false));
        EXPECT_EQ(r.serial.writes.size(), 3u);
    }
    {
        LinkRig r;
        r.serial.script = {{}, {}, badPlusJunk, good};
        EXPECT_TRUE(r.ctx.link.Exchange(4, RequestOf({0x62, 0x00, 0x00, 0x00, 0x01}), 1000, false));
        EXPECT_EQ(r.serial.writes.size(), 4u);
    }
}

TEST(Frames, StopFlagEndsEachReceiveAfterOneRound) {
    LinkRig r;
    r.ctx.asked.stop = true;
    const auto t0 = r.rig.clock.NowMs();
    r.rig.window.pumps = 0;
    EXPECT_FALSE(r.ctx.link.Exchange(4, RequestOf({0x62, 0x00, 0x00, 0x00, 0x01}), 1000, false));
    EXPECT_EQ(r.serial.writes.size(), 4u);
    EXPECT_EQ(r.rig.clock.NowMs() - t0, 40u);
}

// A Starter that answers only at its own speed and follows speed changes.
struct SpeedPanel {
    std::uint32_t baud = 115200;
    std::uint8_t handshakeData = 0;
    ByteVec speedChangeAnswer = AnswerFrame(0x92, {0x00});
    int handshakes = 0, speedChanges = 0;
    ByteVec operator()(test::FakeSerial& s, const ByteVec& wire) {
        auto req = test::DecodeRequest(wire);
        // A frame that does not decode, or one sent at another speed, gets silence and is not
        // counted. Only the tests set baud; a speed change request leaves it alone.
        if (!req || s.baud != baud) return {};
        if ((*req)[0] == 0x0D) {
            ++handshakes;
            return AnswerFrame(0x92, {handshakeData});
        }
        if ((*req)[0] == 0x14) {
            ++speedChanges;
            return speedChangeAnswer;
        }
        return {};
    }
};

// A handshake without an answer sends twice, moves to the next speed and returns 1. The next call
// therefore tries the new speed, and a success keeps it.
TEST(Frames, HandshakeCyclesTheSpeedUntilThePanelAnswers) {
    LinkRig r;
    SpeedPanel panel;  // at 115200
    r.serial.responder = std::ref(panel);
    EXPECT_EQ(static_cast<int>(r.ctx.link.Handshake()), 1);
    EXPECT_EQ(r.ctx.link.speed, 1);
    EXPECT_EQ(r.serial.baud, 57600u);
    EXPECT_EQ(r.rig.window.statusPanel[1], " COM3 57600 bps");
    EXPECT_EQ(static_cast<int>(r.ctx.link.Handshake()), 1);
    EXPECT_EQ(r.ctx.link.speed, 2);
    EXPECT_EQ(r.serial.baud, 115200u);
    EXPECT_EQ(static_cast<int>(r.ctx.link.Handshake()), 0);
    EXPECT_EQ(r.ctx.link.speed, 2);
    EXPECT_EQ(r.serial.writes.size(), 5u);  // 2 + 2 + 1

    // A silent line: 9600 -> 57600 -> 115200 -> 9600.
    LinkRig s;
    std::vector<std::uint32_t> bauds;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(static_cast<int>(s.ctx.link.Handshake()), 1);
        bauds.push_back(s.serial.baud);
    }
    // The third step wraps from 115200 back to 9600.
    EXPECT_EQ(bauds, (std::vector<std::uint32_t>{57600, 115200, 9600, 57600}));
    EXPECT_EQ(s.serial.writes.size(), 8u);
}

TEST(Frames, HandshakeRaisesTheSpeedWhenAllowed) {
    // Data 0 in the speed change answer selects 115200 and data 1 selects 57600. Other data,
    // another code or silence gives result 1 and leaves the link at 9600. Without permission no
    // speed change is sent and the handshake still succeeds.
    struct Case {
        bool fast;
        ByteVec speedAnswer;
        int result;
        std::uint16_t speed;
        std::uint32_t baud;
        int speedChanges;
    } cases[] = {
        {true, AnswerFrame(0x92, {0x00}), 0, 2, 115200, 1},
        {true, AnswerFrame(0x92, {0x01}), 0, 1, 57600, 1},
        {true, AnswerFrame(0x92, {0x02}), 1, 0, 9600, 1},
        {true, AnswerFrame(0x93, {0x00}), 1, 0, 9600, 1},
        {true, {}, 1, 0, 9600, 1},
        {false, AnswerFrame(0x92, {0x00}), 0, 0, 9600, 0},
    };
    for (const auto& c : cases) {
        LinkRig r;
        SpeedPanel panel;
        panel.baud = 9600;
        panel.speedChangeAnswer = c.speedAnswer;
        // std::ref makes the port call this very object. Stored by value it would be copied, and
        // speedChanges read below would stay 0.
        r.serial.responder = std::ref(panel);
        r.ctx.link.fastLinkAllowed = c.fast;
        EXPECT_EQ(static_cast<int>(r.ctx.link.Handshake()), c.result);
        EXPECT_EQ(r.ctx.link.speed, c.speed);
        EXPECT_EQ(r.serial.baud, c.baud);
        EXPECT_EQ(panel.speedChanges, c.speedChanges);
        EXPECT_EQ(test::DecodeRequest(r.serial.writes[0])->size(), 7u);
    }
    // The speed change pattern goes out after 0x14.
    LinkRig r;
    SpeedPanel panel;
    panel.baud = 9600;
    r.serial.responder = std::ref(panel);
    r.ctx.link.fastLinkAllowed = true;
    static_cast<int>(r.ctx.link.Handshake());
    // The panel answers the handshake at once, so there is no repeat and the second write is the
    // speed change.
    EXPECT_EQ(r.Requests()[1], (ByteVec{0x14, 0x53, 0x70, 0x64}));
    EXPECT_EQ(r.Requests()[0], (ByteVec{0x0D, 0x43, 0x56, 0x4E, 0x54, 0x68, 0x21}));
}

// Result 1 alone does not tell whether the speed moved: silence steps it, while an answer with
// code 0x94 leaves it. A handshake answer with data 3 gives result 2 and steps it.
TEST(Frames, HandshakeFaultAndRefusal) {
    LinkRig r;
    SpeedPanel panel;
    panel.baud = 9600;
    panel.handshakeData = 3;
    r.serial.responder = std::ref(panel);
    EXPECT_EQ(static_cast<int>(r.ctx.link.Handshake()), 2);
    EXPECT_EQ(r.ctx.link.speed, 1);  // a fault steps the speed

    LinkRig s;
    s.serial.responder = [](test::FakeSerial&, const ByteVec&) { return AnswerFrame(0x94, {0x00}); };
    EXPECT_EQ(static_cast<int>(s.ctx.link.Handshake()), 1);
    EXPECT_EQ(s.ctx.link.speed, 0);  // a refusal does not
}

}  // namespace
}  // namespace velmor
