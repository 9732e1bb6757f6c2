// The panel model fed frames directly: frame format, command set, flash and
// settings semantics, state file and report.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "Panel.h"
#include "Report.h"
#include "Settings.h"
#include "Sha256.h"
#include "StateFile.h"
#include "Wire.h"
#include "protocol/Patterns.h"
#include "support/TestSupport.h"

namespace panelsim::test {
namespace {

namespace pat = velmor::patterns;

// The low address byte isn't sent, so bits 0-7 of the address are dropped without notice and
// callers must pass a multiple of 256. 0x23400 goes out as 34 02 after the opcode, and a full page
// makes a request of 3 + 256 = 259 bytes.
Bytes PageWriteReq(std::uint8_t op, std::uint32_t address, const Bytes& data) {
    Bytes r{op, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address >> 16)};
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

// The sector byte is the address divided by 0x10000: sector 3 covers 0x30000 to 0x3FFFF. The two
// pattern bytes must follow it. The opcode is a parameter because it depends on the Starter
// version.
Bytes EraseReq(std::uint8_t op, std::uint8_t sector) { return {op, sector, pat::kErase[0], pat::kErase[1]}; }

TEST(PanelFrames, WireExamplesAreAnswered) {
    Panel p;
    std::int64_t t = 0;
    // Block check at 0x60000, 512 bytes: S is 0xFF and travels stuffed.
    const Bytes blockCheck{0xFF, 0xFF, 0x04, 0x64, 0x00, 0x00, 0x00, 0x02, 0x00, 0x06, 0xFF, 0x00, 0x18, 0xFF};
    // Feed sends raw wire bytes, so these two frames also pin the framing itself. Requests sent
    // through Ask are given unframed.
    auto w = Feed(p, blockCheck, t);
    ASSERT_TRUE(w);
    auto r = ParseReply(*w);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 0x92);
    const Bytes blank(512, 0xFF);
    const BlockCheck c = ComputeBlockCheck(blank.data(), blank.size());
    // The answer carries the 16-bit sum low byte first, then X and Y. The expected values are
    // computed over 512 bytes of 0xFF, so the block must be blank in a fresh panel.
    EXPECT_EQ(r->data, (Bytes{static_cast<std::uint8_t>(c.s), static_cast<std::uint8_t>(c.s >> 8), c.x, c.y}));

    // Byte read at 0x71FFF: the request byte FF is stuffed, bytes 4-5 travel
    // last-first; the answer is exactly 01 92 5A 7F B0.
    p.flash[0x71FFF] = 0x5A;
    // Both wire examples fit S = 0x93 plus the request bytes and X = 0x78 xor the request bytes,
    // with the length byte left out. Here 62 + FF + 1F + 07 + 01 = 0x188, which gives S = 0x1B,
    // and the xor gives X = 0xFC.
    const Bytes byteRead{0xFF, 0xFF, 0x02, 0x62, 0xFF, 0x00, 0x1F, 0x01, 0x07, 0x1B, 0xFC, 0xFF};
    w = Feed(p, byteRead, t);
    ASSERT_TRUE(w);
    // The answer has no FF FF start and no end byte: data count, code, data, S, X. The same rule
    // holds for its check bytes: 0x93 + 0x92 + 0x5A = 0x17F gives 7F, and 0x78 ^ 0x92 ^ 0x5A gives
    // B0.
    EXPECT_EQ(*w, (Bytes{0x01, 0x92, 0x5A, 0x7F, 0xB0}));
}

TEST(PanelFrames, BlockCheckValuesFollowTheRule) {
    // S from 0xB094, X from 0x7A, Y from 0x3E with the nibble swap, by hand.
    const Bytes d{0x01, 0xF0};
    const BlockCheck c = ComputeBlockCheck(d.data(), d.size());
    // The result is 0xB185: the low byte overflows (0x94 + 0xF1 = 0x185) and must carry into the
    // high one, so a sum kept per byte would fail here.
    EXPECT_EQ(c.s, 0xB094 + 0x01 + 0xF0);
    EXPECT_EQ(c.x, 0x7A ^ 0x01 ^ 0xF0);
    // Y: 0x3E + 0x01 = 0x3F -> 0xF3; 0xF3 + 0xF0 = 0xE3 -> 0x3E.
    EXPECT_EQ(c.y, 0x3E);
}

TEST(PanelFrames, BadCheckBytesAndDamagedFramesAreIgnored) {
    Panel p;
    std::int64_t t = 0;
    const Bytes good = Frame(With(0x0D, pat::kHandshake));
    struct Case {
        const char* what;
        Bytes wire;
    };
    Bytes badS = good;
    // Offsets are counted from the back, where the frame ends in S, X, FF. This works as long as
    // neither check byte is 0xFF, because a stuffed one would take two places.
    badS[badS.size() - 3] ^= 0x01;  // S
    Bytes badX = good;
    badX[badX.size() - 2] ^= 0x40;  // X
    Bytes noEnd = good;
    noEnd.pop_back();
    noEnd.push_back(0x00);
    Bytes lost;
    // Leaving out one byte makes the frame shorter than its length byte says, so the receiver is
    // still waiting for more when the wire bytes run out.
    for (std::size_t i = 0; i < good.size(); ++i)
        if (i != 5) lost.push_back(good[i]);
    const Case cases[] = {{"wrong S", badS}, {"wrong X", badX}, {"no end byte", noEnd}, {"byte lost", lost}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter is read before the damaged frame and compared only after the good one,
        // because the frame with the lost byte isn't counted until the silence has ended it.
        const auto before = p.Stats().badFrames;
        EXPECT_FALSE(Feed(p, c.wire, t));
        // Silence drops whatever partial frame is left (the frame with a lost
        // byte is counted then); the next good frame is answered.
        t += 200000;
        auto r = Ask(p, With(0x0D, pat::kHandshake), t);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->code, 0x92);
        EXPECT_EQ(p.Stats().badFrames, before + 1);
    }
    // One good handshake per case makes four. Damaged frames must not show up in the request
    // counts, even though their opcode may be readable.
    EXPECT_EQ(p.Stats().requests.at(0x0D), 4u);
}

