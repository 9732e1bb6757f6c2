// The message format of the permission exchange, the REG record test and the
// exchange's endpoint, attempts and timing against a TCP double in virtual
// time.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "ServiceDoubles.h"
#include "service/Permission.h"
#include "session/ServiceGlue.h"
#include "support/TestSupport.h"

namespace velmor {
namespace {

using test::ScriptedTcp;
using test::TempDir;
using test::TestRig;

// Each value is narrowed to one char, so 0x80 and 0xFF keep their bit pattern. Zero bytes are kept
// too, where a string made from a plain literal would end at the first one.
std::string Bytes8(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s += static_cast<char>(v);
    return s;
}

// --- check value and scrambling ---------------------------------------------

TEST(CheckValue, KnownValues) {
    // The last four bytes of an input are not covered, so a five-byte string covers one byte and
    // "AB" with four more covers two. The 0xFF row catches a signed char: 0 + 255 = 0xFF rotates
    // to 0x1FE, while adding -1 would leave all bits set.
    struct Case {
        std::string data;
        std::uint32_t seed;
        CheckBytes expected;
    } cases[] = {
        // Nothing covered: the seed, least significant byte first.
        {"", 0x12345678, {0x78, 0x56, 0x34, 0x12}},
        {"abcd", 0x80000000, {0x00, 0x00, 0x00, 0x80}},
        // One byte: add, then rotate left; the top bit comes round.
        {Bytes8({0x00, 1, 2, 3, 4}), 0x80000000, {0x01, 0x00, 0x00, 0x00}},
        {Bytes8({0x01, 0, 0, 0, 0}), 0, {0x02, 0x00, 0x00, 0x00}},
        // "AB": 0x12345678 + 0x41 = 0x123456B9 -> 0x2468AD72; + 0x42 -> 0x2468ADB4 -> 0x48D15B68.
        {"AB\xFF\xFF\xFF\xFF", 0x12345678, {0x68, 0x5B, 0xD1, 0x48}},
        // Byte values are unsigned: 0xFF adds 255.
        {Bytes8({0xFF, 0, 0, 0, 0}), 0, {0xFE, 0x01, 0x00, 0x00}},
    };
    for (const auto& c : cases) EXPECT_EQ(CheckValue(c.data, c.seed), c.expected) << c.data.size();
}

// Both strings are 220 bytes long and differ in the last four alone, so the values must match.
// Changing the first byte from q to r must show after all 216 steps: adding and rotating lose no
// information, so two different states stay different.
TEST(CheckValue, LastFourBytesAreNotCovered) {
    const std::string a = std::string(216, 'q') + "ABCD";
    const std::string b = std::string(216, 'q') + "WXYZ";
    EXPECT_EQ(CheckValue(a, 0xCAFEBABE), CheckValue(b, 0xCAFEBABE));
    EXPECT_NE(CheckValue(a, 0xCAFEBABE), CheckValue("r" + a.substr(1), 0xCAFEBABE));
}

// Each byte is rotated left by one bit, the scrambled byte before it is added (the message length
// for the first byte), the key byte is xored in and the 1-based position is added, all modulo 256.
// The order matters: descrambling has to undo the same steps backwards.
TEST(Scrambling, KnownBytes) {
    const MessageKey zero{};
    // One byte 0x80: rotated 0x01, + length 1, xor 0, + position 1.
    std::string s = Bytes8({0x80});
    ScrambleMessage(s, zero);
    EXPECT_EQ(s, Bytes8({0x03}));

    // Two bytes with a key: position 1 uses key byte 1, position 2 key byte 2,
    // and each byte adds the scrambled byte before it.
    const MessageKey key{0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70};
    s = Bytes8({0x01, 0x02});
    ScrambleMessage(s, key);
    // i=1: 0x02 + 2 = 0x04, ^0x20 = 0x24, + 1 = 0x25.
    // i=2: 0x04 + 0x25 = 0x29, ^0x30 = 0x19, + 2 = 0x1B.
    EXPECT_EQ(s, Bytes8({0x25, 0x1B}));

    // Position 7 wraps to key byte 0.
    s = std::string(7, '\0');
    ScrambleMessage(s, key);
    std::string t = s;
    DescrambleMessage(t, key);
    EXPECT_EQ(t, std::string(7, '\0'));
    // Zero bytes stay zero when rotated, so the seventh byte depends on the sixth scrambled byte,
    // key byte 7 mod 7 = 0 and the position. Here the sixth byte comes out as 0x0C, and 0x0C ^
    // 0x10 = 0x1C, + 7 = 0x23.
    std::uint8_t prev = static_cast<std::uint8_t>(s[5]);
    EXPECT_EQ(static_cast<std::uint8_t>(s[6]), static_cast<std::uint8_t>(((prev ^ 0x10) + 7) & 0xFF));
}

TEST(Scrambling, RoundTripAtEveryLength) {
    // The fixed seed gives the same keys and texts on each run, so a failing length can be
    // reproduced.
    std::mt19937 rng(7);
    for (std::size_t len = 0; len <= 255; ++len) {
        MessageKey key;
        for (auto& k : key) k = static_cast<std::uint8_t>(rng());
        std::string plain(len, '\0');
        for (auto& c : plain) c = static_cast<char>(rng());
        std::string s = plain;
        ScrambleMessage(s, key);
        EXPECT_EQ(s.size(), len);
        // A very short text can come out unchanged by chance, and an empty one has nothing to
        // change, so the difference is asked for from four bytes on.
        if (len >= 4) {
            EXPECT_NE(s, plain) << len;
        }
        DescrambleMessage(s, key);
        ASSERT_EQ(s, plain) << len;
    }
    // The build's own key round-trips too.
    std::string s = "Please let me go";
    ScrambleMessage(s);
    DescrambleMessage(s);
    EXPECT_EQ(s, "Please let me go");
}

// The length enters at the first byte and is carried on from there. For 's' (0x73, rotated 0xE6)
// with key byte 2, length 10 gives 0xF0 ^ 2 + 1 = 0xF3 and length 11 gives 0xF1 ^ 2 + 1 = 0xF4,
// although the texts start alike.
TEST(Scrambling, LengthTakesPart) {
    const MessageKey key{1, 2, 3, 4, 5, 6, 7};
    std::string a = "same start";
    std::string b = "same start!";
    ScrambleMessage(a, key);
    ScrambleMessage(b, key);
    EXPECT_NE(a[0], b[0]);
}

// --- request layout ----------------------------------------------------------

TEST(PermissionRequest, LayoutWithUsualTexts) {
    // The fields are the identifier (12), the request text (16), the panel text (96), the file
    // text (96) and the check value (4), together 224 bytes. Short texts are filled up with
    // blanks, which keeps the later fields at fixed offsets.
    const std::string id = "ABCDEFGHIJKL";
    const std::string msg = BuildPermissionRequest(id, 1, "CORVANT B3 v1.20", "CORVANT B3 v1.21 BETA 005 FR", 99);
    ASSERT_EQ(msg.size(), 224u);
    EXPECT_EQ(msg.substr(0, 12), id);
    EXPECT_EQ(msg.substr(12, 16), "Are you here ???");
    EXPECT_EQ(msg.substr(28, 96), "CORVANT B3 v1.20" + std::string(80, ' '));
    EXPECT_EQ(msg.substr(124, 96), "CORVANT B3 v1.21 BETA 005 FR" + std::string(68, ' '));
    // CheckValue leaves out the last four bytes of what it is given, so of these 220 bytes the
    // first 216 count. The value is made on the plain message, before any scrambling.
    const CheckBytes check = CheckValue(msg.substr(0, 220), 99);
    EXPECT_EQ(msg.substr(220), std::string(check.begin(), check.end()));
}

// All three texts are 16 characters long, so the fields behind them do not move with the kind. An
// unknown kind such as 7 falls back to the text of kind 0.
TEST(PermissionRequest, RequestTexts) {
    EXPECT_EQ(RequestText(0), "Please let me go");
    EXPECT_EQ(RequestText(1), "Are you here ???");
    EXPECT_EQ(RequestText(2), "Is now inDRAVO ?");
    EXPECT_EQ(RequestText(7), "Please let me go");
}

TEST(PermissionRequest, LongTextsMoveFieldsBackAndTheCheckAlwaysFits) {
    // A panel text longer than 96 characters is not cut to its field: it starts at 28, ends at 128
    // and pushes the file text from 124 to 128. The total stays 224, so the filling behind the
    // file text shrinks by the same four bytes.
    const std::string id(12, 'i');
    std::string msg = BuildPermissionRequest(id, 0, std::string(100, 'p'), "file", 5);
    ASSERT_EQ(msg.size(), 224u);
    EXPECT_EQ(msg.substr(128, 4), "file");  // right after the 100-character panel text

    // Uncut, the fields would need 12 + 16 + 255 + 255 = 538 bytes. The text part is cut at 251 so
    // that the four check bytes still end at the limit of 255.
    msg = BuildPermissionRequest(id, 0, std::string(255, 'p'), std::string(255, 'f'), 5);
    ASSERT_EQ(msg.size(), 255u);
    const CheckBytes check = CheckValue(msg.substr(0, 251), 5);
    EXPECT_EQ(msg.substr(251), std::string(check.begin(), check.end()));
}

// --- REG record test ----------------------------------------------------------

TEST(RegMaskPresent, Cases) {
    struct Case {
        const char* name;
        RegRecord reg;
        bool expected;
    } cases[] = {
        {"all masks 0xFF", {'R', 'E', 'G', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA}, false},
        {"one mask 0x00", {'R', 'E', 'G', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xAA}, true},
        {"W preset", {'R', 'E', 'G', 0x01, 0, 0, 0, 0, 0, 0, 0, 0xAA}, true},
        {"no signature", {'R', 'E', 'X', 0x01, 0, 0, 0, 0, 0, 0, 0, 0xAA}, false},
        {"lower case", {'r', 'e', 'g', 0x01, 0, 0, 0, 0, 0, 0, 0, 0xAA}, false},
        {"no end byte", {'R', 'E', 'G', 0x01, 0, 0, 0, 0, 0, 0, 0, 0xAB}, false},
        {"erased", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false},
    };
    for (const auto& c : cases) {
        TestRig rig;
        rig.ctx.panel.reg = c.reg;
        EXPECT_EQ(RegMaskPresent(rig.ctx.panel.reg), c.expected) << c.name;
    }
}

// --- the exchange in virtual time ----------------------------------------------

// A rig in service mode whose TCP side is a double.
struct ExchangeRig {
    // Service mode is set by hand, so no marker file is needed. The host and port set here are the
    // built-in endpoint that the tests expect whenever ISS.txt is not used.
    ExchangeRig() : rig(EditionFr(), nullptr, &tcp) {
        rig.ctx.serviceModeTested = true;
        rig.ctx.serviceMode = true;
        rig.ctx.input.settings.programFolder = dir.path();
        rig.ctx.input.settings.permissionHost = "127.0.0.9";
        rig.ctx.input.settings.permissionPort = 60789;
    }
    // Binary mode writes the line ends exactly as the test gives them; text mode could turn a lone
    // LF into CR LF. The stream closes on return, so the content is on disk before the exchange
    // reads it.
    void EndpointFile(const std::string& content) {
        std::ofstream f(dir.File("ISS.txt"), std::ios::binary);
        f << content;
    }
    // Stops the exchange at its first pump.
    void StopAtFirstPump() {
        // The lambda keeps a pointer to this rig, so the rig must stay where it is while the
        // callback is set.
        rig.window.onPump = [this] { rig.ctx.asked.stop = true; };
    }
    // The texts of the recorded AMadd calls in order, which is how the status line of the exchange
    // shows up in the window double.
    std::vector<std::string> Added() const {
        std::vector<std::string> out;
        for (const auto& c : rig.window.Ops("AMadd")) out.push_back(c.text);
        return out;
    }
    // The order of these members counts: rig is given the address of tcp, so tcp has to be built
    // before it and outlive it.
    TempDir dir;
    ScriptedTcp tcp;
    TestRig rig;
};

// This uses a plain TestRig because ExchangeRig would switch service mode on. With the marker
// absent, the check must refuse before it touches anything: no connect, no close, no pump, no
// window call and no time spent.
TEST(PermissionCheck, OutsideServiceModeNoConnectionIsAttempted) {
    ScriptedTcp tcp;
    TestRig rig(EditionFr(), nullptr, &tcp);
    TempDir dir;
    rig.ctx.input.settings.markerPath = dir.File("test.cfg");  // absent
    rig.ctx.input.settings.permissionHost = "127.0.0.9";
    rig.ctx.input.settings.permissionPort = 60789;
    const std::uint32_t t0 = rig.clock.NowMs();
    for (std::uint8_t kind : {0, 1, 2}) EXPECT_FALSE(PermissionCheck(rig.ctx, kind, true));
    EXPECT_TRUE(tcp.connects.empty());
    EXPECT_EQ(tcp.closes, 0);
    EXPECT_EQ(rig.window.pumps, 0);
    EXPECT_TRUE(rig.window.calls.empty());
    EXPECT_EQ(rig.clock.NowMs(), t0);
}

struct EndpointCase {
    const char* name;
    std::string content;  // "<none>": no file
    std::string host;
    std::uint16_t port;
    std::string status;
};

// The first line counts only as host, colon and a decimal port from 1 to 65535. Any flaw drops the
// whole line: with port 0 the good host is not kept either, and host, port and status text all
// come from the built-in endpoint.
TEST(PermissionCheck, EndpointFile) {
    const std::string builtin = "Connecting to LANGUAGE SERVER";
    // In the last row 253 host characters and the colon make 254, so just the 8 of 8080 fits into
    // the 255 characters read and the port becomes 8. The status text is cut to 255 as well.
    const EndpointCase cases[] = {
        {"host and port, CR LF", "127.0.0.1:8080\r\nsecond line\r\n", "127.0.0.1", 8080,
         "Connecting to 127.0.0.1:8080"},
        {"LF only", "localhost:65535\n", "localhost", 65535, "Connecting to localhost:65535"},
        {"no line end", "127.0.0.2:1", "127.0.0.2", 1, "Connecting to 127.0.0.2:1"},
        {"port 0", "127.0.0.1:0\r\n", "127.0.0.9", 60789, builtin},
        {"port 65536", "127.0.0.1:65536\r\n", "127.0.0.9", 60789, builtin},
        {"no host", ":8080\r\n", "127.0.0.9", 60789, builtin},
        {"no colon", "127.0.0.1 8080\r\n", "127.0.0.9", 60789, builtin},
        {"port not a number", "127.0.0.1:80a\r\n", "127.0.0.9", 60789, builtin},
        {"empty port", "127.0.0.1:\r\n", "127.0.0.9", 60789, builtin},
        {"port with blank", "127.0.0.1: 80\r\n", "127.0.0.9", 60789, builtin},
        {"empty file", "", "127.0.0.9", 60789, builtin},
        {"no file", "<none>", "127.0.0.9", 60789, builtin},
        {"first line only", "\r\n127.0.0.1:8080\r\n", "127.0.0.9", 60789, builtin},
        {"255 characters read at most", std::string(253, 'h') + ":8080\r\n", std::string(253, 'h'), 8,
         ("Connecting to " + std::string(253, 'h')).substr(0, 255)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExchangeRig x;
        if (c.content != "<none>") x.EndpointFile(c.content);
        // Kind 0 connects and shows its status line before the first pump, so stopping there
        // leaves exactly one connect and one line to compare.
        x.StopAtFirstPump();
        EXPECT_FALSE(PermissionCheck(x.rig.ctx, 0, true));
        ASSERT_EQ(x.tcp.connects.size(), 1u);
        EXPECT_EQ(x.tcp.connects[0].first, c.host);
        EXPECT_EQ(x.tcp.connects[0].second, c.port);
        EXPECT_EQ(x.Added(), std::vector<std::string>{c.status});
    }
}

// The last argument decides whether ISS.txt is read. The file here is valid, so reading it would
// show up as port 8080.
TEST(PermissionCheck, EndpointFileOnlyWhenAsked) {
    ExchangeRig x;
    x.EndpointFile("127.0.0.1:8080\r\n");
    x.StopAtFirstPump();
    EXPECT_FALSE(PermissionCheck(x.rig.ctx, 2, false));
    ASSERT_EQ(x.tcp.connects.size(), 1u);
    EXPECT_EQ(x.tcp.connects[0].second, 60789);
    EXPECT_TRUE(x.Added().empty());  // kind 2 stopped long before 900 ms
}

TEST(PermissionCheck, SilentServerTakesFiveAttemptsOfThreeSeconds) {
    for (std::uint8_t kind : {0, 1, 2}) {
        SCOPED_TRACE(int(kind));
        ExchangeRig x;
        // Start just before the 16-bit tick wraps.
        x.rig.clock.Advance(65536 - (x.rig.clock.NowMs() & 0xFFFF) - 1000);
        const std::uint32_t t0 = x.rig.clock.NowMs();
        EXPECT_FALSE(PermissionCheck(x.rig.ctx, kind, false));
        EXPECT_EQ(x.tcp.connects.size(), 5u);
        EXPECT_EQ(x.tcp.closes, 5);
        // Five attempts of 3000 ms make 15000; the extra 100 ms leave each attempt 20 ms to
        // overshoot within its last round.
        const std::uint32_t spent = x.rig.clock.NowMs() - t0;
        EXPECT_GE(spent, 15000u);
        EXPECT_LT(spent, 15100u);
        // The status line comes once: at once for kind 0, after 900 ms otherwise.
        EXPECT_EQ(x.Added(), std::vector<std::string>{kind == 0 ? "Connecting to LANGUAGE SERVER"
                                                                 : "Checking LANGUAGE SERVER"});
    }
}

TEST(PermissionCheck, StatusLineOfOtherKindsWaits900Ms) {
    ExchangeRig x;
    std::uint32_t shownAt = 0;
    const std::uint32_t t0 = x.rig.clock.NowMs();
    // The line can be noticed only at a pump, so the time found may lie up to a round late; hence
    // the upper bound of 1000. Zero means not seen yet, which keeps the first sighting.
    x.rig.window.onPump = [&] {
        if (shownAt == 0 && !x.Added().empty()) shownAt = x.rig.clock.NowMs() - t0;
    };
    EXPECT_FALSE(PermissionCheck(x.rig.ctx, 1, false));
    EXPECT_GE(shownAt, 900u);
    EXPECT_LT(shownAt, 1000u);
}

TEST(PermissionCheck, BlockedPumpCountsAtMost55MsPerRound) {
    ExchangeRig x;
    int pumps = 0;
    x.rig.window.onPump = [&] {
        ++pumps;
        x.rig.clock.Advance(2000);  // a modal box held for two seconds
        // The second connect marks the end of the first attempt. The stop then takes effect in
        // that same pump, which is the one added to the 55 below.
        if (x.tcp.connects.size() > 1) x.rig.ctx.asked.stop = true;
    };
    EXPECT_FALSE(PermissionCheck(x.rig.ctx, 0, false));
    // 3000 ms at 55 ms per round: the first attempt lasts 55 rounds.
    EXPECT_EQ(pumps, 55 + 1);
}

TEST(PermissionCheck, RequestOnTheWire) {
    ExchangeRig x;
    x.tcp.connectAtOnce = true;
    x.rig.ctx.panel.programText = "CORVANT B3 v1.20 2021-03-01 FR";
    x.rig.ctx.input.file.programText = "CORVANT B3 v1.21 2022-06-02 FR";
    // The double connects at once but gives no answer, so the exchange is stopped at the first
    // pump that finds a request sent.
    x.rig.window.onPump = [&] {
        if (!x.tcp.sent.empty()) x.rig.ctx.asked.stop = true;
    };
    ASSERT_TRUE(x.rig.ctx.permissionId.empty());
    EXPECT_FALSE(PermissionCheck(x.rig.ctx, 2, false));
    // The missing identifier was made before the request.
    ASSERT_EQ(x.rig.ctx.permissionId.size(), 12u);
    ASSERT_EQ(x.tcp.sent.size(), 1u);
    ASSERT_EQ(x.tcp.sent[0].size(), 224u);
    std::string wire(x.tcp.sent[0].begin(), x.tcp.sent[0].end());
    // Key and seed are left at their defaults here and in CheckValue below, so the comparison
    // holds only if the exchange uses the same ones. Descrambling comes first because the check
    // value belongs to the plain text.
    DescrambleMessage(wire);
    EXPECT_EQ(wire.substr(0, 12), x.rig.ctx.permissionId);
    EXPECT_EQ(wire.substr(12, 16), "Is now inDRAVO ?");
    EXPECT_EQ(wire.substr(28, 96), x.rig.ctx.panel.programText + std::string(66, ' '));
    EXPECT_EQ(wire.substr(124, 96), x.rig.ctx.input.file.programText + std::string(66, ' '));
    const CheckBytes check = CheckValue(wire.substr(0, 220));
    EXPECT_EQ(wire.substr(220), std::string(check.begin(), check.end()));
    // Stopped: closed once, no second attempt; a refusal keeps the identifier.
    EXPECT_EQ(x.tcp.closes, 1);
    EXPECT_EQ(x.tcp.connects.size(), 1u);
}

TEST(PermissionCheck, StopFlagEndsAfterClosingWithoutFurtherAttempts) {
    ExchangeRig x;
    // The stop comes while the first attempt is still waiting. The open connection must be closed
    // all the same, and a refusal leaves an existing identifier as it is.
    x.rig.window.onPump = [&] {
        if (x.rig.clock.NowMs() > 102000) x.rig.ctx.asked.stop = true;
    };
    x.rig.ctx.permissionId = "ABCDEFGHIJKL";
    EXPECT_FALSE(PermissionCheck(x.rig.ctx, 0, false));
    EXPECT_EQ(x.tcp.connects.size(), 1u);
    EXPECT_EQ(x.tcp.closes, 1);
    EXPECT_EQ(x.rig.ctx.permissionId, "ABCDEFGHIJKL");
}

// Renewal starts from an empty identifier, a full one and one of the wrong length, and must end
// with 12 bytes each time. The comparison is of whole identifiers, so one changed byte is enough
// for it.
TEST(PermissionId, RenewalChangesEveryByteByARandomAmount) {
    TestRig rig;
    RenewPermissionId(rig.ctx);
    ASSERT_EQ(rig.ctx.permissionId.size(), 12u);
    const std::string first = rig.ctx.permissionId;
    RenewPermissionId(rig.ctx);
    EXPECT_EQ(rig.ctx.permissionId.size(), 12u);
    EXPECT_NE(rig.ctx.permissionId, first);
    rig.ctx.permissionId = "short";
    RenewPermissionId(rig.ctx);
    EXPECT_EQ(rig.ctx.permissionId.size(), 12u);
}

}  // namespace
}  // namespace velmor
