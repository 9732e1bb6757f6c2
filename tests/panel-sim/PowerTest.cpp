// The flash as NOR flash behaves: writes over unerased bytes, and power cuts
// at a request number, inside a sector erase, a page write or the Starter
// switch; power coming back with the flash as it was left.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <string>

#include "Images.h"
#include "Panel.h"
#include "Wire.h"
#include "protocol/Patterns.h"

namespace panelsim::test {
namespace {

namespace pat = velmor::patterns;

Bytes Erase(std::uint8_t sector) { return {0x16, sector, pat::kErase[0], pat::kErase[1]}; }

Bytes Write(std::uint32_t a, const Bytes& data) {
    Bytes r(3 + data.size());
    r[0] = 0x15;
    r[1] = static_cast<std::uint8_t>(a >> 8);
    r[2] = static_cast<std::uint8_t>(a >> 16);
    std::copy(data.begin(), data.end(), r.begin() + 3);
    return r;
}

bool Answers(Panel& p, std::int64_t& t) { return Ask(p, With(0x0D, pat::kHandshake), t).has_value(); }

std::size_t Count(const Panel& p, std::uint32_t from, std::uint32_t to, std::uint8_t v) {
    return static_cast<std::size_t>(std::count(p.flash.begin() + from, p.flash.begin() + to, v));
}

TEST(PanelStrictWrites, AWriteNeedingAZeroToBecomeOneIsCountedAndRefusedOnDemand) {
    // The page first holds F0 everywhere; the second write clears bit 4 at
    // 0x10 (fine), and at 0x37 either clears more bits or needs bit 3 set.
    // 0x50 is stuck at 0x00: a broken cell, not an unerased write.
    constexpr std::uint32_t a = 0x23400;
    struct Case {
        const char* what;
        bool strict;
        std::uint8_t at37;
        std::uint8_t code;
        std::uint8_t left10, left37;
        std::uint64_t pages, bytes, refused;
    };
    const Case cases[] = {
        {"clears more bits", false, 0x30, 0x92, 0xE0, 0x30, 0, 0, 0},
        {"needs a bit set", false, 0xF8, 0x92, 0xE0, 0xF0, 1, 1, 0},
        {"strict, clears more bits", true, 0x30, 0x92, 0xE0, 0x30, 0, 0, 0},
        {"strict, needs a bit set: refused, nothing programmed", true, 0xF8, 0x93, 0xF0, 0xF0, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PanelConfig cfg;
        cfg.strictWrites = c.strict;
        cfg.stuck[a + 0x50] = 0x00;
        Panel p(cfg);
        std::int64_t t = 0;
        ASSERT_EQ(Ask(p, Write(a, Bytes(256, 0xF0)), t)->code, 0x92);
        Bytes second(256, 0xF0);
        second[0x10] = 0xE0;
        second[0x37] = c.at37;
        EXPECT_EQ(Ask(p, Write(a, second), t)->code, c.code);
        EXPECT_EQ(p.flash[a + 0x10], c.left10);
        EXPECT_EQ(p.flash[a + 0x37], c.left37);
        EXPECT_EQ(p.Stats().unerasedWrites, c.pages);
        EXPECT_EQ(p.Stats().unerasedBytes, c.bytes);
        EXPECT_EQ(p.Stats().refusedWrites, c.refused);
        if (c.pages) {
            EXPECT_EQ(p.Stats().firstUnerased, a + 0x37);
        } else {
            EXPECT_FALSE(p.Stats().firstUnerased);
        }
    }

    // The reserved page write copies bank 0's page and follows the same rule.
    PanelConfig cfg;
    cfg.strictWrites = true;
    Panel p(cfg);
    std::int64_t t = 0;
    ASSERT_EQ(Ask(p, Write(0x1F00, Bytes(256, 0x0F)), t)->code, 0x92);
    ASSERT_EQ(Ask(p, {0x18, 0x1F, 0x06, 0x1F, 0x00}, t)->code, 0x92);
    ASSERT_EQ(Ask(p, Erase(0), t)->code, 0x91);
    ASSERT_EQ(Ask(p, Write(0x1F00, Bytes(256, 0xF0)), t)->code, 0x92);
    EXPECT_EQ(Ask(p, {0x18, 0x1F, 0x06, 0x1F, 0x00}, t)->code, 0x93);
    EXPECT_EQ(p.flash[0x61F00], 0x0F);
    EXPECT_EQ(p.Stats().firstUnerased, 0x61F00u);
}

TEST(PanelPowerCut, InsideASectorEraseTheSectorIsLeftPartlyErased) {
    // Sector 3 holds A5; request 2 erases it and the power goes that far in.
    struct Case {
        int percent;
        const char* where;
        long zeros, old, blank;  // -1: not checked
        double onesMin, onesMax;
    };
    const Case cases[] = {
        {-1, "before the request", 0, 0x10000, 0, 0.5, 0.5},
        {0, "sector erase", 0, 0x10000, 0, 0.5, 0.5},
        {30, "sector erase", 39321, 0x10000 - 39321, 0, 0.2, 0.25},  // pre-programmed to 00 up to 60 %
        {50, "sector erase", 0x10000, 0, 0, 0.0, 0.0},
        {80, "sector erase", -1, -1, -1, 0.57, 0.63},  // cells between 0 and erased
        {100, "answer", 0, 0, 0x10000, 1.0, 1.0},     // erased; the answer never left
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        PanelConfig cfg;
        cfg.powerCut = {2, c.percent};
        Panel p(cfg);
        std::vector<std::uint8_t> image(0x60000, 0xFF);
        std::fill(image.begin() + 0x30000, image.begin() + 0x40000, 0xA5);
        p.LoadMainImage(image);
        std::int64_t t = 0;
        ASSERT_TRUE(Answers(p, t));
        EXPECT_FALSE(Ask(p, Erase(3), t));
        EXPECT_EQ(p.Mode(t), PanelMode::Dead);
        EXPECT_FALSE(Answers(p, t));
        EXPECT_FALSE(p.Cts(t));

        auto expectCount = [&](long want, std::uint8_t v) {
            if (want < 0) return;
            EXPECT_EQ(Count(p, 0x30000, 0x40000, v), static_cast<std::size_t>(want)) << int(v);
        };
        expectCount(c.zeros, 0x00);
        expectCount(c.old, 0xA5);
        expectCount(c.blank, 0xFF);
        std::size_t ones = 0;
        for (std::uint32_t i = 0x30000; i < 0x40000; ++i) ones += static_cast<std::size_t>(std::popcount(p.flash[i]));
        const double share = static_cast<double>(ones) / (8.0 * 0x10000);
        EXPECT_GE(share, c.onesMin - 0.001);
        EXPECT_LE(share, c.onesMax + 0.001);
        // The neighbours are untouched.
        EXPECT_EQ(Count(p, 0x20000, 0x30000, 0xFF), 0x10000u);
        EXPECT_EQ(Count(p, 0x40000, 0x50000, 0xFF), 0x10000u);

        ASSERT_EQ(p.PowerCuts().size(), 1u);
        const PowerCutRecord& r = p.PowerCuts()[0];
        EXPECT_EQ(r.request, 2);
        EXPECT_EQ(r.opcode, 0x16);
        EXPECT_EQ(r.where, c.where);
        if (std::string(c.where) == "sector erase") {
            EXPECT_EQ(r.from, 0x30000u);
            EXPECT_EQ(r.to, 0x40000u);
        }

        // Power back: the flash is what the cut left; the panel's program
        // starts, and the Starter answers once the technician starts it.
        const auto kept = p.flash;
        p.PowerUp(t);
        t += 250000;
        EXPECT_EQ(p.Mode(t), PanelMode::Program);
        EXPECT_FALSE(Answers(p, t));
        p.EnterStarter();
        EXPECT_TRUE(Answers(p, t));
        EXPECT_EQ(p.flash, kept);
        EXPECT_EQ(p.Stats().powerUps, 1u);
    }
}

TEST(PanelPowerCut, InsideAPageWriteThePageIsPartlyProgrammed) {
    struct Case {
        int percent;
        std::size_t programmed;  // bytes 00 from the start of the page
        std::uint8_t next;       // the byte under way
    };
    const Case cases[] = {{0, 0, 0xFF}, {50, 128, 0xF0}, {99, 253, 0xF0}, {100, 256, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        PanelConfig cfg;
        cfg.powerCut = {1, c.percent};
        Panel p(cfg);
        std::int64_t t = 0;
        EXPECT_FALSE(Ask(p, Write(0x43200, Bytes(256, 0x00)), t));
        EXPECT_EQ(Count(p, 0x43200, 0x43200 + static_cast<std::uint32_t>(c.programmed), 0x00), c.programmed);
        if (c.programmed < 256) {
            EXPECT_EQ(p.flash[0x43200 + c.programmed], c.next);
            EXPECT_EQ(Count(p, 0x43200 + static_cast<std::uint32_t>(c.programmed) + 1, 0x43300, 0xFF),
                      255 - c.programmed);
        }
        ASSERT_EQ(p.PowerCuts().size(), 1u);
        EXPECT_EQ(p.PowerCuts()[0].where, c.percent == 100 ? "answer" : "page write");
        EXPECT_EQ(p.Stats().pageWrites, c.percent == 100 ? 1u : 0u);
    }
}

TEST(PanelPowerCut, OtherRequestsAreCarriedOutAndTheirAnswerIsLost) {
    for (int percent : {-1, 0}) {
        SCOPED_TRACE(percent);
        PanelConfig cfg;
        cfg.type = 2;
        cfg.powerCut = {1, percent};
        Panel p(cfg);
        std::int64_t t = 0;
        EXPECT_FALSE(Ask(p, {0x81, 0x05, 0x81, 1, 0x42}, t));
        EXPECT_EQ(p.settings[0][0x8105], percent < 0 ? 0x00 : 0x42);
        EXPECT_EQ(p.PowerCuts()[0].where, percent < 0 ? "before the request" : "answer");
        EXPECT_EQ(p.Stats().ignored, 1u);
        EXPECT_EQ(p.Stats().answers.count(0x91), 0u);
    }
}

TEST(PanelPowerCut, BetweenRequestsEverythingButTheMemoriesIsLost) {
    PanelConfig cfg;
    cfg.speedAnswer = 0;
    Panel p(cfg);
    std::int64_t t = 0;
    ASSERT_EQ(Ask(p, {0x1E, 1, 2, 3, 4}, t)->code, 0x92);
    ASSERT_EQ(Ask(p, {0x81, 0x00, 0x90, 1, 0x77}, t)->code, 0x91);
    ASSERT_TRUE(Ask(p, With(0x14, pat::kSpeedChange), t));
    EXPECT_EQ(p.Baud(t), 115200u);

    p.PowerOff(t);
    EXPECT_FALSE(p.Powered());
    EXPECT_FALSE(Answers(p, t));
    ASSERT_EQ(p.PowerCuts().size(), 1u);
    EXPECT_EQ(p.PowerCuts()[0].where, "between requests");
    EXPECT_EQ(p.PowerCuts()[0].request, 0);

    p.PowerUp(t);
    EXPECT_EQ(p.Mode(t), PanelMode::Restarting);
    t += 300000;
    EXPECT_EQ(p.Mode(t), PanelMode::Program);
    EXPECT_TRUE(p.Cts(t));  // the program raises CTS once it runs
    EXPECT_FALSE(p.Cts(t + 600000));
    p.EnterStarter();
    EXPECT_EQ(p.Baud(t), 9600u);
    EXPECT_EQ(Ask(p, With(0x1F, pat::kTagCheck), t)->data, (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(p.settings[0][0x9000], 0x77);
}

// The updater in place at 0 and 0x60000 over a 5.1 Starter of language
// 0x05; request 1 restarts the panel, request 2 is the switch.
struct SwitchRig {
    explicit SwitchRig(PowerCutConfig cut) {
        PanelConfig cfg;
        cfg.starter.version = 0x51;
        cfg.starter.language = 0x05;
        cfg.powerCut = cut;
        panel = std::make_unique<Panel>(cfg);
        oldArea.assign(panel->flash.begin() + 0x70000, panel->flash.end());
        ImageSpec spec;
        image = EmulatorImage(spec);
        PlaceUpdater(*panel, image);
    }
    // Restart, wait for the updater, switch; the switch answer if any.
    std::optional<Reply> RestartAndSwitch() {
        if (!Ask(*panel, With(0x67, pat::kRestart), t)) return std::nullopt;
        t += 250000;
        if (panel->Mode(t) != PanelMode::Updater) return std::nullopt;
        return Ask(*panel, With(0xA5, pat::kSwitch), t);
    }
    bool OldStarterThere() const { return std::equal(oldArea.begin(), oldArea.end(), panel->flash.begin() + 0x70000); }
    bool NewStarterThere() const {
        return std::equal(image.begin(), image.begin() + 0x2000, panel->flash.begin() + 0x70000) &&
               std::all_of(panel->flash.begin() + 0x72000, panel->flash.end(), [](auto v) { return v == 0xFF; });
    }
    std::unique_ptr<Panel> panel;
    std::vector<std::uint8_t> oldArea, image;
    std::int64_t t = 0;
};

TEST(PanelPowerCut, InsideTheStarterSwitchTheOldStarterIsGoneOnlyOnceTheSwitchStarted) {
    struct Case {
        const char* what;
        PowerCutConfig cut;
        bool switchAnswered;
        bool oldThere, newThere, whole;
    };
    const Case cases[] = {
        {"before the switch request", {2, -1}, false, true, false, true},
        {"switch 0 %", {2, 0}, true, true, false, true},
        {"switch 30 %: sector 7 partly erased", {2, 30}, true, false, false, false},
        {"switch 75 %: new Starter partly written", {2, 75}, true, false, false, false},
        {"switch 100 %: new Starter in place", {2, 100}, true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SwitchRig r(c.cut);
        Panel& p = *r.panel;
        auto a = r.RestartAndSwitch();
        ASSERT_EQ(a.has_value(), c.switchAnswered);
        if (a) {
            EXPECT_EQ(a->code, 0x91);
        }
        EXPECT_EQ(p.Mode(r.t), PanelMode::Dead);
        EXPECT_EQ(r.OldStarterThere(), c.oldThere);
        EXPECT_EQ(r.NewStarterThere(), c.newThere);
        EXPECT_EQ(p.StarterWhole(), c.whole);
        ASSERT_EQ(p.PowerCuts().size(), 1u);
        EXPECT_EQ(p.PowerCuts()[0].where, c.switchAnswered ? "Starter switch" : "before the request");
        EXPECT_EQ(p.Stats().starterUpdates, c.newThere ? 1u : 0u);

        // Power back: the updater at 0 runs again and waits for the switch.
        p.PowerUp(r.t);
        r.t += 250000;
        EXPECT_EQ(p.Mode(r.t), PanelMode::Updater);
        // The technician's way into the Starter: a whole one answers, a
        // half-written area hangs the panel until the power is cycled.
        p.EnterStarter();
        if (c.whole) {
            auto id = Ask(p, With(0x61, pat::kIdentify), r.t);
            ASSERT_TRUE(id);
            EXPECT_EQ(id->data[2], c.newThere ? 0x52 : 0x51);
            continue;
        }
        EXPECT_EQ(p.Mode(r.t), PanelMode::Broken);
        EXPECT_FALSE(Answers(p, r.t));
        // The updater, still in place, finishes the job when asked again.
        p.PowerUp(r.t);
        r.t += 250000;
        ASSERT_EQ(p.Mode(r.t), PanelMode::Updater);
        ASSERT_EQ(Ask(p, With(0xA5, pat::kSwitch), r.t)->code, 0x91);
        r.t += 400000;
        EXPECT_EQ(p.Mode(r.t), PanelMode::Starter);
        EXPECT_TRUE(r.NewStarterThere());
        EXPECT_TRUE(p.StarterWhole());
        EXPECT_TRUE(p.StarterSumOk());
    }
}

TEST(PanelPowerCut, PowerOffWhileTheSwitchRunsLeavesItAsFarAsTheTimeSays) {
    SwitchRig r({});
    Panel& p = *r.panel;
    ASSERT_EQ(r.RestartAndSwitch()->code, 0x91);
    EXPECT_EQ(p.Mode(r.t), PanelMode::Switching);
    r.t += 150000 - 1000;  // half of the 300 ms switch time from its answer
    p.PowerOff(r.t);
    ASSERT_EQ(p.PowerCuts().size(), 1u);
    EXPECT_EQ(p.PowerCuts()[0].where, "Starter switch");
    EXPECT_NEAR(p.PowerCuts()[0].percent, 50, 1);
    EXPECT_FALSE(r.OldStarterThere());
    EXPECT_FALSE(p.StarterWhole());
}

}  // namespace
}  // namespace panelsim::test
