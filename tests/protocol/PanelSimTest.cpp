// The commands against the emulated panel, in-process over the virtual link.
#include <gtest/gtest.h>

#include "Panel.h"
#include "Settings.h"
#include "VirtualLink.h"
#include "session/LinkSpeed.h"
#include "protocol/Commands.h"
#include "session/SettingsLayouts.h"
#include "session/StCommandBox.h"
#include "protocol/PanelLink.h"
#include "support/TestSupport.h"

namespace velmor {
namespace {

struct SimRig {
    explicit SimRig(const panelsim::PanelConfig& cfg = {}, const panelsim::LinkConfig& link = {})
        : panel(cfg), serial(panel, "COM1", link) {
        serial.UseClock(rig.clock);
        ctx.rs.selectedPort = "COM1";
    }
    // Handshakes until the Starter answers (the session's connection loop).
    bool Connect() {
        for (int i = 0; i < 12; ++i)
            if (static_cast<int>(ctx.link.Handshake()) == 0) return true;
        return false;
    }
    // Identify and register a session tag as the session does.
    void Identify() {
        const auto id = velmor::Identify(ctx.link);
        ASSERT_TRUE(id.has_value());
        ASSERT_EQ(id->code, 0x92);
        ctx.panel.flashChip = id->chip;
        ctx.panel.panelType = id->type;
        ctx.link.starter.version = id->starterVersion;
        ctx.link.starter.tag = {0x5C, 0x11, 0x22, 0x33};
        ctx.link.starter.tagCountdown = 5;
        if (ctx.link.starter.version >= 0x52) {
            TagSet(ctx.link);
            ASSERT_TRUE(TagCheck(ctx.link));
        }
    }

