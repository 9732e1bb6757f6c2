// The panel command set over the frame exchange, with the retry rounds of
// each command.
#include "protocol/Commands.h"

#include <algorithm>

#include "protocol/Frames.h"
#include "protocol/Helpers.h"
#include "protocol/Patterns.h"
#include "session/Context.h"

namespace velmor {

namespace {

// Counts of the two kinds of failed rounds of one command.
struct Rounds {
    int silent = 0;  // no valid answer
    int bad = 0;     // a valid answer that is not the expected one
    // Rounds go on while neither count passed `limit` (and, where the command
    // polls it, the stop flag is clear).
    bool More(int limit, bool stopped) const { return silent <= limit && bad <= limit && !stopped; }
};

std::uint8_t OutcomeOf(const Rounds& r, int limit) {
    return r.silent > limit ? outcome::kNoAnswer : outcome::kFailed;
}

void PutAddress24(Context& ctx, std::size_t at, std::uint32_t address) {
    ctx.request[at] = static_cast<std::uint8_t>(address);
    ctx.request[at + 1] = static_cast<std::uint8_t>(address >> 8);
    ctx.request[at + 2] = static_cast<std::uint8_t>(address >> 16);
}

void PutSettingsAddress(Context& ctx, std::uint16_t address, std::uint8_t memory) {
    ctx.request[2] = static_cast<std::uint8_t>(address);
    ctx.request[3] = static_cast<std::uint8_t>(address >> 8);
    ctx.request[4] = memory;
}

template <std::size_t N>
std::uint16_t PutPattern(Context& ctx, std::uint8_t opcode, const std::array<std::uint8_t, N>& pattern) {
    ctx.request[1] = opcode;
    std::copy(pattern.begin(), pattern.end(), ctx.request.begin() + 2);
    return static_cast<std::uint16_t>(N + 1);
}

std::uint8_t Code(const Context& ctx) { return ctx.answer[1]; }
// Number of data bytes of the answer (N = 0 stands for 256).
std::size_t DataCount(const Context& ctx) { return ctx.answer[0] == 0 ? 256u : ctx.answer[0]; }
const std::uint8_t* Data(const Context& ctx) { return ctx.answer.data() + 2; }

// The layout of one settings memory: page area from `base` up to the flag
// table; one flag byte and a 16-bit sum per page.
struct SettingsLayout {
    std::uint16_t base, flags, sums;
};

bool LayoutFor(std::uint8_t panelType, std::uint8_t memory, SettingsLayout& out) {
    static constexpr SettingsLayout kMem1[4] = {
        {0x2500, 0x5260, 0x52A0}, {0x8000, 0xFE80, 0xFF00}, {0x8000, 0xFE80, 0xFF00}, {0x8000, 0xFE80, 0xFF00}};
    static constexpr SettingsLayout kMem2[4] = {
        {0x5300, 0x60C0, 0x60E0}, {0x8000, 0xBF40, 0xBF80}, {0x8000, 0xDEE0, 0xDF40}, {0x8000, 0xE000, 0xE060}};
    int row = 0;
    switch (panelType) {
        case 0: case 1: row = 0; break;
        case 2: case 3: case 6: case 7: row = 1; break;
        case 4: case 5: row = 2; break;
        case 8: row = 3; break;
        default: return false;
    }
    out = memory == 1 ? kMem1[row] : kMem2[row];
    return true;
}

}  // namespace

WriteOpcodes OpcodesFor(std::uint8_t sv) {
    if (sv >= 0x52) return {0x16, 0x15, 0x18};
    if (sv == 0x51) return {0x46, 0x45, 0x48};
    if (sv == 0x50) return {0x36, 0x35, 0x38};
    if (sv >= 0x31) return {0xE6, 0xE5, 0xE8};
    if (sv == 0x30) return {0xD6, 0xD5, 0xD8};
    return {0x66, 0x65, 0x68};
}

bool IsReservedPage(std::uint8_t sv, std::uint32_t address) {
    return sv >= 0x21 && address >= 0x10000 && (address & 0xFFFF) < 0x2000;
}

bool Identify(Context& ctx) {
    const std::uint16_t n = PutPattern(ctx, 0x61, patterns::kIdentify);
    return Exchange(ctx, 4, n, 1000, false);
}

bool TagSet(Context& ctx) {
    ctx.request[1] = 0x1E;
    std::copy(ctx.panel.sessionTag.begin(), ctx.panel.sessionTag.end(), ctx.request.begin() + 2);
    return Exchange(ctx, 4, 5, 1000, false);
}

bool SwitchRequest(Context& ctx) {
    const std::uint16_t n = PutPattern(ctx, 0xA5, patterns::kSwitch);
    return Exchange(ctx, 4, n, 2000, false) && Code(ctx) == answer::kAck;
}

bool TagCheck(Context& ctx) {
    if (ctx.panel.starterVersion < 0x52) return true;  // older Starters keep no tag
    Rounds r;
    do {
        const std::uint16_t n = PutPattern(ctx, 0x1F, patterns::kTagCheck);
        if (!Exchange(ctx, 4, n, 1000, false) || Code(ctx) != answer::kDone) {
            ++r.silent;
        } else if (DataCount(ctx) >= 4 && std::equal(ctx.panel.sessionTag.begin(), ctx.panel.sessionTag.end(), Data(ctx))) {
            return true;
        } else {
            ++r.bad;
        }
    } while (r.More(3, ctx.stopFlag));
    return false;
}

void DisplayText(Context& ctx, const std::string& line1, const std::string& line2, bool mode) {
    auto put16 = [&ctx](std::size_t at, const std::string& line) {
        for (std::size_t i = 0; i < 16; ++i)
            ctx.request[at + i] = i < line.size() ? static_cast<std::uint8_t>(line[i]) : std::uint8_t{' '};
    };
    ctx.request[1] = 0x21;
    std::uint16_t n = 0;
    if (line1.empty() && line2.empty()) {
        ctx.request[2] = 0x02;
        ctx.request[3] = 0x72;
        ctx.request[4] = 0x66;
        n = 4;
    } else if (line1.empty() || line2.empty()) {
        ctx.request[2] = 0x11;
        ctx.request[3] = line1.empty() ? 0x7D : 0x7C;
        put16(4, line1.empty() ? line2 : line1);
        n = 19;
    } else {
        ctx.request[2] = 0x22;
        ctx.request[3] = mode ? 0x73 : 0x74;
        ctx.request[4] = 0xFF;
        put16(5, line1);
        put16(21, line2);
        n = 36;
    }
    (void)Exchange(ctx, 4, n, 1000, false);  // the answer is not examined
}

bool ByteRead(Context& ctx, std::uint32_t address, std::uint8_t& value) {
    Rounds r;
    do {
        ctx.request[1] = 0x62;
        PutAddress24(ctx, 2, address);
        ctx.request[5] = 0x01;
        if (!Exchange(ctx, 4, 5, 1000, false)) {
            ++r.silent;
        } else if (ctx.answer[0] == 1 && Code(ctx) == answer::kDone) {
            value = Data(ctx)[0];
            return true;
        } else {
            ++r.bad;
        }
    } while (r.More(3, ctx.stopFlag));
    return false;
}

bool PageRead(Context& ctx, std::uint32_t address, Page& page) {
    Rounds r;
    do {
        ctx.request[1] = 0x62;
        PutAddress24(ctx, 2, address);
        ctx.request[5] = 0x00;
        if (!Exchange(ctx, 4, 5, 1500, false)) {
            ++r.silent;
        } else if (ctx.answer[0] == 0 && Code(ctx) == answer::kDone) {
            std::copy_n(Data(ctx), page.size(), page.begin());
            return true;
        } else {
            ++r.bad;
        }
    } while (r.More(3, ctx.stopFlag));
    return false;
}

bool BlockCheck(Context& ctx, std::uint32_t address, CheckValues& values) {
    int rounds = 0;
    do {
        ctx.request[1] = 0x64;
        PutAddress24(ctx, 2, address);
        ctx.request[5] = 0x00;  // length 512, low byte first
        ctx.request[6] = 0x02;
        ctx.request[7] = 0x00;
        ++rounds;
        // The four values must really be in the answer: stale bytes of an
        // earlier answer must never pass for the panel's check values.
        if (Exchange(ctx, 4, 7, 1000, false) && Code(ctx) == answer::kDone && DataCount(ctx) >= 4) {
            const std::uint8_t* d = Data(ctx);
            values.S = static_cast<std::uint16_t>(d[0] | (d[1] << 8));
            values.X = d[2];
            values.Y = d[3];
            return true;
        }
    } while (rounds < 4 && !ctx.stopFlag);
    return false;
}

std::uint8_t SectorErase(Context& ctx, std::uint8_t sector) {
    if (!TagCheck(ctx)) return outcome::kFailed;
    const std::uint8_t opcode = OpcodesFor(ctx.panel.starterVersion).erase;
    Rounds r;
    do {
        ctx.request[1] = opcode;
        ctx.request[2] = sector;
        std::copy(patterns::kErase.begin(), patterns::kErase.end(), ctx.request.begin() + 3);
        if (!Exchange(ctx, 4, 4, 15000, false)) {
            ++r.silent;
        } else if (Code(ctx) == answer::kAck) {
            return outcome::kDone;
        } else {
            ++r.bad;
        }
    } while (r.More(2, ctx.stopFlag));
    return OutcomeOf(r, 2);
}

std::uint8_t PageWrite(Context& ctx, std::uint32_t address, const Page& data) {
    const WriteOpcodes ops = OpcodesFor(ctx.panel.starterVersion);
    const auto a1 = static_cast<std::uint8_t>(address >> 8);
    const auto a2 = static_cast<std::uint8_t>(address >> 16);
    Rounds r;
    if (IsReservedPage(ctx.panel.starterVersion, address)) {
        // The Starter fills reserved pages itself; these rounds finish even
        // when Stop was pressed.
        do {
            ctx.request[1] = ops.reserved;
            ctx.request[2] = a1;
            ctx.request[3] = a2;
            ctx.request[4] = a1;
            ctx.request[5] = 0x00;
            if (!Exchange(ctx, 4, 5, 1500, false)) {
                ++r.silent;
            } else if (Code(ctx) == answer::kDone) {
                return outcome::kDone;
            } else {
                ++r.bad;
            }
        } while (r.More(3, false));
        return OutcomeOf(r, 3);
    }

    if (ctx.panel.tagCountdown > 0) {
        --ctx.panel.tagCountdown;
    } else {
        ctx.panel.tagCountdown = static_cast<std::uint8_t>(17 + ctx.Random(11));
        if (!TagCheck(ctx)) return outcome::kFailed;
    }

    do {
        ctx.request[1] = ops.write;
        ctx.request[2] = a1;
        ctx.request[3] = a2;
        std::copy(data.begin(), data.end(), ctx.request.begin() + 4);
        if (!Exchange(ctx, 4, 259, 1500, false)) {
            ++r.silent;
        } else if (Code(ctx) == answer::kDone) {
            return outcome::kDone;
        } else {
            ++r.bad;
        }
    } while (r.More(3, ctx.stopFlag));
    return OutcomeOf(r, 3);
}

bool Restart(Context& ctx) {
    bool connected = false;
    for (int i = 0; i < 9 && !connected; ++i) {
        connected = Handshake(ctx) == 0;
        if (ctx.stopFlag) break;
    }
    if (!connected) return false;
    int rounds = 0;
    do {
        const std::uint16_t n = PutPattern(ctx, 0x67, patterns::kRestart);
        ++rounds;
        if (Exchange(ctx, 4, n, 1000, false) && Code(ctx) == answer::kAck) break;
    } while (rounds < 3 && !ctx.stopFlag);
    return true;  // the panel was reached; an unacknowledged restart is not a failure
}

bool SettingsRead(Context& ctx, std::uint8_t memory, std::uint16_t address, SettingsBlock& block) {
    Rounds r;
    do {
        ctx.request[1] = 0x70;
        PutSettingsAddress(ctx, address, memory);
        if (!Exchange(ctx, 4, 4, 750, false)) {
            ++r.silent;
        } else if (ctx.answer[0] == 64 && Code(ctx) == answer::kDone) {
            std::copy_n(Data(ctx), block.size(), block.begin());
            return true;
        } else {
            ++r.bad;
        }
    } while (r.More(3, ctx.stopFlag));
    return false;
}

bool SettingsByteRead(Context& ctx, std::uint8_t memory, std::uint16_t address, std::uint8_t& value) {
    SettingsBlock block{};
    if (!SettingsRead(ctx, memory, address, block)) return false;
    value = block[0];
    return true;
}

void SettingsWrite(Context& ctx, std::uint8_t memory, std::uint16_t address, const SettingsBlock& block) {
    if (ctx.writeFailure) return;
    Rounds r;
    do {
        ctx.request[1] = 0x80;
        PutSettingsAddress(ctx, address, memory);
        std::copy(block.begin(), block.end(), ctx.request.begin() + 5);
        if (!Exchange(ctx, 4, 68, 1000, false)) {
            ++r.silent;
        } else if (Code(ctx) == answer::kAck) {
            return;
        } else {
            ++r.bad;
        }
    } while (r.More(3, ctx.stopFlag));
    ctx.writeFailure = true;
}

void SettingsByteWrite(Context& ctx, std::uint8_t memory, std::uint16_t address, std::uint8_t value) {
    if (ctx.writeFailure) return;
    Rounds r;
    do {
        ctx.request[1] = 0x81;
        PutSettingsAddress(ctx, address, memory);
        ctx.request[5] = value;
        if (!Exchange(ctx, 4, 5, 1000, false)) {
            ++r.silent;
        } else if (Code(ctx) == answer::kAck) {
            return;
        } else {
            ++r.bad;
        }
    } while (r.More(3, false));  // finishes its rounds even after Stop
    ctx.writeFailure = true;
}

void SettingsStringWrite(Context& ctx, std::uint8_t memory, std::uint16_t address,
                         const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i)
        SettingsByteWrite(ctx, memory, static_cast<std::uint16_t>(address + i), bytes[i]);
}