TEST(PanelFrames, ResynchronisesOnAnUnstuffedFrameStart) {
    Panel p;
    std::int64_t t = 0;
    // A frame cut off in the middle, followed at once by a whole one: the
    // FF FF of the second cannot be data (data FF is stuffed), so the
    // second is still understood.
    Bytes wire = Frame(With(0x61, pat::kIdentify));
    // Six bytes leave the start, the length, the opcode and two more, so the receiver is in the
    // middle of the data when the second frame begins.
    wire.resize(6);
    const Bytes second = Frame(With(0x0D, pat::kHandshake));
    wire.insert(wire.end(), second.begin(), second.end());
    // Both parts go in with one call and no added silence, so the timeout can't be what clears the
    // first frame.
    auto w = Feed(p, wire, t);
    ASSERT_TRUE(w);
    auto r = ParseReply(*w);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 0x92);
    EXPECT_EQ(r->data, Bytes{0x00});
}

TEST(PanelFrames, LongestRequestCarriesLengthZeroAndDescendingData) {
    Panel p;
    std::int64_t t = 0;
    // Programming can only clear bits, so sector 2 is erased first to make the bytes at 0x23400
    // take the exact values written.
    ASSERT_TRUE(Ask(p, EraseReq(0x16, 2), t));
    Bytes data(256);
    for (int i = 0; i < 256; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // These are the first, a middle and the last data byte. Data travels last-first, so data[255]
    // comes right after the address bytes and data[0] just before the check bytes.
    data[0] = data[100] = data[255] = 0xFF;  // stuffed on the wire
    const Bytes wire = Frame(PageWriteReq(0x15, 0x23400, data));
    // The length byte is the request size minus 3: 2 for the 5-byte read and 4 for the 7-byte
    // block check above. For 259 bytes it would be 256, which wraps to 0.
    EXPECT_EQ(wire[2], 0x00);
    auto w = Feed(p, wire, t);
    ASSERT_TRUE(w);
    EXPECT_EQ(ParseReply(*w)->code, 0x92);
    // The pattern isn't symmetric, so a panel that failed to turn the descending data round would
    // store something different.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), p.flash.begin() + 0x23400));
}

TEST(PanelFrames, RandomBytesAndRandomRequestsNeverBreakThePanel) {
    // Line garbage, then well-framed requests of every opcode with random
    // lengths and contents: answers or silence, never a fault.
    std::mt19937 rng(12345);
    // One generator with a fixed seed serves all four types, so each type gets different bytes but
    // every run repeats the same ones.
    for (std::uint8_t type : {3, 4, 5, 8}) {
        PanelConfig cfg;
        cfg.type = type;
        Panel p(cfg);
        std::int64_t t = 0;
        for (int i = 0; i < 20000; ++i) {
            t += 10;
            // Receive takes one byte and the time in microseconds and returns an answer when one
            // is due. The clock then moves on by the busy time before AnswerSent reports the
            // answer as gone.
            if (auto a = p.Receive(static_cast<std::uint8_t>(rng()), t)) {
                t += static_cast<std::int64_t>(a->busyMs) * 1000;
                p.AnswerSent(t);
            }
        }
        const std::uint8_t ops[] = {0x0D, 0x14, 0x15, 0x16, 0x18, 0x1E, 0x1F, 0x21, 0x61, 0x62, 0x64,
                                    0x67, 0x70, 0x80, 0x81, 0x90, 0xA5, 0x00, 0xFF};
        for (int i = 0; i < 3000; ++i) {
            // Sizes run from 4 to 259. Three bytes would give a length byte of 0, which already
            // stands for the longest request.
            Bytes req(4 + rng() % 256);
            for (auto& b : req) b = static_cast<std::uint8_t>(rng());
            req[0] = ops[rng() % std::size(ops)];
            // Byte 3 of an ST command counts the command bytes after the four-byte header. Setting
            // it right in about half the cases gets past a count check; size - 4 is at most 255,
            // so it fits.
            if (req[0] == 0x90 && rng() % 2) req[3] = static_cast<std::uint8_t>(req.size() - 4);
            // Keep the Starter listening at 9600 with its flash around.
            if (req[0] == 0x67 || req[0] == 0x16 || req[0] == 0x14) continue;
            // A pause of 200 ms before each request drops any partial frame still left from the
            // garbage.
            t += 200000;
            auto r = Ask(p, req, t);
            ASSERT_TRUE(r);
            // Random contents may be accepted or refused, so any of the four known codes will do;
            // what matters is that a well-framed request gets an answer.
            EXPECT_TRUE(r->code == 0x91 || r->code == 0x92 || r->code == 0x93 || r->code == 0x94);
        }
        EXPECT_EQ(p.Mode(t), PanelMode::Starter);
        EXPECT_EQ(p.Baud(t), 9600u);
    }
}

TEST(PanelCommands, IdentifyHandshakeAndRefusals) {
    PanelConfig cfg;
    cfg.chip = 7;
    cfg.type = 8;
    cfg.starter.version = 0x51;
    Panel p(cfg);
    std::int64_t t = 0;
    auto r = Ask(p, With(0x61, pat::kIdentify), t);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 0x92);
    EXPECT_EQ(r->data, (Bytes{7, 8, 0x51}));

    struct Case {
        const char* what;
        Bytes req;
        std::uint8_t code;
    };
    // 0x93 means a known command with unacceptable contents, 0x94 an opcode this Starter doesn't
    // have. The byte read starts at 0x7FFFF, the last flash byte, and asks for two, so only its
    // second byte is out of range.
    const Case cases[] = {
        {"wrong handshake pattern", {0x0D, 1, 2, 3, 4, 5, 6}, 0x93},
        {"identify without pattern", {0x61, 0, 0, 0, 0}, 0x93},
        {"unknown opcode", {0x33, 1, 2, 3}, 0x94},
        {"tag check on a 5.1 Starter", With(0x1F, pat::kTagCheck), 0x94},
        {"erase opcode of a 5.2 Starter on 5.1", EraseReq(0x16, 1), 0x94},
        {"switch to the old Starter", With(0xA5, pat::kSwitch), 0x94},
        {"byte read past the flash", {0x62, 0xFF, 0xFF, 0x07, 0x02}, 0x93},
        {"settings memory 3", {0x70, 0x00, 0x80, 3}, 0x93},
        {"ST command without ST", {0x90, 1, 8, 1, 0x16}, 0x92},  // type 8 has one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto a = Ask(p, c.req, t);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->code, c.code);
    }
}

