// The panel behind the virtual serial link, driven the way the tool drives
// a port: speeds, line timing, waits in virtual time, faults, restart and the
// Starter update.
#include <gtest/gtest.h>

#include "Images.h"
#include "Uart.h"
#include "VirtualLink.h"
#include "Wire.h"
#include "protocol/Patterns.h"
#include "support/TestSupport.h"

namespace panelsim::test {
namespace {

namespace pat = velmor::patterns;

// A virtual clock that counts its sleeps.
class CountingClock : public velmor::Clock {
public:
    std::uint32_t NowMs() override { return now; }
    void SleepMs(std::uint32_t ms) override {
        ++sleeps;
        now += ms;
    }
    std::uint32_t now = 50000;
    int sleeps = 0;
};

struct Rig {
    explicit Rig(const PanelConfig& cfg = {}, const LinkConfig& line = {})
        : panel(cfg), link(panel, clock, "COM1", line) {}
    // Sends a request and collects what arrives within `ms` of silence.
    Bytes Exchange(const Bytes& req, std::uint32_t ms = 700) {
        const Bytes w = Frame(req);
        link.Write(w.data(), w.size());
        return Collect(ms);
    }
    Bytes Collect(std::uint32_t ms) {
        Bytes got;
        while (link.WaitReadable(ms)) {
            std::uint8_t b;
            while (link.ReadByte(b)) got.push_back(b);
        }
        return got;
    }
    std::optional<Reply> Ask(const Bytes& req, std::uint32_t ms = 700) { return ParseReply(Exchange(req, ms)); }

    Panel panel;
    velmor::test::VirtualClock clock;
    VirtualSerialLink link;
};

TEST(VirtualLink, OpensOnlyItsPortAndAnswersAtTheSameSpeed) {
    Rig r;
    EXPECT_EQ(r.link.ListPorts(), std::vector<std::string>{"COM1"});
    EXPECT_FALSE(r.link.Open("COM2", 9600, 'N'));
    ASSERT_TRUE(r.link.Open("COM1", 9600, 'N'));
    auto a = r.Ask(With(0x0D, pat::kHandshake));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->code, 0x92);
    EXPECT_EQ(a->data, Bytes{0x00});
    r.link.Close();
    EXPECT_FALSE(r.link.IsOpen());
    EXPECT_FALSE(r.link.Write(a->data.data(), 1));
}

TEST(VirtualLink, ASpeedMismatchGarblesBothWays) {
    const std::uint32_t speeds[] = {9600, 57600, 115200};
    for (std::uint32_t panelSpeed : speeds)
        for (std::uint32_t hostSpeed : speeds) {
            if (panelSpeed == hostSpeed) continue;
            SCOPED_TRACE(std::to_string(hostSpeed) + " against " + std::to_string(panelSpeed));
            PanelConfig cfg;
            cfg.speedAnswer = panelSpeed == 57600 ? 1 : 0;
            Rig r(cfg);
            ASSERT_TRUE(r.link.Open("COM1", 9600, 'N'));
            if (panelSpeed != 9600) {
                ASSERT_EQ(r.Ask(With(0x14, pat::kSpeedChange))->code, 0x92);
                ASSERT_EQ(r.panel.Baud(r.link.NowUs()), panelSpeed);
            }
            ASSERT_TRUE(r.link.Open("COM1", hostSpeed, 'N'));
            for (int i = 0; i < 3; ++i) EXPECT_FALSE(r.Ask(With(0x0D, pat::kHandshake)));
            EXPECT_EQ(r.panel.Stats().requests.count(0x0D), 0u);
            ASSERT_TRUE(r.link.Open("COM1", panelSpeed, 'N'));
            EXPECT_TRUE(r.Ask(With(0x0D, pat::kHandshake)));
        }
    // The same bytes give the same garbage.
    const Bytes w = Frame(With(0x0D, pat::kHandshake));
    const auto a = Resample(w.data(), w.size(), 115200, 'N', 57600, 'N');
    const auto b = Resample(w.data(), w.size(), 115200, 'N', 57600, 'N');
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].value, b[i].value);
    // A parity the panel does not use spoils the frame as well.
    Rig r;
    ASSERT_TRUE(r.link.Open("COM1", 9600, 'E'));
    EXPECT_FALSE(r.Ask(With(0x0D, pat::kHandshake)));
}