    panelsim::Panel panel;
    panelsim::VirtualSerialLink serial;
    test::TestRig rig{EditionFr(), &serial};
    Context& ctx = rig.ctx;
};

TEST(PanelSim, ConnectRaiseSpeedAndIdentify) {
    panelsim::PanelConfig cfg;
    cfg.chip = 9;
    cfg.type = 7;
    SimRig r(cfg);
    r.ctx.link.speed = 2;  // as a previous session left it; the panel is at 9600
    r.ctx.link.fastLinkAllowed = true;
    ASSERT_TRUE(OpenLink(r.ctx));
    ASSERT_TRUE(r.Connect());
    EXPECT_EQ(r.ctx.link.speed, 2);
    EXPECT_EQ(r.serial.OpenBaud(), 115200u);
    r.Identify();
    EXPECT_EQ(r.ctx.panel.flashChip, 9);
    EXPECT_EQ(r.ctx.panel.panelType, 7);
    EXPECT_EQ(r.ctx.link.starter.version, 0x52);
    std::uint8_t lang = 0;
    ASSERT_TRUE(ByteRead(r.ctx.link, 0x71FF9, lang));
    EXPECT_EQ(lang, r.panel.StarterLanguage());
}

TEST(PanelSim, NoFastLinkStaysAt9600) {
    SimRig r;
    ASSERT_TRUE(OpenLink(r.ctx));
    ASSERT_TRUE(r.Connect());
    EXPECT_EQ(r.ctx.link.speed, 0);
    EXPECT_EQ(r.serial.OpenBaud(), 9600u);
    EXPECT_EQ(r.panel.Stats().requests.count(0x14), 0u);
}

TEST(PanelSim, EraseWriteReadAndVerify) {
    SimRig r;
    r.ctx.link.fastLinkAllowed = true;
    ASSERT_TRUE(OpenLink(r.ctx));
    ASSERT_TRUE(r.Connect());
    r.Identify();

    EXPECT_EQ(SectorErase(r.ctx.link, 1), Outcome::Done);
    Page page{};
    for (int i = 0; i < 256; ++i) page[i] = static_cast<std::uint8_t>(i ^ 0xA5);
    page[255] = 0xFF;  // travels first and stuffed
    EXPECT_EQ(PageWrite(r.ctx.link, 0x12000, page), Outcome::Done);
    Page back{};
    ASSERT_TRUE(PageRead(r.ctx.link, 0x12000, back));
    EXPECT_EQ(back, page);

    std::vector<std::uint8_t> block(page.begin(), page.end());
    block.resize(512, 0xFF);  // the next page is erased
    CheckValues v;
    ASSERT_TRUE(BlockCheck(r.ctx.link, 0x12000, v));
    EXPECT_EQ(v, ComputeBlockCheck(block.data(), block.size()));

    // The reserved page is filled by the Starter.
    EXPECT_EQ(PageWrite(r.ctx.link, 0x10000, page), Outcome::Done);
    EXPECT_EQ(r.panel.Stats().reservedWrites, 1u);
    EXPECT_EQ(r.panel.Stats().pageWrites, 1u);

    // Many page writes: the tag is checked along the way and always holds.
    for (std::uint32_t a = 0x12100; a < 0x14000; a += 0x100) ASSERT_EQ(PageWrite(r.ctx.link, a, page), Outcome::Done);
    EXPECT_GE(r.panel.Stats().requests.at(0x1F), 3u);

    // Another session's tag: nothing is erased.
    r.ctx.link.starter.tag = {1, 2, 3, 4};
    EXPECT_EQ(SectorErase(r.ctx.link, 1), Outcome::Failed);
    EXPECT_EQ(r.panel.flash[0x12000], page[0]);
}

TEST(PanelSim, SettingsChecksumStaysConsistent) {
    panelsim::PanelConfig cfg;
    cfg.type = 2;
    SimRig r(cfg);
    ASSERT_TRUE(OpenLink(r.ctx));
    ASSERT_TRUE(r.Connect());
    r.Identify();
    const auto layout = panelsim::SettingsLayout(2, 1);
    ASSERT_TRUE(panelsim::CheckPages(r.panel.settings[0], layout).Consistent());

    EXPECT_TRUE(SettingsByteWriteChecked(SettingsAccessOf(r.ctx), 1, 0x8155, 0x42));
    EXPECT_TRUE(SettingsByteWriteChecked(SettingsAccessOf(r.ctx), 1, 0xFE10, 0x17));  // the page that holds the flag table
    EXPECT_EQ(r.panel.settings[0][0x8155], 0x42);
    EXPECT_TRUE(panelsim::CheckPages(r.panel.settings[0], layout).Consistent());

    SettingsBlock out{};
    for (int i = 0; i < 64; ++i) out[i] = static_cast<std::uint8_t>(0xC0 + i);
    SettingsWrite(r.ctx.link, 2, 0x9040, out);
    EXPECT_FALSE(r.ctx.link.starter.writeFailure);
    SettingsBlock in{};
    ASSERT_TRUE(SettingsRead(r.ctx.link, 2, 0x9040, in));
    EXPECT_EQ(in, out);
    SettingsStringWrite(r.ctx.link, 1, 0x9000, {7, 8, 9});
    std::uint8_t b = 0;
    ASSERT_TRUE(SettingsByteRead(r.ctx.link, 1, 0x9002, b));
    EXPECT_EQ(b, 9);
}

TEST(PanelSim, DisplayAndRestart) {
    SimRig r;
    ASSERT_TRUE(OpenLink(r.ctx));
    DisplayText(r.ctx.link, "CORVANT B4 1.21", "Express mode    ", true);
    EXPECT_EQ(r.panel.Display().line1, "CORVANT B4 1.21 ");
    EXPECT_EQ(r.panel.Display().line2, "Express mode    ");
    EXPECT_TRUE(Restart(r.ctx.link));
    EXPECT_EQ(r.panel.Stats().restarts, 1u);
}

TEST(PanelSim, RefusalsAndPowerCut) {
    panelsim::PanelConfig cfg;
    cfg.refuse[0x62] = 0x93;
    SimRig r(cfg);
    ASSERT_TRUE(OpenLink(r.ctx));
    std::uint8_t b = 0;
    EXPECT_FALSE(ByteRead(r.ctx.link, 0x100, b));
    EXPECT_EQ(r.panel.Stats().requests.at(0x62), 4u);  // four bad rounds of one answered send

    panelsim::PanelConfig cut;
    cut.silentAfter = 0;
    SimRig s(cut);
    ASSERT_TRUE(OpenLink(s.ctx));
    EXPECT_FALSE(ByteRead(s.ctx.link, 0x100, b));
    EXPECT_EQ(s.rig.window.statusPanel[1], " COM1 9600 bps");
}

TEST(PanelSim, NoisyLineStillReadsRightBytes) {
    // Lost bytes and single bit errors are caught by the check bytes and the
    // request is repeated. (Two errors of the same bit in opposite directions
    // pass S and X alike: the line format cannot see them, so the noise here
    // stays low enough that one answer never carries two.)
    panelsim::LinkConfig link;
    link.lineTiming = true;
    link.faults.noise = 0.0003;
    link.faults.drop = 0.002;
    link.faults.seed = 7;
    SimRig r({}, link);
    r.ctx.link.fastLinkAllowed = true;
    ASSERT_TRUE(OpenLink(r.ctx));
    ASSERT_TRUE(r.Connect());
    for (std::uint32_t a = 0x70000; a < 0x72000; a += 0x100) {
        Page p{};
        ASSERT_TRUE(PageRead(r.ctx.link, a, p));
        EXPECT_TRUE(std::equal(p.begin(), p.end(), r.panel.flash.begin() + a)) << std::hex << a;
    }
    EXPECT_GT(r.serial.Engine().FlippedBytes(), 0u);
    EXPECT_GT(r.serial.Engine().DroppedBytes(), 0u);
}

}  // namespace
}  // namespace velmor