TEST(PanelCommands, OpcodesFollowTheStarterVersion) {
    // Each Starter knows only its own variant of the write commands.
    struct Case {
        std::uint8_t sv, erase, write, reserved;
    };
    // The rows sit on both sides of each change of opcodes, such as 0x50, 0x51 and 0x52, or 0x30,
    // 0x31 and 0x4F. In every row the write opcode is the erase opcode minus 1 and the reserved
    // one is plus 2.
    const Case cases[] = {{0x52, 0x16, 0x15, 0x18}, {0x60, 0x16, 0x15, 0x18}, {0x51, 0x46, 0x45, 0x48},
                          {0x50, 0x36, 0x35, 0x38}, {0x31, 0xE6, 0xE5, 0xE8}, {0x4F, 0xE6, 0xE5, 0xE8},
                          {0x30, 0xD6, 0xD5, 0xD8}, {0x21, 0x66, 0x65, 0x68}, {0x00, 0x66, 0x65, 0x68}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sv);
        PanelConfig cfg;
        cfg.starter.version = c.sv;
        Panel p(cfg);
        std::int64_t t = 0;
        EXPECT_EQ(Ask(p, EraseReq(c.erase, 1), t)->code, 0x91);
        EXPECT_EQ(Ask(p, PageWriteReq(c.write, 0x01000, Bytes(256, 0x00)), t)->code, 0x92);
        // With a1 = 0x00 and a2 = 0x01 this copies page 0x00000 to 0x10000, in the sector erased
        // two steps before.
        const auto reserved = Ask(p, {c.reserved, 0x00, 0x01, 0x00, 0x00}, t)->code;
        // Versions 0x21 and 0x00 share the erase and write opcodes, but the older one has no
        // reserved page write, so it must answer as for an unknown opcode.
        EXPECT_EQ(reserved, c.sv >= 0x21 ? 0x92 : 0x94);
        // The foreign opcode must differ from the row's own, so 0x46 is used where 0x16 is the
        // right one and 0x16 everywhere else.
        const std::uint8_t other = c.erase == 0x16 ? 0x46 : 0x16;
        EXPECT_EQ(Ask(p, EraseReq(other, 1), t)->code, 0x94);
    }
}

