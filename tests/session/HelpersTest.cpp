#include <gtest/gtest.h>

#include <string>

#include "base/Texts.h"
#include "session/Helpers.h"
#include "support/TestSupport.h"

namespace velmor {
namespace {

TEST(Helpers, HexAndDecText) {
    // The digit count is exact: short values get leading zeros, and longer ones lose their high
    // digits, so 0x1234 with 2 digits gives "34" and 0 digits give an empty text.
    struct { std::uint32_t v; int d; const char* want; } hex[] = {
        {0x1A, 4, "001A"}, {0x1234, 2, "34"}, {0xABCDEF01, 8, "ABCDEF01"}, {5, 0, ""}, {0xFF, 2, "FF"}};
    for (const auto& c : hex) EXPECT_EQ(HexText(c.v, c.d), c.want) << c.v;
    EXPECT_EQ(DecText(7, 3), "  7");
    // Unlike HexText, the width is only a minimum: a longer number keeps all its digits, and a
    // minus sign takes up one place.
    EXPECT_EQ(DecText(1234, 2), "1234");
    EXPECT_EQ(DecText(-5, 3), " -5");
}

// Texts are cut after 255 characters; a letter of several UTF-8 bytes stays
// whole, and ASCII is cut at 255 bytes as ever.
TEST(Helpers, Cut255KeepsWholeLetters) {
    const auto N = [](std::size_t n, const std::string& s) {
        std::string r;
        for (std::size_t i = 0; i < n; ++i) r += s;
        return r;
    };
    // Letters of two, three and four bytes make byte and letter counts differ: 85 rounds of space,
    // e and euro are 255 letters but 510 bytes.
    const std::string e = "\xC3\xA9", euro = "\xE2\x82\xAC", face = "\xF0\x9F\x98\x80";
    const struct {
        const char* what;
        std::string text, want;
    } rows[] = {
        {"empty", "", ""},
        {"255 ASCII", N(255, "a"), N(255, "a")},
        {"256 ASCII", N(256, "a"), N(255, "a")},
        {"a long ASCII path", N(5000, "d/"), N(127, "d/") + "d"},
        {"255 two-byte letters (510 bytes) stay", N(255, e), N(255, e)},
        {"300 two-byte letters", N(300, e), N(255, e)},
        {"300 four-byte letters", N(300, face), N(255, face)},
        {"the 255th letter is three bytes long", N(254, "a") + euro + "x", N(254, "a") + euro},
        {"the 256th letter is three bytes long", N(255, "a") + euro, N(255, "a")},
        {"mixed letters", N(100, " " + e + euro), N(85, " " + e + euro)},
        // Bytes of another encoding (a Latin-1 name) count one each.
        {"Latin-1 bytes", N(300, "\xE9"), N(255, "\xE9")},
        {"a stray continuation byte", "\x80" + N(300, e), "\x80" + N(254, e)},
        {"a cut sequence", "\xE2\x82" + N(300, "b"), "\xE2\x82" + N(253, "b")},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(Cut255(r.text), r.want);
    }
}

TEST(Helpers, WrapRotateAndBits) {
    std::uint8_t b = 0xF0;
    // 0xF0 + 0x20 is 0x110, and the carry out of the byte is dropped.
    AddByte(b, 0x20);
    EXPECT_EQ(b, 0x10);
    std::uint16_t w = 0x0001;
    SubWord(w, 0x0002);
    EXPECT_EQ(w, 0xFFFF);
    std::uint32_t l = 0xFFFFFFFF;
    AddLong(l, 2);
    EXPECT_EQ(l, 1u);
    // The top bit comes back in at bit 0: 0x81 shifted left leaves 0x02, plus 1 gives 0x03.
    EXPECT_EQ(RotateByte(0x81), 0x03);
    std::uint32_t r = 0x80000001;
    RotateLong(r);
    EXPECT_EQ(r, 0x00000003u);
    EXPECT_TRUE(BitSet(0x80000000LL, 31));
    EXPECT_FALSE(BitSet(0x7FFFFFFF, 31));
}

TEST(Helpers, WaitMsCountsAndStops) {
    test::TestRig rig;
    const auto t0 = rig.clock.NowMs();
    rig.ctx.link.WaitMs(500);
    EXPECT_GE(rig.clock.NowMs() - t0, 500u);
    EXPECT_LE(rig.clock.NowMs() - t0, 510u);

    // Stop pressed during the wait ends it early.
    int pumps = 0;
    rig.window.onPump = [&] { if (++pumps == 5) rig.ctx.asked.stop = true; };
    const auto t1 = rig.clock.NowMs();
    rig.ctx.link.WaitMs(500);
    EXPECT_LT(rig.clock.NowMs() - t1, 100u);

    // Already set: returns after the first round.
    rig.window.pumps = 0;
    rig.window.onPump = nullptr;
    rig.ctx.link.WaitMs(500);
    EXPECT_EQ(rig.window.pumps, 1);
}

TEST(Helpers, ImageStoreFetchStayInsideBuffer) {
    test::TestRig rig;
    const std::uint8_t src[4] = {1, 2, 3, 4};
    ImageStore(rig.ctx.input.image, 0x7FFFE, src, 4);  // only two bytes fit
    std::uint8_t dst[4] = {9, 9, 9, 9};
    ImageFetch(rig.ctx.input.image, 0x7FFFE, dst, 4);
    EXPECT_EQ(dst[0], 1);
    EXPECT_EQ(dst[1], 2);
    EXPECT_EQ(dst[2], 9);
    EXPECT_EQ(rig.ctx.input.image.size(), kImageSize);
}

TEST(Helpers, AskBoxOkOnlyIsFalse) {
    test::TestRig rig;
    rig.window.boxAnswers = {true, true};
    EXPECT_FALSE(AskBox(rig.ctx.window, "x", BoxType::Error, true));
    EXPECT_TRUE(AskBox(rig.ctx.window, "Abort ?", BoxType::Confirmation, false));
    EXPECT_EQ(AskBox(rig.ctx.window, std::string(300, 'a'), BoxType::Confirmation, false), true);
    EXPECT_EQ(rig.window.boxes.back().size(), 255u);
}

}  // namespace
}  // namespace velmor