TEST(VirtualLink, UartResamplingOfSimpleCases) {
    // Same settings: unchanged. A 9600 character seen at 115200 is a break:
    // one 0x00 for the long low start bit of 0xFF... and 0x00 itself.
    const Bytes ff{0xFF};
    auto same = Resample(ff.data(), 1, 9600, 'N', 9600, 'N');
    ASSERT_EQ(same.size(), 1u);
    EXPECT_EQ(same[0].value, 0xFF);
    EXPECT_NEAR(same[0].atUs, 10e6 / 9600, 1e-6);
    const Bytes zero{0x00};
    auto slow = Resample(zero.data(), 1, 9600, 'N', 115200, 'N');
    ASSERT_EQ(slow.size(), 1u);
    EXPECT_EQ(slow[0].value, 0x00);
    // A burst at 115200 heard at 9600 shrinks to a byte or two.
    const Bytes seven(7, 0x55);
    auto fast = Resample(seven.data(), seven.size(), 115200, 'N', 9600, 'N');
    EXPECT_LE(fast.size(), 2u);
}

TEST(VirtualLink, SpeedChangeTakesEffectAfterTheAnswer) {
    for (std::uint8_t answer : {0, 1}) {
        PanelConfig cfg;
        cfg.speedAnswer = answer;
        Rig r(cfg);
        ASSERT_TRUE(r.link.Open("COM1", 9600, 'N'));
        auto a = r.Ask(With(0x14, pat::kSpeedChange));
        ASSERT_TRUE(a);  // the answer still comes at 9600
        EXPECT_EQ(a->data, Bytes{answer});
        const std::uint32_t speed = answer == 0 ? 115200 : 57600;
        EXPECT_FALSE(r.Ask(With(0x61, pat::kIdentify)));
        ASSERT_TRUE(r.link.Open("COM1", speed, 'N'));
        EXPECT_EQ(r.Ask(With(0x61, pat::kIdentify))->code, 0x92);
    }
}

TEST(VirtualLink, WaitsAdvanceVirtualTimeWithoutSpinning) {
    Panel panel;
    CountingClock clock;
    VirtualSerialLink link(panel, clock, "COM1", LinkConfig{true, {}});
    ASSERT_TRUE(link.Open("COM1", 9600, 'N'));
    // Nothing on the line: one sleep of the whole time.
    EXPECT_FALSE(link.WaitReadable(1000));
    EXPECT_EQ(clock.sleeps, 1);
    EXPECT_EQ(clock.now, 51000u);

    // A page read at 9600 with line timing: 12 request bytes out, 260 answer
    // bytes back, each about 1.04 ms; the first byte is readable once the
    // request is on the wire and the answer's first byte has come.
    const Bytes w = Frame({0x62, 0x00, 0x00, 0x07, 0x00});
    const std::uint32_t start = clock.now;
    link.Write(w.data(), w.size());
    EXPECT_EQ(link.BytesWaiting(), 0u);
    ASSERT_TRUE(link.WaitReadable(1500));
    const std::uint32_t first = clock.now - start;
    EXPECT_GE(first, 14u);  // 12 bytes out + 1 ms answer time + 1 byte back
    EXPECT_LE(first, 16u);
    Bytes got;
    std::uint8_t b;
    while (link.WaitReadable(50))
        while (link.ReadByte(b)) got.push_back(b);
    ASSERT_EQ(got.size(), 260u);
    EXPECT_TRUE(ParseReply(got));
    EXPECT_NEAR(link.Stats().wireUsToHost / 1000.0, 260 * 10 * 1000.0 / 9600, 0.01);
    EXPECT_LT(clock.sleeps, 400);  // about one sleep per byte, never a busy loop
}