TEST(PanelFlash, EraseProgramAndStuckBytes) {
    PanelConfig cfg;
    cfg.stuck[0x32010] = 0xA5;
    Panel p(cfg);
    std::int64_t t = 0;
    // A stuck byte shows its value from construction on, before any command has run.
    EXPECT_EQ(p.flash[0x32010], 0xA5);
    ASSERT_EQ(Ask(p, EraseReq(0x16, 3), t)->code, 0x91);
    EXPECT_EQ(p.flash[0x30000], 0xFF);
    EXPECT_EQ(p.flash[0x3FFFF], 0xFF);
    EXPECT_EQ(p.flash[0x32010], 0xA5);  // stuck through the erase

    ASSERT_EQ(Ask(p, PageWriteReq(0x15, 0x32000, Bytes(256, 0xF0)), t)->code, 0x92);
    EXPECT_EQ(p.flash[0x32001], 0xF0);
    // Programming over programmed bytes only clears bits: F0 & 0F = 00.
    ASSERT_EQ(Ask(p, PageWriteReq(0x15, 0x32000, Bytes(256, 0x0F)), t)->code, 0x92);
    EXPECT_EQ(p.flash[0x32001], 0x00);
    EXPECT_EQ(p.flash[0x32010], 0xA5);  // stuck through programming

    // The Starter keeps its own sector.
    EXPECT_EQ(Ask(p, EraseReq(0x16, 7), t)->code, 0x93);
    EXPECT_EQ(Ask(p, PageWriteReq(0x15, 0x70000, Bytes(256, 0)), t)->code, 0x93);
    // This is the first byte of the Starter's reg entry. It must survive both refused requests, so
    // a refusal has to come before anything is changed.
    EXPECT_EQ(p.flash[0x70010], 'R');
}

TEST(PanelFlash, VerificationFindsAStuckByteAtItsAddress) {
    // The panel's block checks and byte reads come from its own flash: a byte
    // stuck at 0x5A in the last block of the program area makes exactly that
    // block differ from the image, and byte reads locate it.
    std::vector<std::uint8_t> image(0x60000);
    // i * 13 alone repeats every 256 bytes and would make all 512-byte blocks alike. Adding the
    // block number makes neighbouring blocks differ, so a check of the wrong block is noticed.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13 + (i >> 9));
    // A fixed value here guarantees that the image differs from the stuck 0x5A, whatever the
    // formula gives.
    image[0x5FE37] = 0x11;
    PanelConfig cfg;
    cfg.stuck[0x5FE37] = 0x5A;
    Panel p(cfg);
    p.LoadMainImage(image);
    std::int64_t t = 0;
    std::vector<std::uint32_t> differing;
    for (std::uint32_t a = 0x5F000; a < 0x60000; a += 512) {
        // The address goes low byte first, followed by the length in three bytes, also low first:
        // 00 02 00 is 512.
        auto r = Ask(p, {0x64, static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(a >> 8),
                         static_cast<std::uint8_t>(a >> 16), 0x00, 0x02, 0x00}, t);
        ASSERT_TRUE(r);
        const BlockCheck c = ComputeBlockCheck(&image[a], 512);
        if (r->data != Bytes{static_cast<std::uint8_t>(c.s), static_cast<std::uint8_t>(c.s >> 8), c.x, c.y})
            differing.push_back(a);
    }
    // Eight blocks are checked. 0x5FE37 lies 0x37 bytes into the last one, so that block alone may
    // differ.
    EXPECT_EQ(differing, std::vector<std::uint32_t>{0x5FE00});
    std::optional<std::uint32_t> found;
    // One-byte reads stop at the first difference, here the 56th read, so the block check keeps
    // the slow search down to 512 bytes at most.
    for (std::uint32_t a = 0x5FE00; a < 0x60000 && !found; ++a) {
        auto r = Ask(p, {0x62, static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(a >> 8),
                         static_cast<std::uint8_t>(a >> 16), 0x01}, t);
        ASSERT_TRUE(r);
        if (r->data[0] != image[a]) found = a;
    }
    EXPECT_EQ(found, 0x5FE37u);
}

