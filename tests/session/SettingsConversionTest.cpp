// The settings format conversions against the in-process panel: the two
// settings memories before and after, byte for byte, with the page sums the
// panel keeps; the conversions that apply for a version gap and a panel
// type; what each does when a request is lost on the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Settings.h"
#include "StageRig.h"
#include "session/LinkSpeed.h"
#include "session/Stages.h"
#include "support/ForwardingPort.h"

namespace velmor {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Request = std::vector<std::uint8_t>;

constexpr const char* kLine = "Settings format conversion";
constexpr const char* kQuestion =
    "It is not possible to convert the format\rof LUNO devices temperature settings.\r\rContinue ?";

// A program version as the identification gives it: "1.08" -> "108", the
// date and the beta number; the text made of 0xFF stays as it is.
std::string Version(const std::string& v) {
    if (v.size() != 4) return v;
    return v.substr(0, 1) + v.substr(2, 2) + "20220602" + "000";
}

// A serial port that loses on the line every request the test names: the
// panel hears nothing of it and the host's rounds stay silent.
class LossyPort : public test::ForwardingPort {
public:
    using ForwardingPort::ForwardingPort;
    std::function<bool(const Request&)> lose;

    bool Write(const std::uint8_t* data, std::size_t count) override {
        if (lose)
            for (const Request& r : DecodeRequests(Bytes(data, data + count)))
                if (lose(r)) return true;
        return inner_.Write(data, count);
    }
};

// One settings request on the wire: opcode (0x70 read, 0x80 64-byte write,
// 0x81 byte write), memory and address.
struct SettingsOp {
    std::uint8_t op, memory;
    std::uint16_t address;
    std::uint8_t value;  // byte writes
};

bool Is(const Request& r, std::uint8_t op, std::uint8_t memory, std::uint16_t address) {
    return r.size() >= 4 && r[0] == op && r[3] == memory && (r[1] | (r[2] << 8)) == address;
}

// Both settings memories, as the panel holds them or as a test expects them.
struct Memories {
    std::array<Bytes, 2> m;
    std::uint8_t& At(int memory, std::uint16_t a) { return m[static_cast<std::size_t>(memory - 1)][a]; }
    void Put(int memory, std::uint16_t a, const Bytes& bytes) {
        std::copy(bytes.begin(), bytes.end(), m[static_cast<std::size_t>(memory - 1)].begin() + a);
    }
    void Fill(int memory, std::uint16_t a, std::size_t n, std::uint8_t v) {
        std::fill_n(m[static_cast<std::size_t>(memory - 1)].begin() + a, n, v);
    }
    // Every page's flag and sum as the panel's program keeps them.
    void Seal(std::uint8_t type) {
        for (int i = 0; i < 2; ++i) panelsim::SealPages(m[static_cast<std::size_t>(i)], panelsim::SettingsLayout(type, i + 1));
    }
};

// The bytes that differ, a few of them named; empty when none.
std::string Differences(const Memories& got, const Memories& want) {
    std::string out;
    int n = 0;
    for (int i = 0; i < 2; ++i)
        for (std::size_t a = 0; a < got.m[static_cast<std::size_t>(i)].size(); ++a) {
            const std::uint8_t g = got.m[static_cast<std::size_t>(i)][a], w = want.m[static_cast<std::size_t>(i)][a];
            if (g == w) continue;
            if (n++ < 12) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "memory %d %04zX: %02X, want %02X\n", i + 1, a, g, w);
                out += buf;
            }
        }
    if (n > 12) out += std::to_string(n) + " bytes differ\n";
    return out;
}

// The conversions entered as the session enters them: the panel identified
// (in Test mode, so nothing is decided), then Program mode with the main
// flash to be programmed and the two program versions of the case.
struct ConvRig {
    explicit ConvRig(std::uint8_t type) : panel(Config(type)), link(panel, "COM1"), port(link), type_(type) {
        link.UseClock(clock);
    }
    static panelsim::PanelConfig Config(std::uint8_t type) {
        auto cfg = SessionRig::DefaultPanel();
        cfg.type = type;
        return cfg;
    }
    bool Start(const std::string& panelVersion, const std::string& fileVersion, bool unattended = true) {
        if (!test::ConnectAndIdentify(ctx, unattended) || ctx.panel.panelType != type_) return false;
        window.Forget();
        link.ClearWritten();
        ctx.programMode = true;
        ctx.decisions.programsEqual = false;
        ctx.panel.programVersion = Version(panelVersion);
        ctx.input.file.programVersion = Version(fileVersion);
        return true;
    }
    StageOutcome Run() { return SettingsConversions(ctx); }

    // The panel's memories: read, and set with every page sealed (the
    // caller's copy too, so that it is the panel's "before").
    Memories Now() const { return {{panel.settings[0], panel.settings[1]}}; }
    void Set(Memories& mem) {
        mem.Seal(type_);
        panel.settings[0] = mem.m[0];
        panel.settings[1] = mem.m[1];
    }
    Memories Blank() const { return {{Bytes(0x10000, 0), Bytes(0x10000, 0)}}; }

    std::vector<SettingsOp> Ops() const {
        std::vector<SettingsOp> out;
        for (const Request& r : DecodeRequests(link.Written()))
            if ((r[0] == 0x70 || r[0] == 0x80 || r[0] == 0x81) && r.size() >= 4)
                out.push_back({r[0], r[3], static_cast<std::uint16_t>(r[1] | (r[2] << 8)),
                               r[0] == 0x81 && r.size() >= 5 ? r[4] : std::uint8_t{0}});
        return out;
    }
    // The settings writes that are not the flag or sum of a page.
    std::vector<SettingsOp> DataWrites() const {
        std::vector<SettingsOp> out;
        for (const SettingsOp& o : Ops()) {
            if (o.op == 0x70) continue;
            const auto l = panelsim::SettingsLayout(type_, o.memory);
            const std::uint32_t pages = (l.flagTable - l.base + 255u) / 256u;
            if (o.address >= l.flagTable && o.address < l.sumTable + 2 * pages) continue;
            out.push_back(o);
        }
        return out;
    }
    std::size_t Count(std::uint8_t op) const {
        const auto ops = Ops();
        return static_cast<std::size_t>(std::count_if(ops.begin(), ops.end(), [op](const SettingsOp& o) { return o.op == op; }));
    }
    // The status words of the "Settings format conversion" lines, in order.
    std::vector<std::string> Statuses() const {
        std::vector<std::string> out;
        bool on = false;
        for (const auto& c : window.calls) {
            if (c.op == "AMadd") on = c.text == kLine;
            else if (c.op == "AMstatus" && on) out.push_back(c.text);
        }
        return out;
    }
    std::vector<int> StatusAttrs() const {
        std::vector<int> out;
        for (const auto& c : window.Ops("AMstatus")) out.push_back(c.b);
        return out;
    }
    // The maximum of each conversion line's progress, one entry per line,
    // with a check that the line counted from 0 up to it.
    std::vector<int> ProgressTotals() const {
        std::vector<int> out;
        int expect = 0;
        for (const auto& s : window.steps) {
            if (s.done == 0) {
                out.push_back(s.total);
                expect = 0;
            }
            EXPECT_EQ(s.done, expect) << "progress of the line ending at " << s.total;
            ++expect;
        }
        return out;
    }