TEST(VirtualLink, HandshakeFaultAndRefusals) {
    PanelConfig cfg;
    cfg.handshakeFault = 0x05;
    cfg.handshakeFaultCount = 2;
    cfg.refuse[0x61] = 0x91;
    Rig r(cfg);
    ASSERT_TRUE(r.link.Open("COM1", 9600, 'N'));
    EXPECT_EQ(r.Ask(With(0x0D, pat::kHandshake))->data, Bytes{0x05});
    EXPECT_EQ(r.Ask(With(0x0D, pat::kHandshake))->data, Bytes{0x05});
    EXPECT_EQ(r.Ask(With(0x0D, pat::kHandshake))->data, Bytes{0x00});
    auto a = r.Ask(With(0x61, pat::kIdentify));
    EXPECT_EQ(a->code, 0x91);
    EXPECT_EQ(a->data, Bytes{0x61});
}

TEST(VirtualLink, SilenceAfterAPowerCut) {
    PanelConfig cfg;
    cfg.silentAfter = 3;
    Rig r(cfg);
    ASSERT_TRUE(r.link.Open("COM1", 9600, 'N'));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(r.Ask(With(0x0D, pat::kHandshake)));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(r.Exchange(With(0x0D, pat::kHandshake)).empty());
    EXPECT_EQ(r.panel.Mode(r.link.NowUs()), PanelMode::Dead);
    // Power back, Starter started again: it answers, the session tag is gone.
    r.panel.EnterStarter();
    EXPECT_TRUE(r.Ask(With(0x0D, pat::kHandshake)));
    EXPECT_EQ(r.panel.Tag(), (std::array<std::uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(VirtualLink, NoiseAndLostBytesSpoilAnswers) {
    LinkConfig noisy;
    noisy.faults.noise = 1.0;
    Rig r({}, noisy);
    ASSERT_TRUE(r.link.Open("COM1", 9600, 'N'));
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(r.Ask(With(0x0D, pat::kHandshake)));

    // A moderate rate spoils some exchanges and not others, the same way for
    // the same seed.
    auto run = [](std::uint32_t seed) {
        LinkConfig l;
        l.faults = {0.001, 0.001, seed};
        Rig q({}, l);
        q.link.Open("COM1", 9600, 'N');
        std::string pattern;
        for (int i = 0; i < 40; ++i) pattern += q.Ask({0x62, 0x00, 0x00, 0x07, 0x00}, 1500) ? '1' : '0';
        return pattern;
    };
    const std::string a = run(7);
    EXPECT_EQ(a, run(7));
    EXPECT_NE(a.find('0'), std::string::npos);
    EXPECT_NE(a.find('1'), std::string::npos);
}

TEST(VirtualLink, SlowEraseAndWriteAnswerLate) {
    PanelConfig cfg;
    cfg.eraseMs = 12000;
    cfg.writeMs = 40;
    Rig r(cfg);
    ASSERT_TRUE(r.link.Open("COM1", 9600, 'N'));
    std::uint32_t start = r.clock.NowMs();
    auto a = r.Ask({0x16, 0x02, pat::kErase[0], pat::kErase[1]}, 15000);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->code, 0x91);
    EXPECT_GE(r.clock.NowMs() - start, 12000u);
    Bytes write(259, 0x00);
    write[0] = 0x15;
    write[1] = 0x30;  // 0x23000
    write[2] = 0x02;
    start = r.clock.NowMs();
    // An answer is waited for in silence; the write takes its time first.
    const Bytes w = Frame(write);
    r.link.Write(w.data(), w.size());
    EXPECT_FALSE(r.link.WaitReadable(39));
    ASSERT_TRUE(r.link.WaitReadable(10));
    EXPECT_GE(r.clock.NowMs() - start, 40u);
    EXPECT_EQ(r.Collect(100), (Bytes{0x01, 0x92, 0x00, 0x25, 0xEA}));
}

TEST(VirtualLink, RestartLeavesTheStarterAndPulsesCts) {
    Rig r;
    ASSERT_TRUE(r.link.Open("COM1", 9600, 'N'));
    EXPECT_FALSE(r.link.GetCTS());
    const Bytes w = Frame(With(0x67, pat::kRestart));
    r.link.Write(w.data(), w.size());
    ASSERT_TRUE(r.link.WaitReadable(1000));
    Bytes got;
    std::uint8_t b;
    while (r.link.ReadByte(b)) got.push_back(b);
    EXPECT_EQ(ParseReply(got)->code, 0x91);
    // The program starts after the restart time and raises CTS for a while.
    int high = 0;
    for (int i = 0; i < 200; ++i) {
        r.clock.SleepMs(10);
        if (r.link.GetCTS()) ++high;
    }
    EXPECT_EQ(high, 50);
    EXPECT_EQ(r.panel.Mode(r.link.NowUs()), PanelMode::Program);
    EXPECT_TRUE(r.Exchange(With(0x0D, pat::kHandshake)).empty());
}

TEST(VirtualLink, StarterUpdateSwitchesToTheNewStarter) {
    // A 5.1 Starter of language 0x05 on a B4 board, updated the way the tool
    // does it over the line at 9600 bit/s with a B5 image.
    PanelConfig cfg;
    cfg.starter.version = 0x51;
    cfg.starter.language = 0x05;
    cfg.type = 7;
    Rig r(cfg);
    ASSERT_TRUE(r.link.Open("COM1", 9600, 'N'));
    ImageSpec spec;
    spec.variant = emu::kVariantB5;
    const Bytes img = EmulatorImage(spec);
    auto ask = [&](const Bytes& req) { return r.Ask(req, 15000); };

    // Only the copy at 0: the updater refuses to switch.
    ASSERT_EQ(r.Ask({0x46, 0, pat::kErase[0], pat::kErase[1]}, 15000)->code, 0x91);
    for (std::uint32_t n = 0; n < 33; ++n) {
        Bytes req{0x45, static_cast<std::uint8_t>(n), 0x00};
        req.insert(req.end(), img.begin() + n * 256, img.begin() + n * 256 + 256);
        ASSERT_EQ(r.Ask(req, 1500)->code, 0x92);
    }
    ASSERT_EQ(r.Ask(With(0x67, pat::kRestart))->code, 0x91);
    r.clock.SleepMs(250);
    EXPECT_EQ(r.panel.Mode(r.link.NowUs()), PanelMode::Updater);
    EXPECT_EQ(r.Ask(With(0xA5, pat::kSwitch), 2000)->code, 0x93);
    EXPECT_TRUE(r.Exchange(With(0x0D, pat::kHandshake)).empty());  // the updater knows only the switch

    r.panel.EnterStarter();
    ASSERT_TRUE(WriteUpdater(ask, img, 0x51));
    ASSERT_EQ(r.Ask(With(0x67, pat::kRestart))->code, 0x91);
    r.clock.SleepMs(250);
    EXPECT_EQ(r.Ask(With(0xA5, pat::kSwitch), 20)->code, 0x91);
    // Copying: silent for a moment, then the new Starter at 9600.
    EXPECT_TRUE(r.Exchange(With(0x0D, pat::kHandshake), 100).empty());
    r.clock.SleepMs(500);
    ASSERT_TRUE(r.Ask(With(0x0D, pat::kHandshake)));
    EXPECT_EQ(r.Ask(With(0x61, pat::kIdentify))->data, (Bytes{5, 8, 0x52}));
    EXPECT_EQ(r.panel.StarterLanguage(), 0x0F);
    EXPECT_TRUE(r.panel.StarterSumOk());
    EXPECT_TRUE(std::all_of(r.panel.flash.begin() + 0x72000, r.panel.flash.end(), [](auto v) { return v == 0xFF; }));
    EXPECT_EQ(r.panel.Stats().starterUpdates, 1u);
    EXPECT_EQ(r.panel.Stats().switchesRefused, 1u);
    // The new Starter speaks the 5.2 opcodes and the tag commands.
    EXPECT_EQ(r.Ask({0x1E, 1, 2, 3, 4})->data, (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(r.Ask(With(0x1F, pat::kTagCheck))->data, (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(r.Ask({0x16, 3, pat::kErase[0], pat::kErase[1]}, 15000)->code, 0x91);
}

}  // namespace
}  // namespace panelsim::test