TEST(PanelFlash, ReservedPagesAreCopiedFromTheFirstBank) {
    Panel p;
    std::int64_t t = 0;
    ASSERT_EQ(Ask(p, EraseReq(0x16, 0), t)->code, 0x91);
    ASSERT_EQ(Ask(p, EraseReq(0x16, 6), t)->code, 0x91);
    Bytes page(256);
    // Each value from 0 to 255 occurs once, so a copy that is shifted or taken from a blank page
    // can't pass.
    for (int i = 0; i < 256; ++i) page[i] = static_cast<std::uint8_t>(i ^ 0x3C);
    ASSERT_EQ(Ask(p, PageWriteReq(0x15, 0x1F00, page), t)->code, 0x92);
    // A data write into a reserved page is refused by a 5.2 Starter ...
    EXPECT_EQ(Ask(p, PageWriteReq(0x15, 0x61F00, page), t)->code, 0x93);
    // ... the reserved page write (a1, a2, a1, 0) copies bank 0's page.
    EXPECT_EQ(Ask(p, {0x18, 0x1F, 0x06, 0x1F, 0x00}, t)->code, 0x92);
    // a1 = 0x1F and a2 = 0x06 name the target 0x61F00; the source is the same page in bank 0,
    // 0x01F00. The request itself carries no data, so bank 0 must be written first.
    EXPECT_TRUE(std::equal(page.begin(), page.end(), p.flash.begin() + 0x61F00));
    // Malformed reserved writes and pages outside the reserved 8 KiB.
    EXPECT_EQ(Ask(p, {0x18, 0x1F, 0x06, 0x1E, 0x00}, t)->code, 0x93);
    // 0x20 is the first page after the reserved 8 KiB, so 0x62000 takes an ordinary page write, as
    // the last check shows. Bank 0 is refused as a target because it is the source.
    EXPECT_EQ(Ask(p, {0x18, 0x20, 0x06, 0x20, 0x00}, t)->code, 0x93);
    EXPECT_EQ(Ask(p, {0x18, 0x00, 0x00, 0x00, 0x00}, t)->code, 0x93);
    EXPECT_EQ(Ask(p, PageWriteReq(0x15, 0x62000, page), t)->code, 0x92);
}

TEST(PanelSettings, SumsFollowThePageRule) {
    PanelConfig cfg;
    cfg.type = 2;
    Panel p(cfg);
    std::int64_t t = 0;
    const SumLayout l = SettingsLayout(2, 1);
    // Memories are numbered from 1 in requests and in SettingsLayout but from 0 in the settings
    // array, so memory 1 is settings[0].
    EXPECT_TRUE(CheckPages(p.settings[0], l).Consistent());
    EXPECT_TRUE(CheckPages(p.settings[1], SettingsLayout(2, 2)).Consistent());

    // A byte written without the sum update makes its page inconsistent.
    ASSERT_EQ(Ask(p, {0x81, 0x05, 0x81, 1, 0x42}, t)->code, 0x91);
    auto c = CheckPages(p.settings[0], l);
    ASSERT_EQ(c.badPages.size(), 1u);
    EXPECT_EQ(c.badPages[0], 0x8100);

    // The update as the tool does it: read the page, write the flag, then
    // the sum low and high at sum table + (P - base) / 128.
    std::uint16_t sum = 0;
    // A read returns 64 bytes, so four of them at 0x8100, 0x8140, 0x8180 and 0x81C0 cover the
    // 256-byte page.
    for (int k = 0; k < 4; ++k) {
        auto r = Ask(p, {0x70, static_cast<std::uint8_t>(k * 64), 0x81, 1}, t);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->data.size(), 64u);
        for (std::uint8_t b : r->data) sum = static_cast<std::uint16_t>(sum + b);
    }
    EXPECT_EQ(sum, 0x42);
    // Page 0x8100 is the second page from the base 0x8000. It has one flag byte, at index 1, and a
    // two-byte sum, at 0x100 / 128 = 2.
    const std::uint16_t flag = l.flagTable + 1, sums = l.sumTable + 2;
    Ask(p, {0x81, static_cast<std::uint8_t>(flag), static_cast<std::uint8_t>(flag >> 8), 1, 0xFF}, t);
    Ask(p, {0x81, static_cast<std::uint8_t>(sums), static_cast<std::uint8_t>(sums >> 8), 1,
            static_cast<std::uint8_t>(sum)}, t);
    Ask(p, {0x81, static_cast<std::uint8_t>(sums + 1), static_cast<std::uint8_t>((sums + 1) >> 8), 1,
            static_cast<std::uint8_t>(sum >> 8)}, t);
    EXPECT_TRUE(CheckPages(p.settings[0], l).Consistent());

    // The page holding the flag table counts only the bytes below it.
    p.settings[0][0xFE7F] = 1;
    // The 0xFF flag written above lies inside the flag table and must stay out of the sum;
    // otherwise the result would be larger than 1.
    EXPECT_EQ(PageSum(p.settings[0], l, 0xFE00), 1);
    SealPages(p.settings[0], l);
    EXPECT_TRUE(CheckPages(p.settings[0], l).Consistent());

    // 64-byte write.
    Bytes w{0x80, 0x00, 0x90, 2};
    // Four header bytes plus 64 data bytes make 68; resize fills only the new places, so the
    // header stays. The write covers 0x9000 to 0x903F in memory 2.
    w.resize(68, 0x11);
    ASSERT_EQ(Ask(p, w, t)->code, 0x91);
    EXPECT_EQ(p.settings[1][0x903F], 0x11);
    EXPECT_FALSE(CheckPages(p.settings[1], SettingsLayout(2, 2)).Consistent());
}