    panelsim::Panel panel;
    panelsim::VirtualSerialLink link;
    LossyPort port;
    ProgressWindow window;
    test::VirtualClock clock;
    test::NullTcp tcp;
    Context ctx{window, clock, port, tcp, EditionFr()};

private:
    std::uint8_t type_;
};

// --- the order of a long update ---------------------------------------------

// The indexes' six memory 1 places of conversion 3 on types 4 and 5, and
// their memory 2 places.
std::array<std::uint16_t, 6> MoveItems1(unsigned j) {
    return {static_cast<std::uint16_t>(0xCCE0 + 16 * j), static_cast<std::uint16_t>(0xCCE1 + 16 * j),
            static_cast<std::uint16_t>(0xCCC0 + j),      static_cast<std::uint16_t>(0xCCC8 + j),
            static_cast<std::uint16_t>(0xCCD0 + j),      static_cast<std::uint16_t>(0xCCD8 + j)};
}
constexpr std::array<std::uint16_t, 6> kMoveItems2 = {0xBE2E, 0xBE36, 0xBE3E, 0xBE46, 0xBE4E, 0xBE56};

// Settings of a type 4 panel at 1.08 that conversions 1, 2, 3, 6, 7 and 8
// all act on when it is taken to 1.21.
Memories LongUpdateSettings(const ConvRig& r) {
    Memories before = r.Blank();
    // 1: a temperature device in slots 2 and 3 and another device in slot 10.
    before.At(2, 0xD960 + 2) = 0x17;
    before.At(2, 0xD960 + 10) = 0x05;
    before.Put(2, 0xD990 + 6, {0x11, 0x22, 0x33, 0x11, 0x22, 0x33});
    before.Put(1, 0xF57A + 6, {0x81, 0xAB, 0x00, 0xCD, 0x00, 120});  // A = 0x1AB, B = 0xCD, C = 120
    before.Put(1, 0xF57A + 30, {0x44, 0x55, 0x66});
    // 2
    before.Fill(1, 0x7988, 8, 0x11);
    // 3: S1 = 0x15, S2 = 0x04, S3 = 0x17, S4 = 0x10, S5 = 0: indexes 0 and 2
    // move (S2 counts as 0 in the upgrade), 1 is not in S1, 4 is held by S4.
    before.At(1, 0xF166) = 0x15;
    before.At(1, 0xF0DA) = 0x04;
    before.At(1, 0xF169) = 0x17;
    before.At(1, 0xF167) = 0x10;
    for (unsigned j : {0u, 1u, 2u, 4u})
        for (unsigned k = 0; k < 6; ++k) before.At(1, MoveItems1(j)[k]) = static_cast<std::uint8_t>(0x10 * (k + 1) + j);
    // 6: source bytes 0x02, 0x01, 0x03, then zeros; the entries hold 0x55.
    before.Put(1, 0xEEE8, {0x02, 0x01, 0x03});
    before.Fill(2, 0xBF40, 2 * 18 * 4, 0x55);
    // 7
    before.Fill(1, 0xF0D0, 8, 0x77);
    before.At(1, 0xF120 + 3) = 0x13;
    before.At(1, 0xF120 + 5) = 0x12;
    for (int i = 0; i < 32; ++i) before.Put(1, static_cast<std::uint16_t>(0xC420 + 2 * i), {0x44, 0x45});
    // 8
    before.At(1, 0x9C80) = 0x03;
    before.At(1, 0x9C85) = 0x02;
    before.At(1, 0x9CFF) = 0xFF;
    return before;
}

