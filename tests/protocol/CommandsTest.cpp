#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "protocol/Commands.h"
#include "session/SettingsLayouts.h"
#include "session/StCommandBox.h"
#include "protocol/FakeSerial.h"
#include "protocol/PanelLink.h"

namespace velmor {
namespace {

using test::AnswerFrame;
using test::ByteVec;
using test::FakeSerial;
using test::LinkRig;

// The tag the Starter is expected to return to opcode 0x1F. Its last byte must stay different from
// 0x00, because the foreign tag in TagCheckGuardsEraseAndWrite differs from this one in that byte
// alone.
constexpr std::array<std::uint8_t, 4> kTag{0x5C, 0x21, 0x7E, 0x03};

// Gives the same answer to each frame sent from now on. The lambda holds its own copy of the
// bytes, since it outlives this call.
void Answer(LinkRig& r, ByteVec a) {
    r.serial.responder = [a](FakeSerial&, const ByteVec&) { return a; };
}

// Since 7 is odd, the 256 steps modulo 256 hit each byte value exactly once, so a page also holds
// 0xFF. With seed 3, p[0] is 3, p[1] is 10 and p[36] is 3 + 252 = 0xFF. Different seeds give
// different pages.
Page Pattern(std::uint8_t seed) {
    Page p{};
    for (int i = 0; i < 256; ++i) p[i] = static_cast<std::uint8_t>(seed + i * 7);
    return p;
}

// Rounds and limits: frames sent against silence, against answers of the
// wrong kind, and against silence with the stop flag set.
TEST(Commands, RoundsAndLimits) {
    // Expected numbers of sends for one command. Silence gives 16 where there are four rounds of
    // four sends; a wrong answer ends its round at the first send, which leaves 4. With the stop
    // flag set, 4 means the running round is finished and no other begins, while 16 marks a
    // command that goes through its rounds regardless of the flag. SectorErase has three rounds,
    // hence 12 and 3.
    struct Case {
        const char* name;
        std::function<void(Context&)> run;
        ByteVec wrongAnswer;
        std::size_t silentFrames, wrongFrames, stoppedFrames;
    };
    // The SettingsWrite row captures this by reference, so it must be declared before the table
    // and live as long as it.
    const SettingsBlock block{};
    const Case cases[] = {
        {"ByteRead", [](Context& c) { std::uint8_t b; ByteRead(c.link, 0x100, b); }, AnswerFrame(0x92, {1, 2}), 16, 4, 4},
        {"PageRead", [](Context& c) { Page p; PageRead(c.link, 0x100, p); }, AnswerFrame(0x92, {1}), 16, 4, 4},
        {"BlockCheck", [](Context& c) { CheckValues v; BlockCheck(c.link, 0, v); }, AnswerFrame(0x91, {0}), 16, 4, 4},
        {"BlockCheck short", [](Context& c) { CheckValues v; BlockCheck(c.link, 0, v); }, AnswerFrame(0x92, {1, 2, 3}), 16, 4, 4},
        {"TagCheck", [](Context& c) { TagCheck(c.link); }, AnswerFrame(0x92, {9, 9, 9, 9}), 16, 4, 4},
        {"TagCheck other code", [](Context& c) { TagCheck(c.link); }, AnswerFrame(0x91, {kTag[0], kTag[1], kTag[2], kTag[3]}), 16, 4, 4},
        {"SectorErase", [](Context& c) { c.link.starter.version = 0x51; SectorErase(c.link, 1); }, AnswerFrame(0x92, {0}), 12, 3, 4},
        {"PageWrite", [](Context& c) { PageWrite(c.link, 0x12000, Pattern(1)); }, AnswerFrame(0x91, {0}), 16, 4, 4},
        {"PageWrite reserved", [](Context& c) { PageWrite(c.link, 0x10000, Pattern(1)); }, AnswerFrame(0x91, {0}), 16, 4, 16},
        {"SettingsRead", [](Context& c) { SettingsBlock b; SettingsRead(c.link, 1, 0x8000, b); }, AnswerFrame(0x92, {1}), 16, 4, 4},
        {"SettingsWrite", [&](Context& c) { SettingsWrite(c.link, 1, 0x8000, block); }, AnswerFrame(0x92, {0}), 16, 4, 4},
        {"SettingsByteWrite", [](Context& c) { SettingsByteWrite(c.link, 1, 0x8000, 7); }, AnswerFrame(0x92, {0}), 16, 4, 16},
        {"STCommand", [](Context& c) { STCommand(c, {0x16}, 1, 0x26, 8, false); }, AnswerFrame(0x92, {0x27}), 16, 4, 4},
        // Restart: 9 handshakes of 2 sends; a refused handshake is one send.
        {"Restart", [](Context& c) { Restart(c.link); }, AnswerFrame(0x93, {0}), 18, 9, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int kind = 0; kind < 3; ++kind) {
            LinkRig r;
            // Version 0x52 brings the tag check into play, and the countdown of 100 keeps it out
            // of the PageWrite counts. This is set before c.run so that the SectorErase row can
            // still replace the version with 0x51, where no tag check is sent.
            r.ctx.link.starter.version = 0x52;
            r.ctx.link.starter.tag = kTag;
            r.ctx.link.starter.tagCountdown = 100;
            // Kinds 0 and 2 leave the responder unset, so the line stays silent; kind 2 differs
            // from kind 0 by the stop flag alone.
            if (kind == 1) Answer(r, c.wrongAnswer);
            if (kind == 2) r.ctx.asked.stop = true;
            c.run(r.ctx);
            const std::size_t want[] = {c.silentFrames, c.wrongFrames, c.stoppedFrames};
            EXPECT_EQ(r.serial.writes.size(), want[kind]) << "kind " << kind;
        }
    }
}

TEST(Commands, AcceptedAnswers) {
    LinkRig r;
    r.ctx.link.starter.version = 0x52;

    std::uint8_t b = 0;
    // Raw wire bytes instead of AnswerFrame, so the checks are pinned independently of the helper:
    // count 1, code 0x92, data 0x5A, sum, exclusive-or. The count is left out of both checks: 0x93
    // + 0x92 + 0x5A is 0x7F in eight bits, and 0x78 ^ 0x92 ^ 0x5A is 0xB0.
    r.serial.script = {{0x01, 0x92, 0x5A, 0x7F, 0xB0}};
    EXPECT_TRUE(ByteRead(r.ctx.link, 0x71FF9, b));
    EXPECT_EQ(b, 0x5A);
    // The address goes out low byte first, 0x071FF9 as F9 1F 07, followed by the number of bytes
    // wanted.
    EXPECT_EQ(r.Requests().back(), (ByteVec{0x62, 0xF9, 0x1F, 0x07, 0x01}));

    const Page want = Pattern(3);
    Page got{};
    r.serial.script = {AnswerFrame(0x92, ByteVec(want.begin(), want.end()))};
    EXPECT_TRUE(PageRead(r.ctx.link, 0x70000, got));
    EXPECT_EQ(got, want);
    // A whole page is 256 bytes, which does not fit the count byte and is sent as 0.
    EXPECT_EQ(r.Requests().back(), (ByteVec{0x62, 0x00, 0x00, 0x07, 0x00}));

    CheckValues v;
    // S travels low byte first, so 34 12 becomes 0x1234; X and Y follow as single bytes.
    r.serial.script = {AnswerFrame(0x92, {0x34, 0x12, 0x56, 0x78})};
    EXPECT_TRUE(BlockCheck(r.ctx.link, 0x12200, v));
    EXPECT_EQ(v, (CheckValues{0x1234, 0x56, 0x78}));

    SettingsBlock sb{};
    // The values run from 1 to 64, so sb[63] == 64 shows that the block was copied to its end, and
    // a result of 1 from SettingsByteRead shows that it takes the first byte of a 64-byte answer.
    ByteVec sixtyFour(64);
    for (int i = 0; i < 64; ++i) sixtyFour[i] = static_cast<std::uint8_t>(i + 1);
    r.serial.script = {AnswerFrame(0x92, sixtyFour)};
    EXPECT_TRUE(SettingsRead(r.ctx.link, 2, 0xBF00, sb));
    EXPECT_EQ(sb[63], 64);
    EXPECT_EQ(r.Requests().back(), (ByteVec{0x70, 0x00, 0xBF, 0x02}));
    r.serial.script = {AnswerFrame(0x92, sixtyFour)};
    EXPECT_TRUE(SettingsByteRead(r.ctx.link, 1, 0x9000, b));
    EXPECT_EQ(b, 1);

    r.serial.script = {AnswerFrame(0x91, {0})};
    // Cleared first because a set flag makes the settings writes return without sending, as
    // WriteFailureFlagSkipsSettingsWrites shows; the checks below need a write that really went
    // out.
    r.ctx.link.starter.writeFailure = false;
    SettingsByteWrite(r.ctx.link, 1, 0x1234, 0xAB);
    EXPECT_FALSE(r.ctx.link.starter.writeFailure);
    EXPECT_EQ(r.Requests().back(), (ByteVec{0x81, 0x34, 0x12, 0x01, 0xAB}));

    SettingsBlock out{};
    out[0] = 0xEE;
    r.serial.script = {AnswerFrame(0x91, {0})};
    SettingsWrite(r.ctx.link, 1, 0xF57A, out);
    EXPECT_FALSE(r.ctx.link.starter.writeFailure);
    const ByteVec req = r.Requests().back();
    // Opcode, two address bytes and the memory number, then the 64 data bytes: 4 + 64 = 68.
    ASSERT_EQ(req.size(), 68u);
    EXPECT_EQ(ByteVec(req.begin(), req.begin() + 5), (ByteVec{0x80, 0x7A, 0xF5, 0x01, 0xEE}));

    r.serial.script = {AnswerFrame(0x92, {0x26, 1, 2, 3, 4, 5, 6, 7})};
    EXPECT_EQ(STCommand(r.ctx, {0x16}, 1, 0x26, 8, false), (ByteVec{0x26, 1, 2, 3, 4, 5, 6, 7}));
    // After the opcode come the time allowed in seconds, the expected number of answer bytes, the
    // length of the command and the command itself.
    EXPECT_EQ(r.Requests().back(), (ByteVec{0x90, 0x01, 0x08, 0x01, 0x16}));
}

TEST(Commands, IdentifyTagSetAndSwitchRequests) {
    LinkRig r;
    r.ctx.link.starter.tag = kTag;
    r.serial.script = {AnswerFrame(0x92, {1, 7, 0x52}), {}, {}, {}, {}, AnswerFrame(0x91, {0}), AnswerFrame(0x92, {0})};
    EXPECT_TRUE(Identify(r.ctx.link).has_value());
    EXPECT_EQ(r.ctx.link.LastAnswer().data[2], 0x52);
    TagSet(r.ctx.link);  // four silent sends, the answer is not examined
    EXPECT_TRUE(SwitchRequest(r.ctx.link));
    EXPECT_FALSE(SwitchRequest(r.ctx.link));  // answered, but not acknowledged
    const auto reqs = r.Requests();
    ASSERT_EQ(reqs.size(), 7u);
    EXPECT_EQ(reqs[0], (ByteVec{0x61, 0x49, 0x64, 0x3F}));
    EXPECT_EQ(reqs[1], (ByteVec{0x1E, kTag[0], kTag[1], kTag[2], kTag[3]}));
    EXPECT_EQ(reqs[5], (ByteVec{0xA5, 0x53, 0x77, 0x69, 0x74, 0x63, 0x68}));
}

TEST(Commands, BlockCheckRoundsOfBothKindsTogether) {
    LinkRig r;
    // Wrong answers and silent rounds draw on one limit of four. With a separate limit for each
    // kind, the check would go on after the tenth send.
    r.serial.script = {AnswerFrame(0x91, {0}), {}, {}, {}, {}, AnswerFrame(0x93, {0}), {}, {}, {}, {}};
    CheckValues v;
    EXPECT_FALSE(BlockCheck(r.ctx.link, 0x60000, v));
    EXPECT_EQ(r.serial.writes.size(), 10u);  // bad, silent (4 sends), bad, silent
}

TEST(Commands, CheckValuesOfABlock) {
    std::vector<std::uint8_t> zeros(512, 0), ones(512, 0xFF);
    // Zeros leave S and X at their starting values, and Y comes back to 0x3E because its halves
    // are exchanged once per byte, an even number of times here.
    EXPECT_EQ(ComputeBlockCheck(zeros.data(), 512), (CheckValues{0xB094, 0x7A, 0x3E}));
    const auto v = ComputeBlockCheck(ones.data(), 512);
    // S keeps 16 bits: 512 * 0xFF is 0x1FE00, and with 0xB094 that makes 0x2AE94, of which 0xAE94
    // remains. X returns to its start because an even number of equal bytes cancels out.
    EXPECT_EQ(v.S, static_cast<std::uint16_t>(0xB094 + 512 * 0xFF));
    EXPECT_EQ(v.X, 0x7A);
    const std::uint8_t one[] = {0x01};
    EXPECT_EQ(ComputeBlockCheck(one, 1).Y, 0xF3);  // 0x3F with its halves exchanged
}

TEST(Commands, SectorEraseOutcomesAndOpcodes) {
    // The rows sit on both sides of each version limit: 0x52 and above share a set, 0x51, 0x50 and
    // 0x30 each have their own, 0x31 and 0x4F are the ends of one range, and 0x2F and below share
    // the last. Within a row the write opcode is the erase opcode minus 1 and the reserved one is
    // the erase opcode plus 2.
    struct Op {
        std::uint8_t sv, erase, write, reserved;
    } ops[] = {{0x99, 0x16, 0x15, 0x18}, {0x52, 0x16, 0x15, 0x18}, {0x51, 0x46, 0x45, 0x48}, {0x50, 0x36, 0x35, 0x38},
               {0x4F, 0xE6, 0xE5, 0xE8}, {0x31, 0xE6, 0xE5, 0xE8}, {0x30, 0xD6, 0xD5, 0xD8}, {0x2F, 0x66, 0x65, 0x68},
               {0x00, 0x66, 0x65, 0x68}};
    for (const auto& o : ops) {
        const WriteOpcodes w = OpcodesFor(o.sv);
        // The cast makes a failure message show the version as a number; an unsigned 8-bit value
        // would be printed as a character.
        EXPECT_EQ(w.erase, o.erase) << int(o.sv);
        EXPECT_EQ(w.write, o.write) << int(o.sv);
        EXPECT_EQ(w.reserved, o.reserved) << int(o.sv);
    }

    LinkRig r;
    r.ctx.link.starter.version = 0x50;  // no tag check
    // An erase is acknowledged with 0x91, whereas a page write is acknowledged with 0x92. Each
    // code is therefore a wrong answer for the other command, and the failure cases make use of
    // that.
    Answer(r, AnswerFrame(0x91, {0}));
    EXPECT_EQ(SectorErase(r.ctx.link, 5), Outcome::Done);
    EXPECT_EQ(r.Requests(), (std::vector<ByteVec>{{0x36, 0x05, 0xE5, 0x5A}}));

    LinkRig silent;
    silent.ctx.link.starter.version = 0x50;
    const auto t0 = silent.rig.clock.NowMs();
    EXPECT_EQ(SectorErase(silent.ctx.link, 0), Outcome::NoAnswer);
    // Three rounds of four sends, each waiting 15 seconds: 180,000 ms on the rig's clock.
    EXPECT_EQ(silent.rig.clock.NowMs() - t0, 12u * 15000u);

    LinkRig bad;
    bad.ctx.link.starter.version = 0x50;
    Answer(bad, AnswerFrame(0x92, {0}));
    EXPECT_EQ(SectorErase(bad.ctx.link, 0), Outcome::Failed);

    LinkRig stopped;
    stopped.ctx.link.starter.version = 0x50;
    // The line is silent here too, yet a stopped erase ends as Failed; NoAnswer is the result when
    // the rounds run out in silence.
    stopped.ctx.asked.stop = true;
    EXPECT_EQ(SectorErase(stopped.ctx.link, 0), Outcome::Failed);
}

TEST(Commands, TagCheckGuardsEraseAndWrite) {
    // Starters before 5.2 keep no tag: nothing is sent for it.
    LinkRig old;
    old.ctx.link.starter.version = 0x51;
    EXPECT_TRUE(TagCheck(old.ctx.link));
    EXPECT_TRUE(old.serial.writes.empty());

    // A foreign tag: neither erase nor write touches the flash.
    LinkRig r;
    r.ctx.link.starter.version = 0x52;
    r.ctx.link.starter.tag = kTag;
    // At 0 the next normal page write has to check the tag first. With a higher value PageWrite
    // would send its data without asking, and the opcode check below would not hold.
    r.ctx.link.starter.tagCountdown = 0;
    // Three bytes match and the last does not, so a comparison that stopped early would let this
    // tag pass.
    Answer(r, AnswerFrame(0x92, {kTag[0], kTag[1], kTag[2], 0x00}));
    EXPECT_EQ(SectorErase(r.ctx.link, 1), Outcome::Failed);
    EXPECT_EQ(PageWrite(r.ctx.link, 0x12000, Pattern(0)), Outcome::Failed);
    // 0x1F is the tag check; finding nothing else among the opcodes proves that no erase or write
    // request was sent.
    for (auto op : r.Opcodes()) EXPECT_EQ(op, 0x1F);

    // A tag check answered with fewer than four data bytes never passes.
    LinkRig shortAns;
    shortAns.ctx.link.starter.version = 0x52;
    shortAns.ctx.link.starter.tag = kTag;
    // The full answer comes first on purpose. It leaves the right tag in the link's answer buffer,
    // so a check that ignored the length of the following short answer could match the leftover
    // bytes.
    shortAns.serial.script = {AnswerFrame(0x92, {kTag[0], kTag[1], kTag[2], kTag[3]}), AnswerFrame(0x92, {kTag[0]})};
    EXPECT_TRUE(TagCheck(shortAns.ctx.link));
    Answer(shortAns, AnswerFrame(0x92, {kTag[0]}));
    EXPECT_FALSE(TagCheck(shortAns.ctx.link));
}

TEST(Commands, PageWriteReservedAndNormalPages) {
    // Bytes 1 and 2 of a request are address bits 8-15 and 16-23, so 0x31F00 starts with 1F 03;
    // the low byte is not sent. A reserved page takes 5 bytes and carries no page data, while a
    // normal one takes 1 + 2 + 256 = 259. The last two rows fix the version limit: 0x21 still uses
    // a reserved opcode, but 0x20 writes 0x10000 as a normal page with its data.
    struct Case {
        std::uint8_t sv;
        std::uint32_t address;
        ByteVec head;  // first request bytes
        std::size_t n;
    } cases[] = {
        {0x52, 0x10000, {0x18, 0x00, 0x01, 0x00, 0x00}, 5},
        {0x52, 0x31F00, {0x18, 0x1F, 0x03, 0x1F, 0x00}, 5},
        {0x52, 0x12000, {0x15, 0x20, 0x01}, 259},
        {0x52, 0x01000, {0x15, 0x10, 0x00}, 259},
        {0x52, 0x00000, {0x15, 0x00, 0x00}, 259},
        {0x21, 0x70000, {0x68, 0x00, 0x07, 0x00, 0x00}, 5},
        {0x20, 0x10000, {0x65, 0x00, 0x01}, 259},
    };
    const Page data = Pattern(9);
    for (const auto& c : cases) {
        LinkRig r;
        r.ctx.link.starter.version = c.sv;
        // Above zero, so no tag check precedes the write and the single expected frame is the
        // write itself.
        r.ctx.link.starter.tagCountdown = 3;
        Answer(r, AnswerFrame(0x92, {0}));
        EXPECT_EQ(PageWrite(r.ctx.link, c.address, data), Outcome::Done);
        ASSERT_EQ(r.serial.writes.size(), 1u) << std::hex << c.address;
        const ByteVec req = r.Requests()[0];
        ASSERT_EQ(req.size(), c.n);
        EXPECT_EQ(ByteVec(req.begin(), req.begin() + c.head.size()), c.head);
        if (c.n == 259) {
            EXPECT_EQ(ByteVec(req.begin() + 3, req.end()), ByteVec(data.begin(), data.end()));
            // A normal page write takes one off the countdown, also in the 0x20 row, where the
            // Starter keeps no tag.
            EXPECT_EQ(r.ctx.link.starter.tagCountdown, 2);
        } else {
            EXPECT_EQ(r.ctx.link.starter.tagCountdown, 3);  // reserved pages do not count
        }
    }
}

TEST(Commands, PageWriteOutcomes) {
    // Silence to the end is NoAnswer; a wrong code and a stop request are both Failed, even though
    // the stopped write heard nothing either. The countdown of 50 keeps tag checks out of these
    // cases.
    LinkRig silent;
    silent.ctx.link.starter.tagCountdown = 50;
    EXPECT_EQ(PageWrite(silent.ctx.link, 0x12000, Pattern(0)), Outcome::NoAnswer);
    LinkRig bad;
    bad.ctx.link.starter.tagCountdown = 50;
    Answer(bad, AnswerFrame(0x91, {0}));
    EXPECT_EQ(PageWrite(bad.ctx.link, 0x12000, Pattern(0)), Outcome::Failed);
    LinkRig stopped;
    stopped.ctx.link.starter.tagCountdown = 50;
    stopped.ctx.asked.stop = true;
    EXPECT_EQ(PageWrite(stopped.ctx.link, 0x12000, Pattern(0)), Outcome::Failed);
    LinkRig reservedSilent;
    reservedSilent.ctx.link.starter.version = 0x52;
    EXPECT_EQ(PageWrite(reservedSilent.ctx.link, 0x20000, Pattern(0)), Outcome::NoAnswer);
}

// A success answer that was waiting in the receiver before a write was
// sent (a late answer to an earlier request) is never that write's answer:
// with silence after the send, no write reports success, and the line
// fault is counted. The last row is the fuzzer's sequence: the tag check
// before a page write answered twice, then silence.
TEST(Commands, StaleAnswerIsNeverTakenForAWrite) {
    struct Case {
        const char* name;
        ByteVec stale;  // waiting before the first send
        std::function<ByteVec(FakeSerial&, const ByteVec&)> responder;
        std::uint8_t tagCountdown;
        // Tells whether the command claimed success. The settings writes return no result, so
        // their rows read the write failure flag instead.
        std::function<bool(Context&)> succeeded;
    };
    const auto silence = [](FakeSerial&, const ByteVec&) { return ByteVec{}; };
    // The frame is already recorded when the responder runs, so a size of 1 means the first
    // request, the tag check. The second copy of the answer is left over with code 0x92, the same
    // code that acknowledges a page write, which is what makes it dangerous to the write that
    // follows.
    const auto tagTwice = [](FakeSerial& s, const ByteVec&) {
        if (s.writes.size() != 1) return ByteVec{};
        ByteVec a = AnswerFrame(0x92, {kTag[0], kTag[1], kTag[2], kTag[3]});
        ByteVec twice = a;
        twice.insert(twice.end(), a.begin(), a.end());
        return twice;
    };
    const SettingsBlock block{};
    const Case cases[] = {
        {"PageWrite", AnswerFrame(0x92, {0}), silence, 50,
         [](Context& c) { return PageWrite(c.link, 0x12000, Pattern(1)) == Outcome::Done; }},
        {"PageWrite reserved", AnswerFrame(0x92, {0}), silence, 50,
         [](Context& c) { return PageWrite(c.link, 0x10000, Pattern(1)) == Outcome::Done; }},
        {"SectorErase", AnswerFrame(0x91, {0}), silence, 50,
         [](Context& c) {
             c.link.starter.version = 0x51;  // no tag check before the erase
             return SectorErase(c.link, 1) == Outcome::Done;
         }},
        {"SettingsWrite", AnswerFrame(0x91, {0}), silence, 50,
         [&](Context& c) {
             SettingsWrite(c.link, 1, 0x8000, block);
             return !c.link.starter.writeFailure;
         }},
        {"SettingsByteWrite", AnswerFrame(0x91, {0}), silence, 50,
         [](Context& c) {
             SettingsByteWrite(c.link, 1, 0x8000, 7);
             return !c.link.starter.writeFailure;
         }},
        {"SwitchRequest", AnswerFrame(0x91, {0}), silence, 50, [](Context& c) { return SwitchRequest(c.link); }},
        {"STCommand", AnswerFrame(0x92, {0x26, 1, 2, 3, 4, 5, 6, 7}), silence, 50,
         [](Context& c) { return !STCommand(c, {0x16}, 1, 0x26, 8, false).empty(); }},
        {"PageWrite after a tag check answered twice", {}, tagTwice, 0,
         [](Context& c) { return PageWrite(c.link, 0x12000, Pattern(1)) == Outcome::Done; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkRig r;
        r.ctx.link.starter.version = 0x52;
        r.ctx.link.starter.tag = kTag;
        // 50 keeps the tag check away from the page write rows; the last row needs 0 so that its
        // write begins with one.
        r.ctx.link.starter.tagCountdown = c.tagCountdown;
        // Placed straight into the receiver, so the bytes are there before the command sends its
        // first frame.
        r.serial.rx.assign(c.stale.begin(), c.stale.end());
        r.serial.responder = c.responder;
        EXPECT_FALSE(c.succeeded(r.ctx));
        EXPECT_GT(r.ctx.link.faults, 0u);
    }
}

TEST(Commands, TagCheckCountdownAcrossPageWrites) {
    // Runs with 5 and then 13 as the starting countdown.
    for (std::uint8_t start = 5; start <= 13; start += 8) {
        LinkRig r;
        r.ctx.link.starter.version = 0x52;
        r.ctx.link.starter.tag = kTag;
        r.ctx.link.starter.tagCountdown = start;
        // The tag check gets the right tag and the other requests get 0x92, so no write fails and
        // the countdown alone decides when a check is sent.
        r.serial.responder = [](FakeSerial&, const ByteVec& wire) {
            const auto req = test::DecodeRequest(wire);
            if (req && (*req)[0] == 0x1F) return AnswerFrame(0x92, {kTag[0], kTag[1], kTag[2], kTag[3]});
            return AnswerFrame(0x92, {0});
        };
        std::vector<int> checkedAt;  // numbers of the page writes preceded by a tag check
        std::vector<int> reloads;
        for (int i = 1; i <= 80; ++i) {
            // A reserved page write in between changes nothing.
            if (i % 10 == 0) {
                EXPECT_EQ(PageWrite(r.ctx.link, 0x30000, Pattern(0)), Outcome::Done);
            }
            // Cleared after the reserved write and before the normal one, so that the first opcode
            // seen below belongs to this normal page write.
            r.serial.writes.clear();
            ASSERT_EQ(PageWrite(r.ctx.link, 0x22000, Pattern(1)), Outcome::Done);
            if (r.Opcodes().front() == 0x1F) {
                checkedAt.push_back(i);
                // Read after the write that did the check, so this is the number of page writes
                // that may follow before the next check is due.
                reloads.push_back(r.ctx.link.starter.tagCountdown);
            }
        }
        // 80 writes are enough even at the slowest: starting from 13 the first check comes at
        // write 14, and reloads of 27 put the next ones at 42 and 70.
        ASSERT_GE(checkedAt.size(), 3u);
        // A countdown of 5 lets writes 1 to 5 through, and write 6 finds it at 0 and checks.
        EXPECT_EQ(checkedAt[0], start + 1);
        for (std::size_t k = 0; k < reloads.size(); ++k) {
            // The reload value may lie anywhere from 17 to 27, so the distance to the next check
            // is compared with the value actually seen: a reload of 17 means the next check is 18
            // writes later.
            EXPECT_GE(reloads[k], 17);
            EXPECT_LE(reloads[k], 27);
            if (k + 1 < checkedAt.size()) {
                EXPECT_EQ(checkedAt[k + 1] - checkedAt[k], reloads[k] + 1);
            }
        }
    }
}

TEST(Commands, RestartHandshakesThenRestartRequest) {
    LinkRig r;
    // Handshake answered; the restart request is never acknowledged.
    r.serial.responder = [](FakeSerial&, const ByteVec& wire) {
        const auto req = test::DecodeRequest(wire);
        if (req && (*req)[0] == 0x0D) return AnswerFrame(0x92, {0});
        return ByteVec{};
    };
    // An answered handshake is enough for true; the restart request itself may stay unacknowledged
    // through all its rounds.
    EXPECT_TRUE(Restart(r.ctx.link));
    const auto ops = r.Opcodes();
    ASSERT_EQ(ops.size(), 13u);  // one handshake, 3 rounds of 4 sends
    EXPECT_EQ(ops[0], 0x0D);
    EXPECT_EQ(r.Requests()[1], (ByteVec{0x67, 0x52, 0x73, 0x74}));

    LinkRig ack;
    ack.serial.responder = [](FakeSerial&, const ByteVec& wire) {
        const auto req = test::DecodeRequest(wire);
        return AnswerFrame((*req)[0] == 0x0D ? 0x92 : 0x91, {0});
    };
    EXPECT_TRUE(Restart(ack.ctx.link));
    // The handshake is answered with 0x92 and the restart request with 0x91, so each needs one
    // send.
    EXPECT_EQ(ack.serial.writes.size(), 2u);

    LinkRig none;
    EXPECT_FALSE(Restart(none.ctx.link));
    for (auto op : none.Opcodes()) EXPECT_EQ(op, 0x0D);  // no restart request without a handshake
}

TEST(Commands, DisplayTextLayouts) {
    // The second byte of a request counts the bytes after it: 0x02 for the form without text, 0x11
    // for a code and 16 characters, 0x22 for two codes and 32 characters. Each line is cut or
    // padded with spaces to 16. Code 0x7C carries the first line alone and 0x7D the second alone;
    // with both present, mode picks 0x73 for true and 0x74 for false. A line holding a single
    // space is not empty, so the last row uses the two-line form.
    struct Case {
        std::string l1, l2;
        bool mode;
        ByteVec want;
    };
    auto text = [](const std::string& s) { return ByteVec(s.begin(), s.end()); };
    auto cat = [](std::initializer_list<ByteVec> parts) {
        ByteVec out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const Case cases[] = {
        {"", "", true, {0x21, 0x02, 0x72, 0x66}},
        {"", "abc", true, cat({{0x21, 0x11, 0x7D}, text("abc             ")})},
        {"A line of twenty ch", "", false, cat({{0x21, 0x11, 0x7C}, text("A line of twenty")})},
        {"CORVANT B4 1.21", "Express mode    ", true,
         cat({{0x21, 0x22, 0x73, 0xFF}, text("CORVANT B4 1.21 "), text("Express mode    ")})},
        {"x", " ", false, cat({{0x21, 0x22, 0x74, 0xFF}, text("x               "), text("                ")})},
    };
    for (const auto& c : cases) {
        LinkRig r;
        DisplayText(r.ctx.link, c.l1, c.l2, c.mode);
        ASSERT_EQ(r.serial.writes.size(), 4u);  // one exchange, answer or not
        EXPECT_EQ(r.Requests()[0], c.want);
    }
}

TEST(Commands, WriteFailureFlagSkipsSettingsWrites) {
    LinkRig r;
    // Nothing answers, so this write runs out of rounds and sets the flag that the next three
    // calls must respect.
    SettingsByteWrite(r.ctx.link, 1, 0x8000, 1);
    EXPECT_TRUE(r.ctx.link.starter.writeFailure);
    r.serial.writes.clear();
    SettingsByteWrite(r.ctx.link, 1, 0x8001, 1);
    SettingsWrite(r.ctx.link, 1, 0x8040, SettingsBlock{});
    SettingsStringWrite(r.ctx.link, 1, 0x8002, {1, 2, 3});
    EXPECT_TRUE(r.serial.writes.empty());

    r.ctx.link.starter.writeFailure = false;
    Answer(r, AnswerFrame(0x91, {0}));
    // The address is 16 bits wide and wraps: the byte after 0xFFFF goes to 0x0000 of the same
    // memory.
    SettingsStringWrite(r.ctx.link, 2, 0xFFFF, {1, 2});
    EXPECT_EQ(r.Requests(), (std::vector<ByteVec>{{0x81, 0xFF, 0xFF, 0x02, 0x01}, {0x81, 0x00, 0x00, 0x02, 0x02}}));
    EXPECT_FALSE(r.ctx.link.starter.writeFailure);

    LinkRig s;
    s.ctx.asked.stop = true;
    SettingsWrite(s.ctx.link, 1, 0x8000, SettingsBlock{});
    EXPECT_TRUE(s.ctx.link.starter.writeFailure);  // stopped writes count as failed
}

// Two settings memories behind the Starter's settings commands.
struct SettingsPanel {
    // Keyed by memory number, 1 or 2, with 64 KB each.
    std::map<int, std::array<std::uint8_t, 0x10000>> mem;
    int failReadAt = -1;  // address whose reads stay silent
    // In the order received, so a test can check both what was written and the sequence.
    std::vector<std::pair<int, int>> byteWrites;  // (address, value)
    // The contents depend on the memory number and on the page, so a read from the wrong place
    // gives other bytes: address 0x8000 holds 0x81 in memory 1 and 0x82 in memory 2, and 0xFE00
    // holds 0xFF in memory 1.
    SettingsPanel() {
        for (int m : {1, 2})
            for (int a = 0; a < 0x10000; ++a) mem[m][a] = static_cast<std::uint8_t>((a * 13 + m) ^ (a >> 8));
    }
    // Serves as the serial line's responder. It takes the address low byte first and the memory
    // number from byte 3, returns 64 bytes for 0x70, and stores and logs one byte for 0x81. Other
    // requests, and reads at failReadAt, get an empty answer, which is silence on the line.
    ByteVec operator()(FakeSerial&, const ByteVec& wire) {
        const auto req = test::DecodeRequest(wire);
        if (!req) return {};
        const int addr = (*req)[1] | ((*req)[2] << 8);
        const int m = (*req)[3];
        if ((*req)[0] == 0x70) {
            if (addr == failReadAt) return {};
            return AnswerFrame(0x92, ByteVec(mem[m].begin() + addr, mem[m].begin() + addr + 64));
        }
        if ((*req)[0] == 0x81) {
            mem[m][addr] = (*req)[4];
            byteWrites.emplace_back(addr, (*req)[4]);
            return AnswerFrame(0x91, {0});
        }
        return {};
    }
};

TEST(Commands, PageChecksumUpdate) {
    struct Case {
        std::uint8_t type, memory;
        std::uint16_t page;
        int count, flagAt, sumAt;
    } cases[] = {
        {2, 1, 0xFE00, 128, 0xFEFE, 0xFFFC},  // the page that holds the flag table
        {2, 1, 0x8000, 256, 0xFE80, 0xFF00},
        {0, 2, 0x5300, 256, 0x60C0, 0x60E0},
        {0, 1, 0x5200, 0x60, 0x528D, 0x52FA},
        {5, 2, 0xDE00, 0xE0, 0xDF3E, 0xDFFC},
        {8, 2, 0xDF00, 0xE000 - 0xDF00, 0xE05F, 0xE11E},
    };
    for (const auto& c : cases) {
        LinkRig r;
        SettingsPanel panel;
        r.serial.responder = std::ref(panel);
        r.ctx.panel.panelType = c.type;
        std::uint16_t sum = 0;
        for (int i = 0; i < c.count; ++i) sum = static_cast<std::uint16_t>(sum + panel.mem[c.memory][c.page + i]);
        EXPECT_TRUE(PageChecksumUpdate(SettingsAccessOf(r.ctx), c.memory, c.page)) << std::hex << c.page;
        EXPECT_EQ(panel.byteWrites,
                  (std::vector<std::pair<int, int>>{{c.flagAt, 0xFF}, {c.sumAt, sum & 0xFF}, {c.sumAt + 1, sum >> 8}}))
            << std::hex << c.page;
        EXPECT_EQ(r.Opcodes(), (std::vector<std::uint8_t>{0x70, 0x70, 0x70, 0x70, 0x81, 0x81, 0x81}));
    }
}

TEST(Commands, PageChecksumUpdateWritesNothingItCouldNotSum) {
    LinkRig r;
    SettingsPanel panel;
    panel.failReadAt = 0xFE80;
    r.serial.responder = std::ref(panel);
    r.ctx.panel.panelType = 2;
    EXPECT_FALSE(PageChecksumUpdate(SettingsAccessOf(r.ctx), 1, 0xFE00));
    EXPECT_TRUE(panel.byteWrites.empty());
    EXPECT_FALSE(r.ctx.link.starter.writeFailure);

    // Through the checked byte write: the byte is written, the sum is not.
    panel.failReadAt = 0x8140;
    EXPECT_FALSE(SettingsByteWriteChecked(SettingsAccessOf(r.ctx), 1, 0x8155, 0x42));
    EXPECT_EQ(panel.byteWrites, (std::vector<std::pair<int, int>>{{0x8155, 0x42}}));

    panel.failReadAt = -1;
    panel.byteWrites.clear();
    EXPECT_TRUE(SettingsByteWriteChecked(SettingsAccessOf(r.ctx), 1, 0x8155, 0x43));
    ASSERT_EQ(panel.byteWrites.size(), 4u);
    EXPECT_EQ(panel.byteWrites[1], (std::pair<int, int>{0xFE81, 0xFF}));

    // Impossible layouts: a box, no traffic, failure.
    LinkRig bad;
    bad.ctx.panel.panelType = 9;
    EXPECT_FALSE(PageChecksumUpdate(SettingsAccessOf(bad.ctx), 1, 0x8000));
    bad.ctx.panel.panelType = 2;
    EXPECT_FALSE(PageChecksumUpdate(SettingsAccessOf(bad.ctx), 3, 0x8000));
    EXPECT_FALSE(PageChecksumUpdate(SettingsAccessOf(bad.ctx), 1, 0x7F00));  // below the page area
    EXPECT_FALSE(PageChecksumUpdate(SettingsAccessOf(bad.ctx), 1, 0xFF00));  // in the tables
    EXPECT_EQ(bad.rig.window.boxes, (std::vector<std::string>{"ERROR 1", "ERROR 2"}));
    EXPECT_EQ(bad.rig.window.Ops("AskBox")[0].a, static_cast<int>(BoxType::Error));
    EXPECT_EQ(bad.rig.window.Ops("AskBox")[0].b, 1);
    EXPECT_TRUE(bad.serial.writes.empty());
}

TEST(Commands, STCommandDebugBox) {
    // Both the first byte, 0x99 instead of 0x26, and the length, 12 instead of 8, are wrong.
    ByteVec twelve{0x99, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    LinkRig r;
    Answer(r, AnswerFrame(0x92, twelve));
    r.rig.window.boxAnswers = {true};  // Yes: cancel
    EXPECT_TRUE(STCommand(r.ctx, {0x16}, 1, 0x26, 8, false).empty());
    ASSERT_EQ(r.rig.window.boxes.size(), 1u);
    // The dump starts with the count and the code and stops after ten bytes, with dots for the
    // rest; the five-byte answer further down is shown whole and without dots.
    EXPECT_EQ(r.rig.window.boxes[0],
              "cmd = 0x16\nExpected Answer = 0x26\nExpected Dcnt = 0x08\n"
              "RSbuf = 0x0C 0x92 0x99 0x01 0x02 0x03 0x04 0x05 0x06 0x07 ...\n\nCancel operation ?");
    EXPECT_EQ(r.rig.window.Ops("AskBox")[0].a, static_cast<int>(BoxType::Confirmation));
    EXPECT_TRUE(r.ctx.asked.stop);
    // Yes sets the stop flag, and the command ends without another round.
    EXPECT_EQ(r.serial.writes.size(), 1u);

    // No: four wrong rounds, a 500 ms pause after each, four boxes.
    LinkRig no;
    Answer(no, AnswerFrame(0x92, {0x27, 0x01, 0x02}));  // one byte too many
    const auto t0 = no.rig.clock.NowMs();
    EXPECT_TRUE(STCommand(no.ctx, {0x17, 1, 2, 3, 4}, 1, 0x27, 2, false).empty());
    EXPECT_EQ(no.rig.window.boxes.size(), 4u);
    // Of a five-byte command the box names the first byte alone. The answer begins with the right
    // 0x27, so it is the length that makes it wrong.
    EXPECT_EQ(no.rig.window.boxes[0],
              "cmd = 0x17\nExpected Answer = 0x27\nExpected Dcnt = 0x02\nRSbuf = 0x03 0x92 0x27 0x01 0x02\n\nCancel operation ?");
    EXPECT_GE(no.rig.clock.NowMs() - t0, 2000u);
    EXPECT_FALSE(no.ctx.asked.stop);
}

TEST(Commands, STCommandBudgetAndProgress) {
    LinkRig r;
    // The first send meets silence and the second is answered.
    r.serial.script = {{}, AnswerFrame(0x92, {0x22, 0x00})};
    const auto t0 = r.rig.clock.NowMs();
    EXPECT_EQ(STCommand(r.ctx, {0x12, 0xAA}, 60, 0x22, 2, true), (ByteVec{0x22, 0x00}));
    // The 60 seconds asked for plus 500 ms make up the wait of one attempt, and the progress value
    // reaches the same 60500. The answered attempt adds no time on the rig's clock.
    EXPECT_EQ(r.rig.clock.NowMs() - t0, 60500u);  // one silent attempt
    EXPECT_EQ(r.rig.window.lastProgress.b, 60500);
    EXPECT_EQ(r.Requests()[0], (ByteVec{0x90, 60, 2, 2, 0x12, 0xAA}));
}

}  // namespace
}  // namespace velmor