TEST(PanelDisplay, StoresTheLinesOfEachForm) {
    Panel p;
    std::int64_t t = 0;
    auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    // The second byte counts everything after it: 0x22 is 34, the two control bytes and two lines
    // of 16 characters. The one-line form below has 0x11, which is 17: one control byte and 16
    // characters.
    Bytes both{0x21, 0x22, 0x73, 0xFF};
    for (auto b : text("VELMOR v1.21    Express mode    ")) both.push_back(b);
    ASSERT_EQ(Ask(p, both, t)->code, 0x91);
    EXPECT_EQ(p.Display().line1, "VELMOR v1.21    ");
    EXPECT_EQ(p.Display().line2, "Express mode    ");
    Bytes second{0x21, 0x11, 0x7D};
    for (auto b : text("Erasing      40%")) second.push_back(b);
    ASSERT_EQ(Ask(p, second, t)->code, 0x91);
    // Writing the second line alone must leave the first as it was.
    EXPECT_EQ(p.Display().line1, "VELMOR v1.21    ");
    EXPECT_EQ(p.Display().line2, "Erasing      40%");
    ASSERT_EQ(Ask(p, {0x21, 0x02, 0x72, 0x66}, t)->code, 0x91);
    EXPECT_EQ(p.Display().line1, "");
    EXPECT_EQ(Ask(p, {0x21, 0x05, 0x72, 0x66}, t)->code, 0x93);  // count does not match
}

TEST(PanelSt, CommandsReachTheStMicro) {
    PanelConfig cfg;
    cfg.type = 5;  // kind B
    Panel p(cfg);
    std::int64_t t = 0;
    auto st = [&](Bytes cmd, std::uint8_t expect, std::uint8_t seconds = 1) {
        // The header holds the seconds allowed, the number of answer bytes expected and the size
        // of the command. The Starter passes on the command bytes and returns the ST's answer as
        // data.
        Bytes r{0x90, seconds, expect, static_cast<std::uint8_t>(cmd.size())};
        r.insert(r.end(), cmd.begin(), cmd.end());
        return Ask(p, r, t);
    };
    auto v = st({0x18}, 8);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->code, 0x92);
    // The first answer byte is the command plus 0x10, so 0x18 comes back as 0x28. It counts
    // towards the expected length of 8.
    EXPECT_EQ(v->data, (Bytes{0x28, 1, 0x00, 0x20, 0x20, 0x01, 0x15, 0x00}));

    // Locked: erase refused; unlocked with the right value: erase, program,
    // checksum.
    EXPECT_EQ(st({0x12, 0xAA}, 2)->data, (Bytes{0x22, 0x01}));
    EXPECT_EQ(st({0x17, 1, 2, 3, 4}, 2)->data, (Bytes{0x27, 0x01}));
    const auto& u = cfg.st.unlock;
    // In these short answers a second byte of 0 means done and 1 means refused. The wrong value
    // just before must not block the right one.
    EXPECT_EQ(st({0x17, u[0], u[1], u[2], u[3]}, 2)->data, (Bytes{0x27, 0x00}));
    EXPECT_EQ(st({0x12, 0xAA}, 2, 60)->data, (Bytes{0x22, 0x00}));
    EXPECT_EQ(st({0x13}, 2)->data, (Bytes{0x23, 0x00}));
    Bytes prog{0x14, 0x00, 0x8A, 0x00};  // kind B: 3 address bytes, high first
    Bytes block(128);
    for (int i = 0; i < 128; ++i) block[i] = static_cast<std::uint8_t>(i + 1);
    prog.insert(prog.end(), block.begin(), block.end());
    EXPECT_EQ(st(prog, 2)->data, (Bytes{0x24, 0x00}));
    const std::uint16_t sum = StBlockChecksum(block.data(), block.size());
    // The checksum comes back low byte first, although the address in the request goes high byte
    // first.
    EXPECT_EQ(st({0x15, 0x00, 0x8A, 0x00}, 3)->data,
              (Bytes{0x25, static_cast<std::uint8_t>(sum), static_cast<std::uint8_t>(sum >> 8)}));
    // The same query gave 0 right after the erase and gives 1 now that a block has been
    // programmed.
    EXPECT_EQ(st({0x13}, 2)->data, (Bytes{0x23, 0x01}));
    // Options: protection and 14 option bytes.
    EXPECT_EQ(st({0x1C, 0xAA}, 1)->data, Bytes{0x2C});
    // The 16 bytes are the echoed command, the protection byte and the 14 option bytes, which puts
    // the protection value at index 1.
    auto o = st({0x1D}, 16);
    ASSERT_EQ(o->data.size(), 16u);
    EXPECT_EQ(o->data[1], 0xAA);
    // An ST that takes longer than the request allows: the Starter gives up.
    PanelConfig slow = cfg;
    slow.st.eraseMs = 5000;
    Panel q(slow);
    // The second panel has an ST of its own that starts locked, so it is unlocked first. Otherwise
    // the erase would be refused at once and the time limit not reached.
    ASSERT_EQ(Ask(q, {0x90, 1, 2, 5, 0x17, u[0], u[1], u[2], u[3]}, t)->data, (Bytes{0x27, 0x00}));
    Bytes req{0x90, 2, 2, 2, 0x12, 0xAA};
    EXPECT_EQ(Ask(q, req, t)->code, 0x93);
}

