// The counted limits of the identification: the REG record's three stable
// reads, the 546 failed passes, and the reload range of the tag check
// countdown. Each is a number a slip of one would change unnoticed.
#include <gtest/gtest.h>

#include <algorithm>

#include "protocol/Commands.h"
#include "protocol/FakeSerial.h"
#include "session/Context.h"
#include "session/Stages.h"

namespace velmor {
namespace {

using test::AnswerFrame;
using test::ByteVec;
using test::FakeSerial;
using test::LinkRig;

bool IsPageRead(const std::optional<ByteVec>& req, std::uint32_t address) {
    return req && req->size() == 5 && (*req)[0] == 0x62 && (*req)[4] == 0x00 &&
           ((*req)[1] | ((*req)[2] << 8) | ((*req)[3] << 16)) == static_cast<int>(address);
}

TEST(IdentificationLimits, RegRecordTakesThreeStableReads) {
    // The record read changes twice, then stays: the reads end after three
    // reads in a row that agree.
    struct Case {
        int changingReads;  // reads that differ from the one before
        int wantReads;
    } cases[] = {{0, 3}, {1, 5}, {2, 6}};  // the last change back also resets the count
    for (const auto& c : cases) {
        SCOPED_TRACE(c.changingReads);
        LinkRig r;
        int reads = 0;
        r.serial.responder = [&](FakeSerial&, const ByteVec& wire) {
            if (!IsPageRead(test::DecodeRequest(wire), 0x70000)) return ByteVec{};
            ByteVec page(256, 0x11);
            const ByteVec reg = {'R', 'E', 'G', 1, 2, 3, 4, 5, 6, 7, 8, 0xAA};
            std::copy(reg.begin(), reg.end(), page.begin() + 0x10);
            // The first reads each carry another mask byte; then it is back to 1.
            if (reads < c.changingReads) page[0x13] = static_cast<std::uint8_t>(0x40 + reads);
            ++reads;
            return AnswerFrame(0x92, page);
        };
        // The record the context starts from is the stable one already when
        // no read changes it.
        r.ctx.panel.reg = {'R', 'E', 'G', 1, 2, 3, 4, 5, 6, 7, 8, 0xAA};
        ASSERT_TRUE(ReadStarterVersion(r.ctx, 0x52));
        EXPECT_EQ(reads, c.wantReads);
        EXPECT_EQ(r.ctx.panel.reg[3], 1);
    }
}

TEST(IdentificationLimits, SessionEndsAfter547FailedPasses) {
    LinkRig r;
    int languageReads = 0;
    r.serial.responder = [&](FakeSerial&, const ByteVec& wire) {
        const auto req = test::DecodeRequest(wire);
        if (req && (*req)[0] == 0x62 && (*req)[3] == 0x07) ++languageReads;
        return AnswerFrame(0x93, {0});  // every request refused: every pass fails
    };
    EXPECT_EQ(IdentifyPanel(r.ctx), StageOutcome::NoConnection);
    // A failed byte read takes four refused rounds; the first pass and 546
    // more run before the session gives up.
    EXPECT_EQ(languageReads, 547 * 4);
    const auto lines = r.rig.window.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "waiting..."), 1);
    EXPECT_EQ(lines.back(), "NO RS connection");
}

TEST(IdentificationLimits, TagCheckCountdownReloadsTo17To27) {
    struct Case {
        std::uint32_t draw;  // what the random source gives for 0..n-1
        int want;
    } cases[] = {{0, 17}, {10, 27}, {5, 22}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.draw);
        LinkRig r;
        std::uint32_t askedRange = 0;
        r.ctx.link.random = [&](std::uint32_t n) {
            askedRange = n;
            return std::min(c.draw, n - 1);
        };
        r.ctx.link.starter.version = 0x52;
        r.ctx.link.starter.tag = {1, 2, 3, 4};
        r.ctx.link.starter.tagCountdown = 0;
        r.serial.responder = [](FakeSerial&, const ByteVec& wire) {
            const auto req = test::DecodeRequest(wire);
            if (req && (*req)[0] == 0x1F) return AnswerFrame(0x92, {1, 2, 3, 4});
            return AnswerFrame(0x92, {0});
        };
        Page page{};
        ASSERT_EQ(PageWrite(r.ctx.link, 0x22000, page), Outcome::Done);
        EXPECT_EQ(askedRange, 11u);
        EXPECT_EQ(r.ctx.link.starter.tagCountdown, c.want);
    }
}

}  // namespace
}  // namespace velmor
