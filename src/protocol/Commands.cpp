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
    bool progress = false;
};

enum class Verdict { Accept, Bad, Silent };

// Runs the rounds of a command whose request (n bytes) is in the buffer.
// `judge` examines a valid answer; `afterFailure` runs after every failed
// round. Done when judged Accept; otherwise NoAnswer when the silent rounds
// ran out, Failed when the bad rounds ran out or the stop flag ended them.
template <class Judge, class AfterFailure>
Outcome Rounds(PanelLink& link, const RoundRule& rule, std::uint16_t n, Judge judge, AfterFailure afterFailure) {
    int silent = 0, bad = 0;
    for (;;) {
        const Verdict v = link.Exchange(rule.attempts, n, rule.budget, rule.progress) ? judge() : Verdict::Silent;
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

template <class Judge>
Outcome Rounds(PanelLink& link, const RoundRule& rule, std::uint16_t n, Judge judge) {
    return Rounds(link, rule, n, judge, [] {});
}

// A judge that accepts one answer code (and, optionally, one data count).
auto Expect(const PanelLink& link, std::uint8_t code, int count = -1) {
    return [&link, code, count] {
        const bool ok = link.Code() == code && (count < 0 || link.answer[0] == count);
        return ok ? Verdict::Accept : Verdict::Bad;
    };
}

void PutAddress24(PanelLink& link, std::size_t at, std::uint32_t address) {
    link.request[at] = static_cast<std::uint8_t>(address);
    link.request[at + 1] = static_cast<std::uint8_t>(address >> 8);
    link.request[at + 2] = static_cast<std::uint8_t>(address >> 16);
}

void PutSettingsAddress(PanelLink& link, std::uint16_t address, std::uint8_t memory) {
    link.request[2] = static_cast<std::uint8_t>(address);
    link.request[3] = static_cast<std::uint8_t>(address >> 8);
    link.request[4] = memory;
}

}  // namespace

WriteOpcodes OpcodesFor(std::uint8_t sv) {
    if (sv >= kStarter52) return {0x16, 0x15, 0x18};
    if (sv == 0x51) return {0x46, 0x45, 0x48};
    if (sv == 0x50) return {0x36, 0x35, 0x38};
    if (sv >= 0x31) return {0xE6, 0xE5, 0xE8};
    if (sv == 0x30) return {0xD6, 0xD5, 0xD8};
    return {0x66, 0x65, 0x68};
}

bool IsReservedPage(std::uint8_t sv, std::uint32_t address) {
    return sv >= 0x21 && address >= kSectorSize && address % kSectorSize < 0x2000;
}

std::optional<IdentifyAnswer> Identify(PanelLink& link) {
    const std::uint16_t n = link.PutPattern(0x61, patterns::kIdentify);
    if (!link.Exchange(4, n, 1000, false)) return std::nullopt;
    IdentifyAnswer a;
    a.code = link.Code();
    if (a.code == answer::kDone) {
        // Chip, type and Starter version must really be in this answer:
        // bytes of an earlier answer never pass for them.
        if (link.DataCount() < 3) return std::nullopt;
        a.chip = link.Data()[0];
        a.type = link.Data()[1];
        a.starterVersion = link.Data()[2];
    }
    return a;
}

void TagSet(PanelLink& link) {
    link.request[1] = 0x1E;
    std::copy(link.starter.tag.begin(), link.starter.tag.end(), link.request.begin() + 2);
    (void)link.Exchange(4, 5, 1000, false);
}

bool SwitchRequest(PanelLink& link) {
    const std::uint16_t n = link.PutPattern(0xA5, patterns::kSwitch);
    return link.Exchange(4, n, 2000, false) && link.Code() == answer::kAck;
}

bool TagCheck(PanelLink& link) {
    if (link.starter.version < kStarter52) return true;  // older Starters keep no tag
    const std::uint16_t n = link.PutPattern(0x1F, patterns::kTagCheck);
    const auto& tag = link.starter.tag;
    return Rounds(link, {}, n, [&] {
               if (link.Code() != answer::kDone) return Verdict::Silent;
               const bool same = link.DataCount() >= 4 && std::equal(tag.begin(), tag.end(), link.Data());
               return same ? Verdict::Accept : Verdict::Bad;
           }) == Outcome::Done;
}

void DisplayText(PanelLink& link, const std::string& line1, const std::string& line2, bool mode) {
    auto put16 = [&link](std::size_t at, const std::string& line) {
        for (std::size_t i = 0; i < 16; ++i)
            link.request[at + i] = i < line.size() ? static_cast<std::uint8_t>(line[i]) : std::uint8_t{' '};
    };
    link.request[1] = 0x21;
    std::uint16_t n = 0;
    if (line1.empty() && line2.empty()) {
        link.request[2] = 0x02;
        link.request[3] = 0x72;
        link.request[4] = 0x66;
        n = 4;
    } else if (line1.empty() || line2.empty()) {
        link.request[2] = 0x11;
        link.request[3] = line1.empty() ? 0x7D : 0x7C;
        put16(4, line1.empty() ? line2 : line1);
        n = 19;
    } else {
        link.request[2] = 0x22;
        link.request[3] = mode ? 0x73 : 0x74;
        link.request[4] = 0xFF;
        put16(5, line1);
        put16(21, line2);
        n = 36;
    }
    (void)link.Exchange(4, n, 1000, false);  // the answer is not examined
}

bool ByteRead(PanelLink& link, std::uint32_t address, std::uint8_t& value) {
    link.request[1] = 0x62;
    PutAddress24(link, 2, address);
    link.request[5] = 0x01;
    if (Rounds(link, {}, 5, Expect(link, answer::kDone, 1)) != Outcome::Done) return false;
    value = link.Data()[0];
    return true;
}

bool PageRead(PanelLink& link, std::uint32_t address, Page& page) {
    link.request[1] = 0x62;
    PutAddress24(link, 2, address);
    link.request[5] = 0x00;
    if (Rounds(link, {.budget = 1500}, 5, Expect(link, answer::kDone, 0)) != Outcome::Done) return false;
    ++link.counts.pageReads;
    std::copy_n(link.Data(), page.size(), page.begin());
    return true;
}

bool BlockCheck(PanelLink& link, std::uint32_t address, CheckValues& values) {
    link.request[1] = 0x64;
    PutAddress24(link, 2, address);
    link.request[5] = 0x00;  // length 512, low byte first
    link.request[6] = 0x02;
    link.request[7] = 0x00;
    // The four values must really be in the answer: stale bytes of an
    // earlier answer must never pass for the panel's check values.
    const Outcome o = Rounds(link, {.together = true}, 7, [&link] {
        return link.Code() == answer::kDone && link.DataCount() >= 4 ? Verdict::Accept : Verdict::Bad;
    });
    if (o != Outcome::Done) return false;
    ++link.counts.blockChecks;
    const std::uint8_t* d = link.Data();
    values.S = static_cast<std::uint16_t>(d[0] | (d[1] << 8));
    values.X = d[2];
    values.Y = d[3];
    return true;
}

std::optional<bool> BlockCheckIs(PanelLink& link, std::uint32_t address, const CheckValues& want) {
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
        if (where) *where = address + static_cast<std::uint32_t>(d.first - got.begin());
    }
    return false;
}