bool PageChecksumUpdate(Context& ctx, std::uint8_t memory, std::uint16_t page) {
    // Impossible layouts: the session never passes them. Tell and refuse
    // rather than write tables at made-up addresses.
    if (ctx.panel.panelType > 8) {
        AskBox(ctx, "ERROR 1", BoxType::Error, true);
        return false;
    }
    if (memory != 1 && memory != 2) {
        AskBox(ctx, "ERROR 2", BoxType::Error, true);
        return false;
    }
    SettingsLayout lay{};
    LayoutFor(ctx.panel.panelType, memory, lay);
    if (page < lay.base || page >= lay.flags) return false;

    Page bytes{};
    for (std::uint16_t q = 0; q < 4; ++q) {
        SettingsBlock block{};
        // A page that was not read in full gets no new sum.
        if (!SettingsRead(ctx, memory, static_cast<std::uint16_t>(page + 64 * q), block)) return false;
        std::copy(block.begin(), block.end(), bytes.begin() + 64 * q);
    }
    const std::size_t count = std::min<std::size_t>(lay.flags - page, 256);
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum = static_cast<std::uint16_t>(sum + bytes[i]);

    const std::uint16_t index = static_cast<std::uint16_t>(page - lay.base);
    SettingsByteWrite(ctx, memory, static_cast<std::uint16_t>(lay.flags + index / 256), 0xFF);
    const auto sumAt = static_cast<std::uint16_t>(lay.sums + index / 128);
    SettingsByteWrite(ctx, memory, sumAt, static_cast<std::uint8_t>(sum));
    SettingsByteWrite(ctx, memory, static_cast<std::uint16_t>(sumAt + 1), static_cast<std::uint8_t>(sum >> 8));
    return true;
}

