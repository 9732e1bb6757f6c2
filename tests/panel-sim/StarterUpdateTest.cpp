// The Starter update from the panel's side: the updater image at 0 and its
// copy at 0x60000 answer the switch, the Starter the image carries is
// installed at 0x70000, and it decides what the panel identifies as.
#include <gtest/gtest.h>

#include "Images.h"
#include "Panel.h"
#include "Report.h"
#include "StateFile.h"
#include "Wire.h"
#include "protocol/Patterns.h"
#include "support/TestSupport.h"

namespace panelsim::test {
namespace {

namespace pat = velmor::patterns;

// A panel with a 5.1 Starter of language 0x05 whose flash holds `img` where
// the tool writes it, restarted into the updater.
struct UpdaterRig {
    UpdaterRig(std::uint8_t chip, std::uint8_t type, const Bytes& img) {
        PanelConfig cfg;
        cfg.chip = chip;
        cfg.type = type;
        cfg.starter.version = 0x51;
        cfg.starter.language = 0x05;
        panel = std::make_unique<Panel>(cfg);
        oldArea.assign(panel->flash.begin() + 0x70000, panel->flash.end());
        auto ask = [&](const Bytes& req) { return Ask(*panel, req, t); };
        EXPECT_TRUE(WriteUpdater(ask, img, 0x51));
        EXPECT_EQ(Ask(*panel, With(0x67, pat::kRestart), t)->code, 0x91);
        t += 250000;
        EXPECT_EQ(panel->Mode(t), PanelMode::Updater);
    }
    std::optional<Reply> Switch(const Bytes& req = With(0xA5, pat::kSwitch)) {
        auto a = Ask(*panel, req, t);
        t += 400000;  // the switch time
        return a;
    }
    std::unique_ptr<Panel> panel;
    Bytes oldArea;
    std::int64_t t = 0;
};

TEST(StarterUpdate, TheImageInstallsItsStarterAndDecidesTheModel) {
    namespace emu = velmor::emuimage;
    Reg w;
    ASSERT_TRUE(RegFromMaskText("0100000000000000", w));
    struct Case {
        const char* what;
        std::uint8_t chip, type, variant, language;
        std::uint8_t typeAfter;
    };
    const Case cases[] = {
        {"B4 board, B5 image", 7, 7, emu::kVariantB5, 0x0F, 8},
        {"B5 board, standard image", 7, 8, emu::kVariantStandard, 0x0F, 7},
        {"B5 board, B5 image", 9, 8, emu::kVariantB5, 0x09, 8},
        {"B4 board, standard image", 5, 7, emu::kVariantStandard, 0x09, 7},
        {"GSM board, standard image", 6, 4, emu::kVariantStandard, 0x0F, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageSpec spec;
        spec.chip = c.chip;
        spec.variant = c.variant;
        spec.language = c.language;
        spec.reg = w;  // the session's REG record patched in by the tool
        const Bytes img = EmulatorImage(spec);
        UpdaterRig r(c.chip, c.type, img);
        Panel& p = *r.panel;
        ASSERT_EQ(r.Switch()->code, 0x91);
        ASSERT_EQ(p.Mode(r.t), PanelMode::Starter);
        EXPECT_EQ(Ask(p, With(0x61, pat::kIdentify), r.t)->data, (Bytes{c.chip, c.typeAfter, 0x52}));
        EXPECT_TRUE(std::equal(img.begin(), img.begin() + 0x2000, p.flash.begin() + 0x70000));
        EXPECT_EQ(p.StarterLanguage(), c.language);
        EXPECT_EQ(p.StarterDigits(), "52");
        EXPECT_EQ(p.StarterReg(), w);
        EXPECT_TRUE(p.StarterSumOk());
        EXPECT_EQ(p.Stats().starterUpdates, 1u);

        // From then on: after the program ran and the Starter was started
        // again, and in a saved state.
        ASSERT_EQ(Ask(p, With(0x67, pat::kRestart), r.t)->code, 0x91);
        r.t += 250000;
        p.EnterStarter();
        EXPECT_EQ(Ask(p, With(0x61, pat::kIdentify), r.t)->data, (Bytes{c.chip, c.typeAfter, 0x52}));
        velmor::test::TempDir dir;
        std::string err;
        ASSERT_TRUE(SaveState(p, dir.File("s"), err)) << err;
        Panel q;
        ASSERT_TRUE(LoadState(q, dir.File("s"), err)) << err;
        EXPECT_EQ(q.Type(), c.typeAfter);
        EXPECT_EQ(q.StarterVersion(), 0x52);

        const auto j = BuildReport(p, nullptr, nullptr, r.t);
        EXPECT_EQ(j["starter"]["version"], "5.2");
        EXPECT_EQ(j["starter"]["language"], c.language);
        EXPECT_EQ(j["starter"]["reg_mask"], "0100000000000000");
        EXPECT_EQ(j["starter"]["checksum_ok"], true);
        EXPECT_EQ(j["starter"]["updates"], 1);
        EXPECT_EQ(j["starter"]["image"]["variant"], c.variant == emu::kVariantB5 ? "B5" : "standard");
        EXPECT_EQ(j["panel"]["type"], c.typeAfter);
    }
}

TEST(StarterUpdate, TheUpdaterRefusesWhatItCannotInstall) {
    const Bytes img = EmulatorImage();  // for chip 5
    struct Case {
        const char* what;
        std::uint8_t chip;
        Bytes request;
        std::uint32_t spoilCopyAt;  // 0: the copy at 0x60000 is right
    };
    Bytes wrongPattern = With(0xA5, pat::kSwitch);
    wrongPattern[6] ^= 0x01;
    const Case cases[] = {
        {"wrong switch pattern", 5, wrongPattern, 0},
        {"switch pattern cut short", 5, Bytes{0xA5, pat::kSwitch[0], pat::kSwitch[1], pat::kSwitch[2]}, 0},
        {"copy at 0x60000 differs", 5, With(0xA5, pat::kSwitch), 0x620FF},
        {"image for another flash chip", 7, With(0xA5, pat::kSwitch), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdaterRig r(c.chip, 7, img);
        Panel& p = *r.panel;
        if (c.spoilCopyAt) p.flash[c.spoilCopyAt] = 0x00;
        auto a = r.Switch(c.request);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->code, 0x93);
        EXPECT_EQ(p.Mode(r.t), PanelMode::Updater);  // no switch
        EXPECT_TRUE(std::equal(r.oldArea.begin(), r.oldArea.end(), p.flash.begin() + 0x70000));
        EXPECT_EQ(p.Stats().switchesRefused, 1u);
        EXPECT_EQ(p.Stats().starterUpdates, 0u);
        // The old Starter is still there for the next session.
        p.EnterStarter();
        EXPECT_EQ(Ask(p, With(0x61, pat::kIdentify), r.t)->data, (Bytes{c.chip, 7, 0x51}));
    }
}

}  // namespace
}  // namespace panelsim::test