Outcome SectorErase(PanelLink& link, std::uint8_t sector) {
    if (!TagCheck(link)) return Outcome::Failed;
    link.request[1] = OpcodesFor(link.starter.version).erase;
    link.request[2] = sector;
    std::copy(patterns::kErase.begin(), patterns::kErase.end(), link.request.begin() + 3);
    return Rounds(link, {.budget = 15000, .limit = 2}, 4, Expect(link, answer::kAck));
}

Outcome PageWrite(PanelLink& link, std::uint32_t address, const Page& data) {
    StarterState& st = link.starter;
    const WriteOpcodes ops = OpcodesFor(st.version);
    const auto a1 = static_cast<std::uint8_t>(address >> 8);
    const auto a2 = static_cast<std::uint8_t>(address >> 16);
    if (IsReservedPage(st.version, address)) {
        // The Starter fills reserved pages itself; these rounds finish even
        // when Stop was pressed.
        link.request[1] = ops.reserved;
        link.request[2] = a1;
        link.request[3] = a2;
        link.request[4] = a1;
        link.request[5] = 0x00;
        const Outcome o = Rounds(link, {.budget = 1500, .pollStop = false}, 5, Expect(link, answer::kDone));
        if (o == Outcome::Done) ++link.counts.pageWrites;
        return o;
    }

    if (st.tagCountdown > 0) {
        --st.tagCountdown;
    } else {
        st.tagCountdown = static_cast<std::uint8_t>(17 + (link.random ? link.random(11) : 0));
        if (!TagCheck(link)) return Outcome::Failed;
    }
    link.request[1] = ops.write;
    link.request[2] = a1;
    link.request[3] = a2;
    std::copy(data.begin(), data.end(), link.request.begin() + 4);
    const Outcome o = Rounds(link, {.budget = 1500}, 259, Expect(link, answer::kDone));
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
    const std::uint16_t n = link.PutPattern(0x67, patterns::kRestart);
    (void)Rounds(link, {.limit = 2, .together = true}, n, Expect(link, answer::kAck));
    return true;  // the panel was reached; an unacknowledged restart is not a failure
}

bool SettingsRead(PanelLink& link, std::uint8_t memory, std::uint16_t address, SettingsBlock& block) {
    link.request[1] = 0x70;
    PutSettingsAddress(link, address, memory);
    if (Rounds(link, {.budget = 750}, 4, Expect(link, answer::kDone, 64)) != Outcome::Done) return false;
    std::copy_n(link.Data(), block.size(), block.begin());
    return true;
}