TEST(PanelState, RoundTripsThroughAFile) {
    velmor::test::TempDir dir;
    PanelConfig cfg;
    // Type and chip differ from the defaults, so the loaded panel can match only if both were
    // really read from the file.
    cfg.type = 4;
    cfg.chip = 9;
    Panel a(cfg);
    a.flash[0x12345] = 0x00;
    a.flash[0x70010 + 3] = 0x01;
    a.settings[1][0xD960] = 0x17;
    a.st.flash[0x2000] = 0x12;
    a.st.protection = 0xAA;
    std::string err;
    ASSERT_TRUE(SaveState(a, dir.File("panel.state"), err)) << err;

    Panel b;
    ASSERT_TRUE(LoadState(b, dir.File("panel.state"), err)) << err;
    EXPECT_EQ(b.Chip(), 9);
    EXPECT_EQ(b.Type(), 4);
    EXPECT_EQ(b.flash, a.flash);
    EXPECT_EQ(b.settings[1], a.settings[1]);
    // The ST kind follows from the panel type, A for type 4 and B for type 5, so loading has to
    // bring the ST into line with the type as well.
    EXPECT_EQ(b.st.Kind(), StKind::A);
    EXPECT_EQ(b.st.flash, a.st.flash);
    EXPECT_EQ(b.st.protection, 0xAA);

    // Damaged files change nothing.
    std::ifstream in(dir.File("panel.state"), std::ios::binary);
    // The extra parentheses round the first iterator keep this from being parsed as a function
    // declaration.
    const Bytes whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct Case {
        const char* what;
        Bytes bytes;
    };
    Bytes wrongMagic = whole;
    wrongMagic[0] = 'X';
    const Case cases[] = {{"empty", {}},
                          {"wrong magic", wrongMagic},
                          {"cut short", Bytes(whole.begin(), whole.begin() + 5000)},
                          {"header only", Bytes(whole.begin(), whole.begin() + 8)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before LoadState opens it. Opening it also empties what the previous case left.
        std::ofstream(dir.File("bad.state"), std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        Panel fresh;
        const auto before = fresh.flash;
        // The message is cleared so that one left by the previous case can't pass for this one's.
        err.clear();
        EXPECT_FALSE(LoadState(fresh, dir.File("bad.state"), err));
        EXPECT_FALSE(err.empty());
        EXPECT_EQ(fresh.flash, before);
        EXPECT_EQ(fresh.Type(), 3);
    }
    EXPECT_FALSE(LoadState(b, dir.File("missing.state"), err));
}

TEST(PanelReport, SaysWhatHappenedAndWhatTheMemoryHolds) {
    // These are the well-known SHA-256 test values for "abc" and for empty input. The second call
    // also requires that a null pointer is accepted with length 0.
    EXPECT_EQ(Sha256Hex(reinterpret_cast<const std::uint8_t*>("abc"), 3),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256Hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    PanelConfig cfg;
    cfg.starter.language = 0x09;
    ASSERT_TRUE(RegFromMaskText("0100000000000000", cfg.starter.reg));
    Panel p(cfg);
    std::int64_t t = 0;
    Ask(p, With(0x0D, pat::kHandshake), t);
    Ask(p, With(0x0D, pat::kHandshake), t);
    Ask(p, With(0x61, pat::kIdentify), t);
    Ask(p, {0x81, 0x00, 0x81, 1, 0x42}, t);

    Expected same;
    same.file = "same.cax";
    // The expected image is copied from the panel's own main area, so it must compare equal;
    // flipping one bit in the second copy makes exactly one address differ.
    same.main.assign(p.flash.begin(), p.flash.begin() + 0x60000);
    Expected other = same;
    other.main[0x12345] ^= 1;

    auto j = BuildReport(p, nullptr, &same, t);
    EXPECT_EQ(j["requests"]["0x0D"], 2);
    EXPECT_EQ(j["requests"]["0x61"], 1);
    EXPECT_EQ(j["requests_total"], 4);
    EXPECT_EQ(j["starter"]["version"], "5.2");
    EXPECT_EQ(j["starter"]["language"], 9);
    // The entry is 12 bytes: 52 45 47, the eight mask bytes and a closing AA.
    EXPECT_EQ(j["starter"]["reg"], "524547" "0100000000000000" "AA");
    EXPECT_EQ(j["starter"]["reg_mask"], "0100000000000000");
    EXPECT_EQ(j["starter"]["checksum_ok"], true);
    EXPECT_EQ(j["flash"]["main_sha256"], Sha256Hex(p.flash.data(), 0x60000));
    EXPECT_EQ(j["flash"]["expect"]["equal"], true);
    // The single settings write above changed a byte without updating its page sum, so page 0x8100
    // must be reported.
    EXPECT_EQ(j["settings"]["consistent"], false);
    EXPECT_EQ(j["settings"]["memory1"]["bad_pages"][0], "0x8100");
    EXPECT_EQ(j["panel"]["mode"], "starter");

    j = BuildReport(p, nullptr, &other, t);
    EXPECT_EQ(j["flash"]["expect"]["equal"], false);
    EXPECT_EQ(j["flash"]["expect"]["first_difference"], "0x12345");
}

TEST(PanelReport, CountsTheFilesBlankPagesAndPagesWrittenTwice) {
    // The file: used pages at 0x00000 and 0x12000 (the identification page),
    // everything else blank.
    Expected file;
    file.file = "f.cax";
    file.main.assign(0x60000, 0xFF);
    std::fill(file.main.begin(), file.main.begin() + 256, 0x00);
    std::fill(file.main.begin() + 0x12000, file.main.begin() + 0x12100, 0x00);
    Panel p;
    std::int64_t t = 0;
    ASSERT_EQ(Ask(p, EraseReq(0x16, 1), t)->code, 0x91);
    ASSERT_EQ(Ask(p, PageWriteReq(0x15, 0x12000, Bytes(256, 0x00)), t)->code, 0x92);
    ASSERT_EQ(Ask(p, PageWriteReq(0x15, 0x12000, Bytes(256, 0x00)), t)->code, 0x92);  // again
    // Sector 3 isn't erased first; writing 0xFF clears no bits, yet it still counts as a page
    // write.
    ASSERT_EQ(Ask(p, PageWriteReq(0x15, 0x34500, Bytes(256, 0xFF)), t)->code, 0x92);  // a blank page
    EXPECT_EQ(p.PageWriteCount(0x12000), 2u);
    // Any address inside a page gives that page's count, so 0x120FF answers for 0x12000, while
    // 0x12100 belongs to the next page.
    EXPECT_EQ(p.PageWriteCount(0x120FF), 2u);
    EXPECT_EQ(p.PageWriteCount(0x12100), 0u);

    const auto j = BuildReport(p, nullptr, &file, t);
    const auto& e = j["flash"]["expect"];
    // 0x60000 / 256 is 0x600 pages, and two of them are used. One of the blank ones was written,
    // which leaves 0x600 - 3 never written.
    EXPECT_EQ(e["blank_pages"], 0x600 - 2);
    EXPECT_EQ(e["blank_pages_written"], 1);
    EXPECT_EQ(e["blank_pages_never_written"], 0x600 - 3);
    EXPECT_EQ(e["used_pages_not_written"], 1);  // page 0
    EXPECT_EQ(e["equal"], false);
    EXPECT_EQ(e["first_difference"], "0x00000");
    // Pages are counted here, not writes: 0x12000 was written twice and counts once.
    EXPECT_EQ(j["flash"]["pages_written_more_than_once"]["count"], 1);
    EXPECT_EQ(j["flash"]["pages_written_more_than_once"]["first"][0], "0x12000");
}

}  // namespace
}  // namespace panelsim::test