TEST(SettingsConversion, TypeFourFrom108To121RunsOneTwoThreeSixSevenEightInOrder) {
    ConvRig r(4);
    Memories before = LongUpdateSettings(r);
    r.Set(before);
    ASSERT_TRUE(r.Start("1.08", "1.21"));
    std::size_t callsAtWriteBackEnd = 0;  // window calls made when the write-back ended
    r.port.lose = [&](const Request& q) {
        if (Is(q, 0x81, 1, 0xFFED)) callsAtWriteBackEnd = r.window.calls.size();
        return false;
    };

    EXPECT_EQ(r.Run(), StageOutcome::Continue);

    Memories want = before;
    want.Put(1, 0xF57A + 6, {0x01, 0xAB, 10, 0x80, 0xCD, 10});
    want.Fill(1, 0x7988, 8, 0x00);
    want.At(1, 0xF0DA) = 0x00;
    for (unsigned j : {0u, 2u})
        for (unsigned k = 0; k < 6; ++k) {
            want.At(2, static_cast<std::uint16_t>(kMoveItems2[k] + j)) = before.At(1, MoveItems1(j)[k]);
            want.At(1, MoveItems1(j)[k]) = 0x00;
        }
    for (int i = 0; i < 18; ++i) {
        const std::uint8_t src = before.At(1, static_cast<std::uint16_t>(0xEEE8 + i));
        want.Fill(2, static_cast<std::uint16_t>(0xBF40 + 4 * i), 4, (src & 2) ? 0xFF : 0x00);
        want.Fill(2, static_cast<std::uint16_t>(0xBF88 + 4 * i), 4, (src & 1) ? 0xFF : 0x00);
    }
    want.Fill(1, 0xF0D0, 8, 0x00);
    want.At(1, 0xC420 + 6) = 0x00;
    want.At(1, 0x9C80) = 0x02;
    want.At(1, 0x9CFF) = 0xFE;
    want.Seal(4);
    EXPECT_EQ(Differences(r.Now(), want), "");

    const std::vector<std::string> lines = {kLine, "   ok", kLine, "   ok", kLine, "   ok", kLine, "   ok"};
    EXPECT_EQ(r.window.Lines(), lines);
    EXPECT_EQ(r.StatusAttrs(), std::vector<int>(4, attr::kNormal));
    // Progress on the lines of 6, 7 and 8 (1 shows none).
    EXPECT_EQ(r.ProgressTotals(), (std::vector<int>{17, 8 + 32 - 1, 127}));
    EXPECT_TRUE(r.window.boxes.empty());
    // Conversion 1's "   ok" follows its write-back (the sum of the second
    // page it spans, 0xF600 at 0xFFEC-0xFFED, is its last write).
    ASSERT_NE(callsAtWriteBackEnd, std::size_t{0});
    EXPECT_TRUE(std::any_of(r.window.calls.begin() + static_cast<std::ptrdiff_t>(callsAtWriteBackEnd),
                            r.window.calls.end(),
                            [](const auto& c) { return c.op == "AMstatus" && c.text == "   ok"; }))
        << "no \"   ok\" after conversion 1's write-back";

    // The conversions in their order, told apart by where they write. The
    // writes that a second run could not repeat come last, right before the
    // erase: conversion 1's write-back, then conversion 3's clearing of the
    // places it moved.
    struct Area {
        std::uint8_t memory;
        std::uint16_t from, to;
        int conversion;
    };
    const Area areas[] = {{1, 0xF57A, 0xF609, 1}, {1, 0x7988, 0x798F, 2}, {1, 0xF0DA, 0xF0DA, 3},
                          {1, 0xCCC0, 0xCD51, 3}, {2, 0xBE2E, 0xBE5D, 3}, {2, 0xBF40, 0xBFCF, 6},
                          {1, 0xF0D0, 0xF0D7, 7}, {1, 0xC420, 0xC45F, 7}, {1, 0x9C80, 0x9CFF, 8}};
    std::vector<int> order;
    for (const SettingsOp& w : r.DataWrites()) {
        int c = 0;
        for (const Area& a : areas)
            if (w.memory == a.memory && w.address >= a.from && w.address <= a.to) c = a.conversion;
        EXPECT_NE(c, 0) << "a write at memory " << int(w.memory) << " 0x" << std::hex << w.address;
        if (order.empty() || order.back() != c) order.push_back(c);
    }
    EXPECT_EQ(order, (std::vector<int>{2, 3, 6, 7, 8, 1, 3}));
    const auto writes = r.DataWrites();
    const auto firstHeld = std::find_if(writes.begin(), writes.end(), [](const SettingsOp& w) {
        return w.memory == 1 && w.address >= 0xCCC0 && w.address <= 0xCD51;
    });
    for (auto it = firstHeld; it != writes.end(); ++it)
        if (it->op == 0x81) {
            EXPECT_EQ(it->value, 0x00) << "only clearing in conversion 3's held-back part";
        }
}

// Nothing in the panel tells that a conversion was done, so a session that
// ends before the erase leaves the old program and the next one converts
// again. Ended anywhere before the held-back writes (here: the line is lost
// after so many settings writes went through, and conversion 8 then ends the
// session), the second run leaves the settings exactly as one clean run.
TEST(SettingsConversion, ASecondRunAfterASessionEndedBeforeTheHeldBackWritesConvertsOnce) {
    Memories want, start;
    std::size_t beforeHeld = 0;  // settings writes of a clean run before its first held-back write
    {
        ConvRig r(4);
        start = LongUpdateSettings(r);
        r.Set(start);
        ASSERT_TRUE(r.Start("1.08", "1.21"));
        ASSERT_EQ(r.Run(), StageOutcome::Continue);
        want = r.Now();
        for (const SettingsOp& o : r.Ops()) {
            if (o.op == 0x80) break;  // conversion 1's write-back, the first held-back write
            if (o.op != 0x70) ++beforeHeld;
        }
        ASSERT_GT(beforeHeld, 100u);
    }
    // Writes let through: none, conversion 1's line only, into conversion 3's
    // moves, into 6, into 8 (its last byte written, not its page sum), and
    // all but the last before the held-back part.
    for (std::size_t through : {std::size_t{0}, std::size_t{8}, std::size_t{20}, std::size_t{60}, beforeHeld - 5,
                                beforeHeld - 3, beforeHeld - 1}) {
        SCOPED_TRACE("settings writes let through: " + std::to_string(through));
        ConvRig r(4);
        Memories before = start;
        r.Set(before);
        ASSERT_TRUE(r.Start("1.08", "1.21"));
        std::size_t writes = 0;
        r.port.lose = [&](const Request& q) { return (q[0] == 0x80 || q[0] == 0x81) && ++writes > through; };
        EXPECT_EQ(r.Run(), StageOutcome::NoConnection) << "conversion 8 ends the session";
        if (through > 0) {
            EXPECT_NE(Differences(r.Now(), start), "") << "the first session changed the settings";
        }

        // The next session: the same program in the panel, the same versions.
        r.port.lose = nullptr;
        r.ctx.asked.stop = false;
        r.ctx.link.starter.writeFailure = false;
        r.window.Forget();
        EXPECT_EQ(r.Run(), StageOutcome::Continue);
        EXPECT_EQ(Differences(r.Now(), want), "");
    }
}

// The long update with two more temperature devices, so that each of the
// three 64-byte pieces of conversion 1's write-back holds a device of its
// own: slot 2 (table bytes 6-11, the first piece), slot 22 (66-71, only the
// second) and slot 44 (132-137, only the third; its bytes span the pages
// 0xF500 and 0xF600).
Memories HeldBackSettings(const ConvRig& r) {
    Memories m = LongUpdateSettings(r);
    m.At(2, 0xD960 + 22) = 0x17;
    m.At(2, 0xD960 + 44) = 0x17;
    m.Put(1, 0xF57A + 66, {0x00, 0x42, 0x01, 0x81, 0x00, 125});  // A = 0x42, B = 0x181, C = 125
    m.Put(1, 0xF57A + 132, {0x01, 0x05, 0x00, 0x33, 0x00, 112});  // A = 0x105, B = 0x33, C = 112
    return m;
}