bool SettingsByteRead(PanelLink& link, std::uint8_t memory, std::uint16_t address, std::uint8_t& value) {
    SettingsBlock block{};
    if (!SettingsRead(link, memory, address, block)) return false;
    value = block[0];
    return true;
}

void SettingsWrite(PanelLink& link, std::uint8_t memory, std::uint16_t address, const SettingsBlock& block) {
    if (link.starter.writeFailure) return;
    link.request[1] = 0x80;
    PutSettingsAddress(link, address, memory);
    std::copy(block.begin(), block.end(), link.request.begin() + 5);
    if (Rounds(link, {}, 68, Expect(link, answer::kAck)) != Outcome::Done) link.starter.writeFailure = true;
}

void SettingsByteWrite(PanelLink& link, std::uint8_t memory, std::uint16_t address, std::uint8_t value) {
    if (link.starter.writeFailure) return;
    link.request[1] = 0x81;
    PutSettingsAddress(link, address, memory);
    link.request[5] = value;
    // Finishes its rounds even after Stop.
    if (Rounds(link, {.pollStop = false}, 5, Expect(link, answer::kAck)) != Outcome::Done)
        link.starter.writeFailure = true;
}

void SettingsStringWrite(PanelLink& link, std::uint8_t memory, std::uint16_t address,
                         const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i)
        SettingsByteWrite(link, memory, static_cast<std::uint16_t>(address + i), bytes[i]);
}

bool PageChecksumUpdate(PanelLink& link, const SettingsLayout& lay, std::uint8_t memory, std::uint16_t page) {
    if (page < lay.base || page >= lay.flags) return false;
    Page bytes{};
    for (std::uint16_t q = 0; q < 4; ++q) {
        SettingsBlock block{};
        // A page that was not read in full gets no new sum.
        if (!SettingsRead(link, memory, static_cast<std::uint16_t>(page + 64 * q), block)) return false;
        std::copy(block.begin(), block.end(), bytes.begin() + 64 * q);
    }
    const std::size_t count = std::min<std::size_t>(lay.flags - page, 256);
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum = static_cast<std::uint16_t>(sum + bytes[i]);

    const auto index = static_cast<std::uint16_t>(page - lay.base);
    SettingsByteWrite(link, memory, static_cast<std::uint16_t>(lay.flags + index / 256), 0xFF);
    const auto sumAt = static_cast<std::uint16_t>(lay.sums + index / 128);
    SettingsByteWrite(link, memory, sumAt, static_cast<std::uint8_t>(sum));
    SettingsByteWrite(link, memory, static_cast<std::uint16_t>(sumAt + 1), static_cast<std::uint8_t>(sum >> 8));
    return true;
}

bool SettingsByteWriteChecked(PanelLink& link, const SettingsLayout& layout, std::uint8_t memory,
                              std::uint16_t address, std::uint8_t value) {
    SettingsByteWrite(link, memory, address, value);
    return PageChecksumUpdate(link, layout, memory, static_cast<std::uint16_t>(address & 0xFF00));
}

std::string StBadAnswerText(const PanelLink& link, std::uint8_t command, std::uint8_t expectedAnswer,
                            std::uint8_t expectedCount) {
    const std::uint8_t nAns = link.answer[0];
    std::string text = "cmd = 0x" + HexText(command, 2) + "\n" + "Expected Answer = 0x" + HexText(expectedAnswer, 2) +
                       "\n" + "Expected Dcnt = 0x" + HexText(expectedCount, 2) + "\n" + "RSbuf =";
    const int last = std::min(nAns + 1, 9);
    for (int k = 0; k <= last; ++k) text += " 0x" + HexText(link.answer[static_cast<std::size_t>(k)], 2);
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
    link.request[1] = 0x90;
    link.request[2] = seconds;
    link.request[3] = expectedCount;
    link.request[4] = len;
    std::copy(data.begin(), data.end(), link.request.begin() + 5);
    const RoundRule rule{.budget = static_cast<std::uint32_t>(seconds) * 1000 + 500, .progress = progress};
    const Outcome o = Rounds(
        link, rule, static_cast<std::uint16_t>(len + 4),
        [&] {
            if (link.answer[0] == expectedCount && link.Code() == answer::kDone && link.Data()[0] == expectedAnswer)
                return Verdict::Accept;
            if (box && box(StBadAnswerText(link, data[0], expectedAnswer, expectedCount))) link.stop = true;
            return Verdict::Bad;
        },
        [&link] { link.WaitMs(500); });  // after every failed round
    if (o == Outcome::Done) reply.assign(link.Data(), link.Data() + link.DataCount());
    return reply;
}

std::vector<std::uint8_t> STCommand(PanelLink& link, const StRequest& request, const StBadAnswerBox& box) {
    if (request.data.empty()) return {};
    return STCommand(link, request.data, request.seconds, st::AnswerTo(request.data[0]), request.answerCount,
                     request.progress, box);
}

}  // namespace velmor