bool SettingsByteWriteChecked(Context& ctx, std::uint8_t memory, std::uint16_t address, std::uint8_t value) {
    SettingsByteWrite(ctx, memory, address, value);
    return PageChecksumUpdate(ctx, memory, static_cast<std::uint16_t>(address & 0xFF00));
}

std::vector<std::uint8_t> STCommand(Context& ctx, const std::vector<std::uint8_t>& data, std::uint8_t seconds,
                                    std::uint8_t expectedAnswer, std::uint8_t expectedCount, bool progress) {
    std::vector<std::uint8_t> reply;
    if (data.empty() || data.size() > 255) return reply;
    const auto len = static_cast<std::uint8_t>(data.size());
    const auto n = static_cast<std::uint16_t>(len + 4);
    const std::uint32_t budget = static_cast<std::uint32_t>(seconds) * 1000 + 500;
    Rounds r;
    do {
        ctx.request[1] = 0x90;
        ctx.request[2] = seconds;
        ctx.request[3] = expectedCount;
        ctx.request[4] = len;
        std::copy(data.begin(), data.end(), ctx.request.begin() + 5);
        if (!Exchange(ctx, 4, n, budget, progress)) {
            ++r.silent;
        } else if (ctx.answer[0] == expectedCount && Code(ctx) == answer::kDone && Data(ctx)[0] == expectedAnswer) {
            reply.assign(Data(ctx), Data(ctx) + DataCount(ctx));
            return reply;
        } else {
            ++r.bad;
            const std::uint8_t nAns = ctx.answer[0];
            std::string text = "cmd = 0x" + HexText(data[0], 2) + "\n" + "Expected Answer = 0x" +
                               HexText(expectedAnswer, 2) + "\n" + "Expected Dcnt = 0x" +
                               HexText(expectedCount, 2) + "\n" + "RSbuf =";
            const int last = std::min(nAns + 1, 9);
            for (int k = 0; k <= last; ++k) text += " 0x" + HexText(ctx.answer[k], 2);
            if (nAns > 8) text += " ...";
            text += "\n\nCancel operation ?";
            if (AskBox(ctx, text, BoxType::Confirmation, false)) ctx.stopFlag = true;
        }
        WaitMs(ctx, 500);  // after every failed round
    } while (r.More(3, ctx.stopFlag));
    return reply;
}

}  // namespace velmor
