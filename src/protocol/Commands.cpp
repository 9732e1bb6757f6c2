// The panel command set over the frame exchange, with the retry rounds of
// each command.
#include "protocol/Commands.h"

#include <algorithm>

#include "firmware/FlashMap.h"
#include "protocol/Patterns.h"
#include "base/Texts.h"

namespace velmor {

namespace {

// How one command repeats whole exchanges. A round without a valid answer
// counts as silent, a valid answer that is not the expected one as bad.
struct RoundRule {
    std::uint16_t attempts = 4;  // attempts of each exchange
    std::uint32_t budget = 1000; // silence per attempt, ms
    int limit = 3;               // rounds go on while the counts are at most this
    bool pollStop = true;        // the stop flag ends the rounds
    bool together = false;       // one count for both kinds of failed round
    // Handed to each exchange as it is; of the commands here only STCommand sets it.
    bool progress = false;
};

enum class Verdict { Accept, Bad, Silent };

// Runs the rounds of a command: exchanges of `request`. `judge` examines a
// valid answer (an Answer); `afterFailure` runs after every failed round.
// Done when judged Accept; otherwise NoAnswer when the silent rounds ran
// out, Failed when the bad rounds ran out or the stop flag ended them.
template <class Judge, class AfterFailure>
Outcome Rounds(PanelLink& link, const Request& request, const RoundRule& rule, Judge judge,
               AfterFailure afterFailure) {
    int silent = 0, bad = 0;
    for (;;) {
        const bool answered = link.Exchange(rule.attempts, request, rule.budget, rule.progress);
        const Verdict v = answered ? judge(link.LastAnswer()) : Verdict::Silent;
        if (v == Verdict::Accept) return Outcome::Done;
        (v == Verdict::Silent ? silent : bad) += 1;
        if (v == Verdict::Bad) ++link.faults;
        afterFailure();
        const bool more = rule.together ? silent + bad <= rule.limit : silent <= rule.limit && bad <= rule.limit;
        if (!more || (rule.pollStop && link.stop)) break;
        ++link.counts.retries;
    }
    return silent > rule.limit ? Outcome::NoAnswer : Outcome::Failed;
}

// One command: the rounds of `request` under `rule`, each valid answer
// judged by `judge`.
template <class Judge>
Outcome Ask(PanelLink& link, const Request& request, const RoundRule& rule, Judge judge) {
    return Rounds(link, request, rule, judge, [] {});
}

// A judge that accepts one answer code (and, optionally, one count byte N).
auto Expect(std::uint8_t code, int count = -1) {
    return [code, count](const Answer& a) {
        const bool ok = a.code == code && (count < 0 || a.count == count);
        return ok ? Verdict::Accept : Verdict::Bad;
    };
}

// A 24-bit flash address and the read length byte (0x01: one byte, 0x00: a
// page).
Request ReadRequest(std::uint32_t address, std::uint8_t length) {
    return std::move(Request(0x62).Put24(address).Put8(length));
}

// A settings memory address, then the memory.
Request SettingsRequest(std::uint8_t opcode, std::uint16_t address, std::uint8_t memory) {
    return std::move(Request(opcode).Put16(address).Put8(memory));
}

}  // namespace

// The order of the tests matters: the newest versions also satisfy sv >= 0x31 and must be caught
// before it. Version 0x35 falls through to 0xE6, 0xE5, 0xE8, and anything below 0x30 gets the last
// set. The values are in the order erase, write, reserved.
WriteOpcodes OpcodesFor(std::uint8_t sv) {
    if (sv >= kStarter52) return {0x16, 0x15, 0x18};
    if (sv == 0x51) return {0x46, 0x45, 0x48};
    if (sv == 0x50) return {0x36, 0x35, 0x38};
    if (sv >= 0x31) return {0xE6, 0xE5, 0xE8};
    if (sv == 0x30) return {0xD6, 0xD5, 0xD8};
    return {0x66, 0x65, 0x68};
}

// With 64 KiB sectors 0x11F00 is reserved (offset 0x1F00), while 0x12000 is not and 0x00100 is not
// either, as it lies in the first sector.
bool IsReservedPage(std::uint8_t sv, std::uint32_t address) {
    return sv >= 0x21 && address >= kSectorSize && address % kSectorSize < 0x2000;
}

std::optional<IdentifyAnswer> Identify(PanelLink& link) {
    if (!link.Exchange(4, Request(0x61).PutPattern(patterns::kIdentify), 1000, false)) return std::nullopt;
    const Answer got = link.LastAnswer();
    IdentifyAnswer a;
    a.code = got.code;
    if (a.code == answer::kDone) {
        // Chip, type and Starter version must really be in this answer:
        // bytes of an earlier answer never pass for them.
        if (got.data.size() < 3) return std::nullopt;
        a.chip = got.data[0];
        a.type = got.data[1];
        a.starterVersion = got.data[2];
    }
    return a;
}

void TagSet(PanelLink& link) {
    (void)link.Exchange(4, Request(0x1E).Put(link.starter.tag), 1000, false);
}

bool SwitchRequest(PanelLink& link) {
    return link.Exchange(4, Request(0xA5).PutPattern(patterns::kSwitch), 2000, false) &&
           link.LastAnswer().code == answer::kAck;
}

bool TagCheck(PanelLink& link) {
    if (link.starter.version < kStarter52) return true;  // older Starters keep no tag
    const auto& tag = link.starter.tag;
    return Ask(link, Request(0x1F).PutPattern(patterns::kTagCheck), {}, [&tag](const Answer& a) {
               if (a.code != answer::kDone) return Verdict::Silent;
               const bool same = a.data.size() >= 4 && std::equal(tag.begin(), tag.end(), a.data.begin());
               return same ? Verdict::Accept : Verdict::Bad;
           }) == Outcome::Done;
}

void DisplayText(PanelLink& link, const std::string& line1, const std::string& line2, bool mode) {
    // A line of the display: 16 characters, blanks after the text.
    auto put16 = [](Request& r, const std::string& line) {
        for (std::size_t i = 0; i < 16; ++i) r.Put8(i < line.size() ? static_cast<std::uint8_t>(line[i]) : std::uint8_t{' '});
    };
    Request r(0x21);
    if (line1.empty() && line2.empty()) {
        r.Put8(0x02).Put8(0x72).Put8(0x66);
    } else if (line1.empty() || line2.empty()) {
        r.Put8(0x11).Put8(line1.empty() ? 0x7D : 0x7C);
        put16(r, line1.empty() ? line2 : line1);
    } else {
        r.Put8(0x22).Put8(mode ? 0x73 : 0x74).Put8(0xFF);
        put16(r, line1);
        put16(r, line2);
    }
    (void)link.Exchange(4, r, 1000, false);  // the answer is not examined
}

bool ByteRead(PanelLink& link, std::uint32_t address, std::uint8_t& value) {
    if (Ask(link, ReadRequest(address, 0x01), {}, Expect(answer::kDone, 1)) != Outcome::Done) return false;
    value = link.LastAnswer().data[0];
    return true;
}

bool PageRead(PanelLink& link, std::uint32_t address, Page& page) {
    if (Ask(link, ReadRequest(address, 0x00), {.budget = 1500}, Expect(answer::kDone, 0)) != Outcome::Done)
        return false;
    ++link.counts.pageReads;
    std::copy_n(link.LastAnswer().data.begin(), page.size(), page.begin());
    return true;
}

bool BlockCheck(PanelLink& link, std::uint32_t address, CheckValues& values) {
    const Request r = std::move(Request(0x64).Put24(address).Put24(512));  // the length, low byte first
    // The four values must really be in the answer: stale bytes of an
    // earlier answer must never pass for the panel's check values.
    const Outcome o = Ask(link, r, {.together = true}, [](const Answer& a) {
        return a.code == answer::kDone && a.data.size() >= 4 ? Verdict::Accept : Verdict::Bad;
    });
    if (o != Outcome::Done) return false;
    ++link.counts.blockChecks;
    const auto d = link.LastAnswer().data;
    values.S = static_cast<std::uint16_t>(d[0] | (d[1] << 8));
    values.X = d[2];
    values.Y = d[3];
    return true;
}

std::optional<bool> BlockCheckIs(PanelLink& link, std::uint32_t address, const CheckValues& want) {
    // Only a difference is asked again. A first answer that differs and a second that matches give
    // true; false needs two differing answers, each of them accepted by BlockCheck.
    for (int ask = 0; ask < 2; ++ask) {
        CheckValues got;
        if (!BlockCheck(link, address, got)) return std::nullopt;
        if (got == want) return true;
    }
    return false;
}

std::optional<bool> PageReadsAs(PanelLink& link, std::uint32_t address, const std::uint8_t* want,
                                std::uint32_t* where) {
    for (int read = 0; read < 2; ++read) {
        Page got;
        if (!PageRead(link, address, got)) return std::nullopt;
        const auto d = std::mismatch(got.begin(), got.end(), want);
        if (d.first == got.end()) return true;
        // Set on every differing read, even when the second read then matches and the result is
        // true, so `where` has a meaning only when false is returned. A first difference at index
        // 5 of page 0x4000 gives 0x4005.
        if (where) *where = address + static_cast<std::uint32_t>(d.first - got.begin());
    }
    return false;
}

Outcome SectorErase(PanelLink& link, std::uint8_t sector) {
    if (!TagCheck(link)) return Outcome::Failed;
    Request r(OpcodesFor(link.starter.version).erase);
    r.Put8(sector).PutPattern(patterns::kErase);
    return Ask(link, r, {.budget = 15000, .limit = 2}, Expect(answer::kAck));
}

Outcome PageWrite(PanelLink& link, std::uint32_t address, const Page& data) {
    StarterState& st = link.starter;
    const WriteOpcodes ops = OpcodesFor(st.version);
    const auto a1 = static_cast<std::uint8_t>(address >> 8);
    const auto a2 = static_cast<std::uint8_t>(address >> 16);
    if (IsReservedPage(st.version, address)) {
        // The Starter fills reserved pages itself; these rounds finish even
        // when Stop was pressed.
        Request r(ops.reserved);
        r.Put8(a1).Put8(a2).Put8(a1).Put8(0x00);
        const Outcome o = Ask(link, r, {.budget = 1500, .pollStop = false}, Expect(answer::kDone));
        if (o == Outcome::Done) ++link.counts.pageWrites;
        return o;
    }

    if (st.tagCountdown > 0) {
        --st.tagCountdown;
    } else {
        st.tagCountdown = static_cast<std::uint8_t>(17 + (link.random ? link.random(11) : 0));
        if (!TagCheck(link)) return Outcome::Failed;
    }
    Request r(ops.write);
    r.Put8(a1).Put8(a2).Put(data);
    const Outcome o = Ask(link, r, {.budget = 1500}, Expect(answer::kDone));
    if (o == Outcome::Done) ++link.counts.pageWrites;
    return o;
}

bool Restart(PanelLink& link) {
    bool connected = false;
    for (int i = 0; i < 9 && !connected; ++i) {
        connected = link.Handshake() == HandshakeResult::Connected;
        if (link.stop) break;
    }
    if (!connected) return false;
    (void)Ask(link, Request(0x67).PutPattern(patterns::kRestart), {.limit = 2, .together = true},
              Expect(answer::kAck));
    return true;  // the panel was reached; an unacknowledged restart is not a failure
}

bool SettingsRead(PanelLink& link, std::uint8_t memory, std::uint16_t address, SettingsBlock& block) {
    if (Ask(link, SettingsRequest(0x70, address, memory), {.budget = 750}, Expect(answer::kDone, 64)) !=
        Outcome::Done)
        return false;
    std::copy_n(link.LastAnswer().data.begin(), block.size(), block.begin());
    return true;
}

bool SettingsByteRead(PanelLink& link, std::uint8_t memory, std::uint16_t address, std::uint8_t& value) {
    // Fetches a whole block starting at `address` and keeps its first byte; `value` is untouched
    // on failure.
    SettingsBlock block{};
    if (!SettingsRead(link, memory, address, block)) return false;
    value = block[0];
    return true;
}

void SettingsWrite(PanelLink& link, std::uint8_t memory, std::uint16_t address, const SettingsBlock& block) {
    if (link.starter.writeFailure) return;
    Request r = SettingsRequest(0x80, address, memory);
    r.Put(block);
    if (Ask(link, r, {}, Expect(answer::kAck)) != Outcome::Done) link.starter.writeFailure = true;
}

void SettingsByteWrite(PanelLink& link, std::uint8_t memory, std::uint16_t address, std::uint8_t value) {
    if (link.starter.writeFailure) return;
    Request r = SettingsRequest(0x81, address, memory);
    r.Put8(value);
    // Finishes its rounds even after Stop.
    if (Ask(link, r, {.pollStop = false}, Expect(answer::kAck)) != Outcome::Done)
        link.starter.writeFailure = true;
}

void SettingsStringWrite(PanelLink& link, std::uint8_t memory, std::uint16_t address,
                         const std::vector<std::uint8_t>& bytes) {
    // Each byte is a command of its own. If one fails, the bytes before it stay written and the
    // calls for the rest do nothing, so a caller must check writeFailure.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        SettingsByteWrite(link, memory, static_cast<std::uint16_t>(address + i), bytes[i]);
}

bool PageChecksumUpdate(PanelLink& link, const SettingsLayout& lay, std::uint8_t memory, std::uint16_t page) {
    // Both limits matter: below `base` the index further down would wrap around, and from `flags`
    // on the tables themselves would be summed.
    if (page < lay.base || page >= lay.flags) return false;
    Page bytes{};
    for (std::uint16_t q = 0; q < 4; ++q) {
        SettingsBlock block{};
        // A page that was not read in full gets no new sum.
        if (!SettingsRead(link, memory, static_cast<std::uint16_t>(page + 64 * q), block)) return false;
        std::copy(block.begin(), block.end(), bytes.begin() + 64 * q);
    }
    // The last page can run into the flag table; only bytes before it count. With flags at 0x1F80,
    // page 0x1F00 sums 128 bytes.
    const std::size_t count = std::min<std::size_t>(lay.flags - page, 256);
    std::uint16_t sum = 0;
    // Cannot overflow: 256 bytes of 0xFF add up to 65280.
    for (std::size_t i = 0; i < count; ++i) sum = static_cast<std::uint16_t>(sum + bytes[i]);

    // The offset of the page from the base. For base 0x0100 and page 0x0300 it is 512, so the flag
    // is at flags + 2 and the sum at sums + 4, two bytes per page, low byte first.
    const auto index = static_cast<std::uint16_t>(page - lay.base);
    SettingsByteWrite(link, memory, static_cast<std::uint16_t>(lay.flags + index / 256), 0xFF);
    const auto sumAt = static_cast<std::uint16_t>(lay.sums + index / 128);
    SettingsByteWrite(link, memory, sumAt, static_cast<std::uint8_t>(sum));
    SettingsByteWrite(link, memory, static_cast<std::uint16_t>(sumAt + 1), static_cast<std::uint8_t>(sum >> 8));
    // True says that the page was read and summed; whether the three writes arrived shows only in
    // link.starter.writeFailure.
    return true;
}

bool SettingsByteWriteChecked(PanelLink& link, const SettingsLayout& layout, std::uint8_t memory,
                              std::uint16_t address, std::uint8_t value) {
    // The byte goes first because the sum is made from the page as read back. If this write fails,
    // the flag it sets also holds back the sum writes, so the old sum stays.
    SettingsByteWrite(link, memory, address, value);
    // Masking gives the page: 0x1234 belongs to 0x1200. False can come back with the byte already
    // written, for example when that page is outside the page area.
    return PageChecksumUpdate(link, layout, memory, static_cast<std::uint16_t>(address & 0xFF00));
}

std::string StBadAnswerText(const PanelLink& link, std::uint8_t command, std::uint8_t expectedAnswer,
                            std::uint8_t expectedCount) {
    const Answer a = link.LastAnswer();
    const std::uint8_t nAns = a.count;
    // The answer as it came: N, code, data.
    auto byte = [&a](int k) { return k == 0 ? a.count : k == 1 ? a.code : a.data[static_cast<std::size_t>(k - 2)]; };
    std::string text = "cmd = 0x" + HexText(command, 2) + "\n" + "Expected Answer = 0x" + HexText(expectedAnswer, 2) +
                       "\n" + "Expected Dcnt = 0x" + HexText(expectedCount, 2) + "\n" + "RSbuf =";
    const int last = std::min(nAns + 1, 9);
    for (int k = 0; k <= last; ++k) text += " 0x" + HexText(byte(k), 2);
    if (nAns > 8) text += " ...";
    text += "\n\nCancel operation ?";
    return text;
}

std::vector<std::uint8_t> STCommand(PanelLink& link, const std::vector<std::uint8_t>& data, std::uint8_t seconds,
                                    std::uint8_t expectedAnswer, std::uint8_t expectedCount, bool progress,
                                    const StBadAnswerBox& box) {
    std::vector<std::uint8_t> reply;
    if (data.empty() || data.size() > 255) return reply;
    const auto len = static_cast<std::uint8_t>(data.size());
    Request r(0x90);
    r.Put8(seconds).Put8(expectedCount).Put8(len).Put(data);
    const RoundRule rule{.budget = static_cast<std::uint32_t>(seconds) * 1000 + 500, .progress = progress};
    const Outcome o = Rounds(
        link, r, rule,
        [&](const Answer& a) {
            if (a.count == expectedCount && a.code == answer::kDone && a.data[0] == expectedAnswer)
                return Verdict::Accept;
            if (box && box(StBadAnswerText(link, data[0], expectedAnswer, expectedCount))) link.stop = true;
            return Verdict::Bad;
        },
        [&link] { link.WaitMs(500); });  // after every failed round
    if (o == Outcome::Done) {
        const Answer a = link.LastAnswer();
        reply.assign(a.data.begin(), a.data.end());
    }
    return reply;
}

std::vector<std::uint8_t> STCommand(PanelLink& link, const StRequest& request, const StBadAnswerBox& box) {
    // Has to come first, as the expected answer is derived from data[0]: opcode 0x12 expects 0x22.
    if (request.data.empty()) return {};
    return STCommand(link, request.data, request.seconds, st::AnswerTo(request.data[0]), request.answerCount,
                     request.progress, box);
}

}  // namespace velmor
