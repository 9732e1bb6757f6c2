// The ST microcontroller's programming mode as the panel's Starter passes
// commands to it (request 0x90), and its faults.
#include <gtest/gtest.h>

#include "Panel.h"
#include "StMicro.h"
#include "Wire.h"

namespace panelsim::test {
namespace {

struct StRig {
    explicit StRig(std::uint8_t type, StConfig st = {}) {
        PanelConfig cfg;
        cfg.type = type;
        cfg.st = st;
        panel = std::make_unique<Panel>(cfg);
    }
    // One ST command; its reply bytes (empty when the Starter refused it).
    Bytes St(const Bytes& cmd, std::uint8_t seconds = 1) {
        Bytes r{0x90, seconds, 0, static_cast<std::uint8_t>(cmd.size())};
        r.insert(r.end(), cmd.begin(), cmd.end());
        auto a = Ask(*panel, r, t);
        return a && a->code == 0x92 ? a->data : Bytes{};
    }
    Bytes Unlock() {
        const auto& u = panel->st.Config().unlock;
        return St({0x17, u[0], u[1], u[2], u[3]});
    }
    Bytes Program(std::uint32_t a, std::uint8_t value) {
        Bytes cmd{0x14};
        if (panel->st.Layout().addressBytes == 2) {
            cmd.push_back(static_cast<std::uint8_t>(a));
            cmd.push_back(static_cast<std::uint8_t>(a >> 8));
        } else {
            cmd.push_back(static_cast<std::uint8_t>(a >> 16));
            cmd.push_back(static_cast<std::uint8_t>(a >> 8));
            cmd.push_back(static_cast<std::uint8_t>(a));
        }
        cmd.resize(cmd.size() + 128, value);
        return St(cmd);
    }
    Bytes Checksum(std::uint32_t a) {
        return St({0x15, static_cast<std::uint8_t>(a >> 16), static_cast<std::uint8_t>(a >> 8),
                   static_cast<std::uint8_t>(a)});
    }
    std::unique_ptr<Panel> panel;
    std::int64_t t = 0;
};

TEST(PanelSt, KindAWritesItsProgramAreaOnlyWithWriteAccessOn) {
    StRig r(4);
    ASSERT_EQ(r.Unlock(), (Bytes{0x27, 0x00}));
    EXPECT_EQ(r.St({0x12, 0xAA}, 60), (Bytes{0x22, 0x01}));
    EXPECT_EQ(r.Program(0x2000, 0x00), (Bytes{0x24, 0x01}));
    ASSERT_EQ(r.St({0x1A, 0xFF}), Bytes{0x2A});
    EXPECT_EQ(r.St({0x12, 0xAA}, 60), (Bytes{0x22, 0x00}));
    EXPECT_EQ(r.St({0x13}, 3), (Bytes{0x23, 0x00}));
    EXPECT_EQ(r.Program(0x2000, 0x3C), (Bytes{0x24, 0x00}));
    EXPECT_EQ(r.panel->st.flash[0x207F], 0x3C);
    ASSERT_EQ(r.St({0x1A, 0x00}), Bytes{0x2A});
    EXPECT_EQ(r.Program(0x2080, 0x3C), (Bytes{0x24, 0x01}));
    // A restart of the panel closes the programming mode.
    r.panel->st.Reset();
    EXPECT_EQ(r.St({0x1A, 0xFF}), (Bytes{0x7F, 0x1A}));
}

TEST(PanelSt, AStuckByteIsSeenByTheChecksumsAndTheBlankCheckOnly) {
    // Stuck at the blank value: erase, blank check and programming pass, only
    // the block checksum shows it. Stuck elsewhere: the blank check fails
    // and so does programming over the byte that was never blank.
    struct Case {
        std::uint8_t value;
        Bytes blankCheck, program;
    };
    const Case cases[] = {{0x00, {0x23, 0x00}, {0x24, 0x00}}, {0x5A, {0x23, 0x01}, {0x24, 0x01}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.value));
        StConfig st;
        st.stuck[0x9010] = c.value;
        StRig r(7, st);  // kind C, blank 0x00
        ASSERT_EQ(r.Unlock(), (Bytes{0x27, 0x00}));
        ASSERT_EQ(r.St({0x12, 0xAA}, 60), (Bytes{0x22, 0x00}));
        EXPECT_EQ(r.St({0x13}, 3), c.blankCheck);
        EXPECT_EQ(r.Program(0x9000, 0xA7), c.program);
        const Bytes block(128, 0xA7);
        const std::uint16_t want = StBlockChecksum(block.data(), block.size());
        const Bytes sum = r.Checksum(0x9000);
        ASSERT_EQ(sum.size(), 3u);
        EXPECT_TRUE(sum[1] != static_cast<std::uint8_t>(want) || sum[2] != static_cast<std::uint8_t>(want >> 8));
        EXPECT_EQ(r.Checksum(0x9080), r.Checksum(0x9100));  // the blank blocks around it
    }
}

TEST(PanelSt, StuckOptionsNeverReadBackAsWritten) {
    for (bool stuck : {false, true}) {
        SCOPED_TRACE(stuck);
        StConfig st;
        st.optionsStuck = stuck;
        StRig r(5, st);  // kind B: 14 option bytes
        ASSERT_EQ(r.Unlock(), (Bytes{0x27, 0x00}));
        const Bytes set{0x03, 0xFC, 0x00, 0xFF, 0x0D, 0xF2, 0x01, 0xFE, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF};
        Bytes write{0x1B};
        write.insert(write.end(), set.begin(), set.end());
        EXPECT_EQ(r.St(write), Bytes{0x2B});
        EXPECT_EQ(r.St({0x1C, 0xAA}), Bytes{0x2C});
        const Bytes read = r.St({0x1D});
        ASSERT_EQ(read.size(), 16u);
        EXPECT_EQ(read[1], 0xAA);  // the protection takes effect either way
        EXPECT_EQ(Bytes(read.begin() + 2, read.end()) == set, !stuck);
    }
}

TEST(PanelSt, TheFskReadOfEachKindReturnsTheValues) {
    // The tool reads 128 bytes from the kind's FSK read address; the values
    // are bytes 4 and 5 of them (kind B's read runs past the flash end).
    struct Case {
        std::uint8_t type;
        Bytes read;
        std::size_t count;
    };
    const Case cases[] = {{4, {0x19, 0x80, 0xEF}, 131}, {5, {0x19, 0x02, 0x7F, 0xA0}, 132}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        StConfig st;
        st.fskPlus = 64;
        st.fskMinus = 10;
        StRig r(c.type, st);
        const Bytes got = r.St(c.read);
        ASSERT_EQ(got.size(), c.count);
        const std::size_t data = c.count - 128;
        EXPECT_EQ(got[data + 4], 64);
        EXPECT_EQ(got[data + 5], 10);
    }
}

TEST(PanelSt, VersionTextsIncludingMalformedOnes) {
    struct Case {
        const char* text;
        bool ok;
        std::array<std::uint8_t, 7> record;
    };
    const Case cases[] = {
        {"1.05 2021-03-04", true, {1, 0, 5, 0x20, 0x21, 0x03, 0x04}},
        {"1.05 2021-1A-04", true, {1, 0, 5, 0x20, 0x21, 0x1A, 0x04}},
        {"1.0: 2021-03-04", true, {1, 0, 10, 0x20, 0x21, 0x03, 0x04}},
        {"1.05-2021-03-04", false, {}},
        {"1.05 2021-03-0", false, {}},
        {"1.05 2021-03-0G", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::array<std::uint8_t, 7> r{};
        EXPECT_EQ(ParseStVersion(c.text, r), c.ok);
        if (c.ok) {
            EXPECT_EQ(r, c.record);
        }
    }
    // The ST answers with the record it holds: r2 = major, r3 = the two
    // minor digits, then the date bytes.
    StConfig st;
    ASSERT_TRUE(ParseStVersion("1.05 2021-1A-04", st.programVersion));
    StRig r(6, st);
    EXPECT_EQ(r.St({0x18}), (Bytes{0x28, 1, 0x05, 0x20, 0x21, 0x1A, 0x04, 0x00}));
}

}  // namespace
}  // namespace panelsim::test