// Both held-back writes would do harm if made twice: conversion 1's
// write-back converts devices a second time, and once conversion 3 has
// cleared its places a second run moves those zeros over the moved bytes.
// Conversion 1 therefore leaves a device already in the new format as it is,
// its write-back goes first and conversion 3's clearing last. Each row
// refuses one held-back write in a window session (the question answered
// No ends it, before the clearing); the next, clean session leaves both
// memories exactly as one clean session.
TEST(SettingsConversion, ASecondRunAfterARefusedHeldBackWriteConvertsOnce) {
    Memories want, start;
    {
        ConvRig r(4);
        start = HeldBackSettings(r);
        r.Set(start);
        ASSERT_TRUE(r.Start("1.08", "1.21", false));
        ASSERT_EQ(r.Run(), StageOutcome::Continue);
        ASSERT_TRUE(r.window.boxes.empty());
        want = r.Now();
        const auto device = [&](int slot) {
            const auto from = want.m[0].begin() + 0xF57A + 3 * slot;
            return Bytes(from, from + 6);
        };
        ASSERT_EQ(device(22), (Bytes{0x00, 0x42, 15, 0x81, 0x81, 15}));
        ASSERT_EQ(device(44), (Bytes{0x01, 0x05, 2, 0x80, 0x33, 2}));
    }
    // Type 4, memory 1: the sums of the pages 0xF500 and 0xF600 are kept at
    // 0xFFEA and 0xFFEC; conversion 3 clears 0xCCE0 first.
    const auto writeOf = [](std::uint8_t op, std::uint16_t address) {
        return [=](const Request& q) { return Is(q, op, 1, address); };
    };
    struct Case {
        const char* name;
        std::function<bool(const Request&)> refuse;
        StageOutcome outcome;  // of the first session
        bool asked;            // conversion 1's question (answered No)
    };
    const Case cases[] = {
        {"the write-back's first 64 bytes", writeOf(0x80, 0xF57A), StageOutcome::Ended, true},
        {"the write-back's second 64 bytes (the first went in)", writeOf(0x80, 0xF5BA), StageOutcome::Ended, true},
        {"the write-back's third 64 bytes (two went in)", writeOf(0x80, 0xF5CA), StageOutcome::Ended, true},
        {"the sum of page 0xF500", writeOf(0x81, 0xFFEA), StageOutcome::Ended, true},
        {"the sum of page 0xF600", writeOf(0x81, 0xFFEC), StageOutcome::Ended, true},
        {"conversion 3's clearing", writeOf(0x81, 0xCCE0), StageOutcome::Continue, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConvRig r(4);
        Memories before = start;
        r.Set(before);
        ASSERT_TRUE(r.Start("1.08", "1.21", false));
        r.port.lose = c.refuse;
        EXPECT_EQ(r.Run(), c.outcome);
        EXPECT_EQ(r.window.boxes, c.asked ? std::vector<std::string>{kQuestion} : std::vector<std::string>{});
        // Conversions 6, 7 and 8 were done; conversion 1 is "   ok" only
        // when its table went in (a failed clearing reports nothing).
        EXPECT_EQ(r.Statuses(), std::vector<std::string>(c.asked ? 3 : 4, "   ok"));

        // The next session: the same program in the panel, the same versions.
        r.port.lose = nullptr;
        r.ctx.link.starter.writeFailure = false;
        r.window.Forget();
        EXPECT_EQ(r.Run(), StageOutcome::Continue);
        EXPECT_TRUE(r.window.boxes.empty());
        EXPECT_EQ(Differences(r.Now(), want), "");
    }
}

TEST(SettingsConversion, NoConversionWithoutAVersionBoundaryOrWithoutProgramming) {
    struct Case {
        const char* name;
        std::uint8_t type;
        std::string panel, file;
        std::function<void(Context&)> tweak;
    };
    const Case cases[] = {
        {"no program recognised in the panel", 4, std::string(1, '\xFF'), "1.21", nullptr},
        {"no program recognised, type 1", 1, std::string(1, '\xFF'), "1.09", nullptr},
        {"1.19 to 1.21", 4, "1.19", "1.21", nullptr},
        {"1.08 to 1.08", 4, "1.08", "1.08", nullptr},
        {"Test mode", 4, "1.08", "1.21", [](Context& c) { c.programMode = false; }},
        {"programs equal", 4, "1.08", "1.21", [](Context& c) { c.decisions.programsEqual = true; }},
        {"ST only", 4, "1.08", "1.21", [](Context& c) { c.input.options.stOnly = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConvRig r(c.type);
        ASSERT_TRUE(r.Start(c.panel, c.file));
        if (c.tweak) c.tweak(r.ctx);
        EXPECT_EQ(r.Run(), StageOutcome::Continue);
        EXPECT_TRUE(r.window.calls.empty());
        EXPECT_TRUE(r.link.Written().empty()) << "nothing is sent";
    }
}

// --- 1: wireless temperature settings -------------------------------------

TEST(SettingsConversion, WirelessTemperatureSettings) {
    // Slot layout: a temperature device in slots i and i + 1 with the
    // serial number 0x332211 in both; b0-b5 are its six settings bytes.
    struct Device {
        int slot;
        Bytes b;
        std::uint8_t secondType = 0x00;
        std::uint32_t secondSerial = 0x332211;
    };
    enum class Session { Unattended, Yes, No };
    struct Case {
        const char* name;
        std::uint8_t type;
        const char* panel;
        const char* file;
        std::vector<Device> devices;
        std::vector<std::pair<int, std::uint8_t>> otherTypes;  // slot, type
        Bytes want;  // the first device's bytes afterwards; empty: nothing written
        std::vector<std::string> statuses;
        Session session = Session::Unattended;
        std::function<bool(const Request&)> lose = nullptr;
        StageOutcome outcome = StageOutcome::Continue;
    };
    auto serialRead = [](const Request& q) { return Is(q, 0x70, 2, 0xD9C0); };
    auto blockWrite = [](const Request& q) { return q[0] == 0x80; };
    const Case cases[] = {
        {"no temperature device: not needed", 4, "1.08", "1.09", {}, {{5, 0x05}}, {}, {"not needed"}},
        {"upgrade, C = 105 gives 0; bits 1-7 of b0, b2, b4 dropped", 4, "1.08", "1.09",
         {{4, {0x81, 0x10, 0xFF, 0x20, 0xFE, 105}}}, {}, {0x01, 0x10, 0, 0x81, 0x20, 0}, {"   ok"}},
        {"upgrade, C = 140 gives 20; one in slot 47 is left alone", 5, "1.08", "1.09",
         {{0, {0x00, 0x10, 0x00, 0x20, 0x00, 140}}}, {{47, 0x17}}, {0x00, 0x10, 20, 0x80, 0x20, 20}, {"   ok"}},
        {"upgrade, C with bit 8 (0x105 = 261) gives 20", 4, "1.08", "1.09", {{20, {0x00, 0x10, 0x00, 0x20, 0x01, 0x05}}}, {},
         {0x00, 0x10, 20, 0x80, 0x20, 20}, {"   ok"}},
        // A table written back by an earlier session (or left in the new
        // format by a 1.09 program) is not converted twice.
        {"upgrade, a device already in the new format is left as it is", 4, "1.08", "1.09",
         {{10, {0x01, 0x23, 7, 0x81, 0x45, 12}}}, {}, {0x01, 0x23, 7, 0x81, 0x45, 12}, {"   ok"}},
        {"downgrade, T1 = 7 and T2 = 25 give C = 117", 4, "1.09", "1.08", {{6, {0x01, 0x23, 7, 0x81, 0x45, 25}}}, {},
         {0x01, 0x23, 0x01, 0x45, 0, 117}, {"   ok"}},
        {"downgrade, a device in slot 47: unattended ???", 4, "1.09", "1.08", {{0, {0x01, 0x23, 7, 0x81, 0x45, 9}}},
         {{47, 0x17}}, {}, {"???"}},
        {"downgrade, a device in slot 47: the question, Yes", 4, "1.09", "1.08", {}, {{47, 0x17}}, {}, {"???"}, Session::Yes},
        {"downgrade, a device in slot 47: the question, No", 4, "1.09", "1.08", {}, {{47, 0x17}}, {}, {}, Session::No, nullptr,
         StageOutcome::Ended},
        {"downgrade, the second slot has another serial number", 4, "1.09", "1.08",
         {{8, {0x01, 0x23, 7, 0x81, 0x45, 9}, 0x00, 0x332212}}, {}, {}, {"???"}},
        {"downgrade, the second slot is not empty: the question", 5, "1.09", "1.08", {{8, {0x01, 0x23, 7, 0x81, 0x45, 9}, 0x05}},
         {}, {}, {"???"}, Session::Yes},
        {"downgrade, a new-format device without its mark in b3", 4, "1.09", "1.08", {{8, {0x01, 0x23, 7, 0x01, 0x45, 9}}}, {},
         {}, {"???"}},
        {"upgrade, a device that cannot be converted", 4, "1.08", "1.09", {{0, {0x00, 0x10, 0x00, 0x20, 0x00, 120}}},
         {{30, 0x19}}, {}, {"???"}},
        {"upgrade, a read of the serial table lost", 4, "1.08", "1.09", {{0, {0x00, 0x10, 0x00, 0x20, 0x00, 120}}}, {}, {},
         {"???"}, Session::Unattended, serialRead},
        // The write-back comes after the other conversions, and conversion
        // 1's line with it: "   ok" only once the table was written.
        {"upgrade, the write-back lost", 4, "1.08", "1.09", {{0, {0x00, 0x10, 0x00, 0x20, 0x00, 120}}}, {}, {},
         {"???"}, Session::Unattended, blockWrite},
        {"upgrade, the write-back lost: the question, No", 4, "1.08", "1.09",
         {{0, {0x00, 0x10, 0x00, 0x20, 0x00, 120}}}, {}, {}, {}, Session::No, blockWrite, StageOutcome::Ended},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConvRig r(c.type);
        Memories before = r.Blank();
        for (const Device& d : c.devices) {
            const auto s = static_cast<std::uint16_t>(d.slot);
            before.At(2, static_cast<std::uint16_t>(0xD960 + s)) = 0x17;
            before.At(2, static_cast<std::uint16_t>(0xD960 + s + 1)) = d.secondType;
            before.Put(2, static_cast<std::uint16_t>(0xD990 + 3 * s), {0x11, 0x22, 0x33});
            before.Put(2, static_cast<std::uint16_t>(0xD990 + 3 * s + 3),
                       {static_cast<std::uint8_t>(d.secondSerial), static_cast<std::uint8_t>(d.secondSerial >> 8),
                        static_cast<std::uint8_t>(d.secondSerial >> 16)});
            before.Put(1, static_cast<std::uint16_t>(0xF57A + 3 * s), d.b);
        }
        for (const auto& [slot, type] : c.otherTypes) before.At(2, static_cast<std::uint16_t>(0xD960 + slot)) = type;
        // The last slot's three settings bytes, which a device there owns.
        before.Put(1, 0xF57A + 3 * 47, {0x07, 0x08, 0x09});
        r.Set(before);
        ASSERT_TRUE(r.Start(c.panel, c.file, c.session == Session::Unattended));
        if (c.session == Session::Yes) r.window.boxAnswers.push_back(true);
        r.port.lose = c.lose;

        EXPECT_EQ(r.Run(), c.outcome);
        EXPECT_EQ(r.Statuses(), c.statuses);
        EXPECT_EQ(r.window.boxes, c.session == Session::Unattended ? std::vector<std::string>{}
                                                                 : std::vector<std::string>{kQuestion});
        Memories want = before;
        if (!c.want.empty()) {
            want.Put(1, static_cast<std::uint16_t>(0xF57A + 3 * c.devices[0].slot), c.want);
            want.Seal(c.type);
        } else {
            // Nothing of the settings table or its sums was written.
            EXPECT_EQ(r.Count(0x80) + r.Count(0x81), 0u);
        }
        EXPECT_EQ(Differences(r.Now(), want), "");
    }
}

TEST(SettingsConversion, WirelessNotNeededReadsOnlyTheDeviceTable) {
    ConvRig r(4);
    Memories m = r.Blank();
    m.At(2, 0xD960 + 12) = 0x05;
    m.Put(1, 0xF57A, {0x00, 0x10, 0x00, 0x20, 0x00, 120});  // settings bytes without a device
    r.Set(m);
    ASSERT_TRUE(r.Start("1.09", "1.08", false));
    EXPECT_EQ(r.Run(), StageOutcome::Continue);
    EXPECT_EQ(r.window.Lines(), (std::vector<std::string>{kLine, "not needed"}));
    const auto ops = r.Ops();
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].op, 0x70);
    EXPECT_EQ(ops[0].memory, 2);
    EXPECT_EQ(ops[0].address, 0xD960);
    EXPECT_TRUE(r.window.boxes.empty());
}

// --- 3: moving settings -------------------------------------------------------

TEST(SettingsConversion, MovingSettingsBySelectorBits) {
    struct Case {
        const char* name;
        std::uint8_t type;
        const char* panel;
        const char* file;
        std::function<bool(const Request&)> lose;
        std::function<void(Memories&)> want;  // applied to the memories before; nullptr: nothing written
    };
    // Type 4: S1 0xF166, S2 0xF0DA, S3 0xF169, S4 0xF167, S5 0xF168.
    // S1 = 0x15, S2 = 0x04, S3 = 0x17, S4 = 0x10: index 0 always qualifies,
    // 2 only when S2 counts as 0 (upgrade), 4 never (S4).
    auto items1 = [](unsigned j) {
        return std::array<std::uint16_t, 6>{static_cast<std::uint16_t>(0xCCE0 + 16 * j),
                                            static_cast<std::uint16_t>(0xCCE1 + 16 * j),
                                            static_cast<std::uint16_t>(0xCCC0 + j), static_cast<std::uint16_t>(0xCCC8 + j),
                                            static_cast<std::uint16_t>(0xCCD0 + j), static_cast<std::uint16_t>(0xCCD8 + j)};
    };
    auto items2 = [](unsigned j) {
        return std::array<std::uint16_t, 6>{static_cast<std::uint16_t>(0xBE2E + j), static_cast<std::uint16_t>(0xBE36 + j),
                                            static_cast<std::uint16_t>(0xBE3E + j), static_cast<std::uint16_t>(0xBE46 + j),
                                            static_cast<std::uint16_t>(0xBE4E + j), static_cast<std::uint16_t>(0xBE56 + j)};
    };
    // The upgrade of indexes 0 and 2, but for an item whose read was lost:
    // it stays in memory 1 and memory 2 keeps what it had.
    auto up = [&](std::uint16_t lost) {
        return [=](Memories& m) {
            m.At(1, 0xF0DA) = 0x00;
            for (unsigned j : {0u, 2u})
                for (std::size_t k = 0; k < 6; ++k) {
                    if (items1(j)[k] == lost) continue;
                    m.At(2, items2(j)[k]) = m.At(1, items1(j)[k]);
                    m.At(1, items1(j)[k]) = 0x00;
                }
        };
    };
    const Case cases[] = {
        {"upgrade moves indexes 0 and 2 to memory 2 and clears them", 4, "1.11", "1.12", nullptr, up(0)},
        {"upgrade, a lost read leaves that item in memory 1", 4, "1.11", "1.12",
         [](const Request& q) { return Is(q, 0x70, 1, 0xCCC2); }, up(0xCCC2)},
        {"downgrade clears S2's bits in S1 and moves index 0 back", 4, "1.12", "1.11", nullptr,
         [&](Memories& m) {
             m.At(1, 0xF166) = 0x11;
             for (std::size_t k = 0; k < 6; ++k) m.At(1, items1(0)[k]) = m.At(2, items2(0)[k]);
         }},
        {"a selector that could not be read moves and clears nothing", 4, "1.11", "1.12",
         [](const Request& q) { return Is(q, 0x70, 1, 0xF167); }, nullptr},
        {"a selector that could not be read, downgrade", 4, "1.12", "1.11",
         [](const Request& q) { return Is(q, 0x70, 1, 0xF168); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConvRig r(c.type);
        Memories before = r.Blank();
        before.At(1, 0xF166) = 0x15;
        before.At(1, 0xF0DA) = 0x04;
        before.At(1, 0xF169) = 0x17;
        before.At(1, 0xF167) = 0x10;
        for (unsigned j : {0u, 1u, 2u, 4u})
            for (std::size_t k = 0; k < 6; ++k) {
                before.At(1, items1(j)[k]) = static_cast<std::uint8_t>(0x10 * (k + 1) + j);
                before.At(2, items2(j)[k]) = static_cast<std::uint8_t>(0x80 + 0x10 * k + j);
            }
        r.Set(before);
        ASSERT_TRUE(r.Start(c.panel, c.file));
        r.port.lose = c.lose;

        EXPECT_EQ(r.Run(), StageOutcome::Continue);
        // Conversion 3 has no line; 2 (upgrade only) has none either.
        EXPECT_TRUE(r.window.calls.empty());
        Memories want = before;
        if (c.want) {
            c.want(want);
            want.Seal(c.type);
        } else {
            if (std::string(c.panel) == "1.11") {
                // Only conversion 2's zeros (on zeros) went out.
                for (const SettingsOp& w : r.DataWrites()) EXPECT_TRUE(w.address >= 0x7988 && w.address <= 0x798F);
            } else {
                EXPECT_TRUE(r.DataWrites().empty());
            }
        }
        EXPECT_EQ(Differences(r.Now(), want), "");
    }
}

TEST(SettingsConversion, MovingSettingsOfTypesZeroAndOneUsesTheTableAddressesOfMemoryTwo) {
    for (std::uint8_t type : {0, 1}) {
        SCOPED_TRACE("type " + std::to_string(type));
        ConvRig r(type);
        Memories before = r.Blank();
        // S1 0x5186, S3 0x5189: index 0 and index 3 (the last of K = 3).
        before.At(1, 0x5186) = 0x09;
        before.At(1, 0x5189) = 0x09;
        const std::array<std::uint16_t, 6> in1 = {0x41C4, 0x41C5, 0x41B4, 0x41B8, 0x41BC, 0x41C0};
        const std::array<std::uint16_t, 6> in2 = {0x39B8, 0x39BC, 0x3A30, 0x3A34, 0x3A38, 0x3A3C};
        for (unsigned j : {0u, 3u})
            for (std::size_t k = 0; k < 6; ++k)
                before.At(1, static_cast<std::uint16_t>(in1[k] + (k < 2 ? 4 * j : j))) =
                    static_cast<std::uint8_t>(0x31 + 0x10 * k + j);
        r.Set(before);
        ASSERT_TRUE(r.Start("1.11", "1.12"));

        EXPECT_EQ(r.Run(), StageOutcome::Continue);
        Memories want = before;
        for (unsigned j : {0u, 3u})
            for (std::size_t k = 0; k < 6; ++k) {
                const auto a1 = static_cast<std::uint16_t>(in1[k] + (k < 2 ? 4 * j : j));
                want.At(2, static_cast<std::uint16_t>(in2[k] + j)) = before.At(1, a1);
                want.At(1, a1) = 0x00;
            }
        want.Seal(type);  // memory 2's bytes lie below its kept range: no sums for them
        EXPECT_EQ(Differences(r.Now(), want), "");
        // Nothing was read or written in memory 2 beyond the moved bytes:
        // the sum update of a page outside the kept range writes nothing.
        for (const SettingsOp& o : r.Ops())
            if (o.memory == 2) {
                EXPECT_EQ(o.op, 0x81);
                EXPECT_TRUE(o.address >= 0x39B8 && o.address < 0x3A40) << std::hex << o.address;
            }
        const auto l2 = panelsim::CheckPages(r.panel.settings[1], panelsim::SettingsLayout(type, 2));
        EXPECT_TRUE(l2.Consistent());
    }
}

TEST(SettingsConversion, DowngradeFrom112To111RunsOnlyConversionThree) {
    ConvRig r(1);
    Memories before = r.Blank();
    before.At(1, 0x5186) = 0x01;  // S1
    before.At(1, 0x51B7) = 0x02;  // S2: bit 1 goes from S1, which does not have it
    before.At(1, 0x5189) = 0x01;  // S3
    before.At(2, 0x39B8) = 0x5A;  // Q1 + 0
    before.Fill(1, 0x3080, 0x40, 0x66);  // bytes the fill of 1.10 would change
    r.Set(before);
    ASSERT_TRUE(r.Start("1.12", "1.11"));
    EXPECT_EQ(r.Run(), StageOutcome::Continue);
    EXPECT_TRUE(r.window.calls.empty());
    Memories want = before;
    want.At(1, 0x41C4) = 0x5A;  // P + 0, back from memory 2; the other five items read 0
    want.Seal(1);
    EXPECT_EQ(Differences(r.Now(), want), "");
    for (const SettingsOp& w : r.DataWrites())
        EXPECT_TRUE(w.address == 0x5186 || w.address == 0x41C4 || w.address == 0x41C5 ||
                    (w.address >= 0x41B4 && w.address <= 0x41C0))
            << std::hex << w.address;
}

// --- 4 and 5: filling and clearing on type 1 --------------------------------

TEST(SettingsConversion, FillingAndClearingOnTypeOne) {
    struct Range {
        std::uint16_t from;
        std::uint16_t count;
    };
    const std::vector<Range> fill = {{0x3080, 64}, {0x3440, 128}, {0x35A0, 32}, {0x36A0, 32}, {0x37A0, 32},
                                     {0x38A0, 32}, {0x3930, 16},  {0x39B0, 16}, {0x3A30, 16}, {0x3AB0, 16}};
    struct Case {
        const char* name;
        std::uint8_t type;
        const char* panel;
        const char* file;
        std::vector<int> totals;  // progress maximum of each line
        std::function<void(Memories&)> want;
    };
    const Case cases[] = {
        {"1.09 to 1.14 runs 4 and not 5 (and 7)", 1, "1.09", "1.14", {383, 35},
         [&](Memories& m) {
             for (const Range& g : fill) m.Fill(1, g.from, g.count, 0x00);
         }},
        {"1.10 to 1.14 runs 5 (and 7)", 1, "1.10", "1.14", {48, 35},
         [](Memories& m) {
             m.Fill(1, 0x3440, 49, 0x00);
             m.Fill(1, 0x3AB8, 4, 0x00);  // conversion 7
         }},
        {"1.10 to 1.09 fills for the older format", 1, "1.10", "1.09", {383},
         [&](Memories& m) {
             for (const Range& g : fill) m.Fill(1, g.from, g.count, g.from == 0x3080 ? 0x20 : 0x99);
         }},
        {"type 2, 1.09 to 1.14: neither 4 nor 5", 2, "1.09", "1.14", {71}, [](Memories&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConvRig r(c.type);
        Memories before = r.Blank();
        for (const Range& g : fill) before.Fill(1, g.from, g.count, 0x5A);
        r.Set(before);
        ASSERT_TRUE(r.Start(c.panel, c.file));
        EXPECT_EQ(r.Run(), StageOutcome::Continue);
        EXPECT_EQ(r.ProgressTotals(), c.totals);
        EXPECT_EQ(r.Statuses(), std::vector<std::string>(c.totals.size(), "   ok"));
        Memories want = before;
        c.want(want);
        want.Seal(c.type);
        EXPECT_EQ(Differences(r.Now(), want), "");
    }
}

// --- 6: expanding two flag bits ---------------------------------------------

TEST(SettingsConversion, ExpandingTwoFlagBits) {
    struct Case {
        std::uint8_t type;
        int entries, width, memory;
        std::uint16_t source, da, db;
    };
    for (const Case& c : {Case{2, 18, 4, 2, 0xD878, 0xAC80, 0xACC8}, Case{0, 10, 2, 1, 0x4FEC, 0x35A0, 0x36A0},
                          Case{8, 18, 4, 2, 0xF528, 0xCFA0, 0xCFE8}}) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        ConvRig r(c.type);
        Memories before = r.Blank();
        before.Put(1, c.source, {0x02, 0x01, 0x03, 0xFC});
        before.Fill(c.memory, c.da, static_cast<std::size_t>(c.entries * c.width), 0x55);
        before.Fill(c.memory, c.db, static_cast<std::size_t>(c.entries * c.width), 0x55);
        r.Set(before);
        ASSERT_TRUE(r.Start("1.16", "1.17"));
        EXPECT_EQ(r.Run(), StageOutcome::Continue);
        EXPECT_EQ(r.window.Lines(), (std::vector<std::string>{kLine, "   ok"}));
        EXPECT_EQ(r.ProgressTotals(), std::vector<int>{c.entries - 1});

        // Source byte 0x02: the DA entry all 0xFF, the DB entry all 0.
        const auto at = [&](std::uint16_t a) { return r.panel.settings[c.memory - 1][a]; };
        for (int k = 0; k < c.width; ++k) {
            EXPECT_EQ(at(static_cast<std::uint16_t>(c.da + k)), 0xFF);
            EXPECT_EQ(at(static_cast<std::uint16_t>(c.db + k)), 0x00);
        }
        Memories want = before;
        for (int i = 0; i < c.entries; ++i) {
            const std::uint8_t s = before.At(1, static_cast<std::uint16_t>(c.source + i));
            want.Fill(c.memory, static_cast<std::uint16_t>(c.da + c.width * i), static_cast<std::size_t>(c.width),
                      (s & 2) ? 0xFF : 0x00);
            want.Fill(c.memory, static_cast<std::uint16_t>(c.db + c.width * i), static_cast<std::size_t>(c.width),
                      (s & 1) ? 0xFF : 0x00);
        }
        want.Seal(c.type);
        EXPECT_EQ(Differences(r.Now(), want), "");
    }
}

// --- failures of 4-8 ----------------------------------------------------------

TEST(SettingsConversion, AFailedConversionShowsErrorAndTheNextOneStillRuns) {
    struct Case {
        const char* name;
        std::uint8_t type;
        const char* panel;
        const char* file;
        std::function<bool(const Request&)> lose;
        std::vector<std::string> statuses;
        std::function<void(ConvRig&)> check;
    };
    const Case cases[] = {
        // 4, 6 and 7 on a type 1 panel; the first byte of 4 is lost.
        {"4: its first write lost", 1, "1.09", "1.17", [](const Request& q) { return Is(q, 0x81, 1, 0x3080); },
         {"ERROR", "   ok", "   ok"},
         [](ConvRig& r) {
             // Nothing more of 4 went out: the bytes 0x5A stay but where 6
             // and 7 write.
             for (std::uint16_t a = 0x3080; a < 0x30C0; ++a) EXPECT_EQ(r.panel.settings[0][a], 0x5A);
             EXPECT_EQ(r.panel.settings[0][0x3440], 0x5A);
             EXPECT_EQ(r.panel.settings[0][0x35A0], 0x00);  // 6
             EXPECT_EQ(r.panel.settings[0][0x3AB8], 0x00);  // 7
         }},
        // A sum that could not be updated is a failed write as well.
        {"5: a page read of its first sum update lost", 1, "1.10", "1.14",
         [](const Request& q) { return Is(q, 0x70, 1, 0x3440); }, {"ERROR", "   ok"},
         [](ConvRig& r) {
             EXPECT_EQ(r.panel.settings[0][0x3440], 0x00);
             EXPECT_EQ(r.panel.settings[0][0x3441], 0x5A) << "the rest of 5 was not sent";
         }},
        {"6: its third source byte not read", 4, "1.16", "1.17", [](const Request& q) { return Is(q, 0x70, 1, 0xEEEA); },
         {"ERROR"},
         [](ConvRig& r) {
             // Entries 0 and 1 were written, nothing after.
             EXPECT_EQ(r.panel.settings[1][0xBF40], 0x00);
             EXPECT_EQ(r.panel.settings[1][0xBF44], 0x00);
             EXPECT_EQ(r.panel.settings[1][0xBF48], 0x55);
             EXPECT_EQ(r.panel.settings[1][0xBF90], 0x55);
         }},
        {"7: an entry not read", 4, "1.10", "1.11", [](const Request& q) { return Is(q, 0x70, 1, 0xF121); }, {"ERROR"},
         [](ConvRig& r) { EXPECT_EQ(r.panel.settings[0][0xF0D7], 0x00) << "the zeros went out before"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConvRig r(c.type);
        Memories before = r.Blank();
        before.Fill(1, 0x3000, 0xC00, 0x5A);
        before.Fill(2, 0xBF40, 0x90, 0x55);
        before.Fill(1, 0xF0D0, 8, 0x77);
        r.Set(before);
        ASSERT_TRUE(r.Start(c.panel, c.file));
        r.port.lose = c.lose;
        EXPECT_EQ(r.Run(), StageOutcome::Continue);
        EXPECT_EQ(r.Statuses(), c.statuses);
        std::vector<int> attrs;
        for (const auto& s : c.statuses) attrs.push_back(s == "ERROR" ? attr::kError : attr::kNormal);
        EXPECT_EQ(r.StatusAttrs(), attrs);
        EXPECT_FALSE(r.ctx.link.starter.writeFailure) << "cleared for what comes next";
        EXPECT_FALSE(r.ctx.asked.stop);
        c.check(r);
    }
}

TEST(SettingsConversion, ClearingBitZeroOnTypeEight) {
    struct Case {
        const char* name;
        std::function<bool(const Request&)> lose;
        std::vector<std::uint16_t> written;  // empty: every odd address
        StageOutcome outcome;
    };
    const Case cases[] = {
        {"every byte read and the odd ones written", nullptr, {}, StageOutcome::Continue},
        {"the third write lost", [](const Request& q) { return Is(q, 0x81, 1, 0x9E05); }, {0x9E01, 0x9E03},
         StageOutcome::NoConnection},
        {"the fifth read lost", [](const Request& q) { return Is(q, 0x70, 1, 0x9E04); }, {0x9E01, 0x9E03},
         StageOutcome::NoConnection},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConvRig r(8);
        Memories before = r.Blank();
        for (int i = 0; i < 256; ++i) before.At(1, static_cast<std::uint16_t>(0x9E00 + i)) = static_cast<std::uint8_t>(i);
        before.At(1, 0x9F00) = 0x01;  // the entry after the last is not touched
        r.Set(before);
        ASSERT_TRUE(r.Start("1.18", "1.19"));
        r.port.lose = c.lose;

        const StageOutcome o = r.Run();
        EXPECT_EQ(o, c.outcome);
        std::vector<std::uint16_t> want = c.written;
        if (want.empty())
            for (int i = 1; i < 256; i += 2) want.push_back(static_cast<std::uint16_t>(0x9E00 + i));
        std::vector<std::uint16_t> written;
        for (const SettingsOp& w : r.DataWrites()) {
            EXPECT_EQ(w.value, static_cast<std::uint8_t>((w.address - 0x9E00) & 0xFE));
            if (written.empty() || written.back() != w.address) written.push_back(w.address);
        }
        if (o == StageOutcome::Continue) {
            EXPECT_EQ(written, want);
            EXPECT_EQ(r.window.Lines(), (std::vector<std::string>{kLine, "   ok"}));
            EXPECT_EQ(r.ProgressTotals(), std::vector<int>{255});
            Memories m = before;
            for (std::uint16_t a : want) m.At(1, a) = static_cast<std::uint8_t>(m.At(1, a) & 0xFE);
            m.Seal(8);
            EXPECT_EQ(Differences(r.Now(), m), "");
            EXPECT_FALSE(r.ctx.asked.stop);
        } else {
            // The lost write is in the list (it went out and was lost).
            EXPECT_EQ(written, want);
            EXPECT_EQ(r.window.Lines(), (std::vector<std::string>{kLine, "ERROR"}));
            EXPECT_EQ(r.StatusAttrs(), std::vector<int>{attr::kError});
            EXPECT_EQ(ExitCodeOf(o), exitcode::kNoConnection);
            EXPECT_TRUE(r.ctx.asked.stop);
            // The first failure ends it: nothing past byte 5 was asked for.
            for (const SettingsOp& op : r.Ops()) {
                if (op.op == 0x70 && op.address >= 0x9E00 && op.address < 0x9F00 && (op.address & 0x3F) != 0) {
                    EXPECT_LE(op.address, 0x9E05);
                }
            }
        }
    }
}

}  // namespace
}  // namespace velmor
