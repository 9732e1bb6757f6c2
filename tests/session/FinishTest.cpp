// The end of a session against the in-process panel: the communication codes
// restart, the panel restart with its CTS watch, and the outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "StageRig.h"
#include "Settings.h"
#include "session/CommCodes.h"
#include "session/Finish.h"
#include "session/Session.h"
#include "session/SettingsLayouts.h"
#include "session/Stages.h"

namespace velmor {
namespace {

using Request = std::vector<std::uint8_t>;

// ---------------------------------------------------------------- CTS watch

TEST(RestartWatch, EndsOnlyAfterAPulseOfSixteenHighSamples) {
    // Each row feeds a sample string to a fresh watch; endsAt counts from 0, so 5 low and 20 high
    // samples put the ending low sample at index 25.
    struct Row {
        const char* name;
        bool earlyEndAllowed;
        int lowBefore;        // of the 100 samples before the restart
        std::string samples;  // H high, L low
        int endsAt;           // index of the sample that ends the watch; -1: never
    };
    // Builds a run of one level, so the rows can be put together from lengths.
    auto run = [](char c, int n) { return std::string(static_cast<std::size_t>(n), c); };
    const std::vector<Row> rows = {
        {"low, 20 high, then low", true, 100, run('L', 5) + run('H', 20) + "LL", 25},
        {"exactly 16 high then low", true, 100, run('H', 16) + "L", 16},
        {"15 high then low starts the count again", true, 100, run('H', 15) + "L" + run('H', 16) + "L", 32},
        {"15 high then low, nothing more", true, 100, run('H', 15) + run('L', 50), -1},
        {"high to the end", true, 100, run('H', 300), -1},
        {"codes restart or FSK option", false, 100, run('H', 20) + run('L', 20), -1},
        {"CTS high once before the restart", true, 99, run('H', 20) + run('L', 20), -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The second argument is how many of the 100 samples before the restart were low; the last
        // row shows that 99 already rules out an early end.
        RestartWatch w(row.earlyEndAllowed, row.lowBefore);
        // Stays -1 until a sample ends the watch, and the loop then stops, so it holds the first
        // such index. In the "15 high" row that is 15 + 1 + 16 = 32: the low sample at 15 wiped
        // the count.
        int ended = -1;
        for (std::size_t i = 0; i < row.samples.size() && ended < 0; ++i)
            if (w.Sample(row.samples[i] == 'H')) ended = static_cast<int>(i);
        EXPECT_EQ(ended, row.endsAt);
        // Seen() has to agree with what Sample() returned: true after an ended watch, false after
        // one that ran through all its samples.
        EXPECT_EQ(w.Seen(), row.endsAt >= 0);
    }
}

// The end of a session run on the in-process panel after its identification.
struct FinishRig : StageRig {
    explicit FinishRig(panelsim::PanelConfig cfg = SessionRig::DefaultPanel()) : StageRig(cfg) {}
    // Identifies, then sets the decision the earlier stages would have left.
    void Enter(bool program, bool unattended, bool changed = false) {
        ASSERT_TRUE(Identify(unattended));
        ctx.programMode = program;
        ctx.decisions.panelWritten = changed;
        ctx.panel.programText = "CORVANT B4 v1.20 2022-06-02 FR";
        ctx.input.file.programText = "CORVANT B4 v1.21 2022-06-02 FR";
        ctx.panel.regMaskLetter = 'W';
    }
    // The same after a Program session's identification, whose Starter
    // check reads the Starter area (the file taken as one for the panel).
    void EnterProgram(bool changed) {
        ctx.input.file.panelType = panel.Type();
        ctx.rs.selectedPort = "COM1";
        ctx.link.fastLinkAllowed = true;
        ctx.decisions.unattended = true;
        ctx.programMode = true;
        ASSERT_TRUE(OpenLink(ctx) && ConnectStarter(ctx) == StageOutcome::Continue &&
                    IdentifyPanel(ctx) == StageOutcome::Continue);
        window.Forget();
        link.ClearWritten();
        ctx.decisions.panelWritten = changed;
        ctx.panel.regMaskLetter = 'W';
    }
    // Runs the stage; its length in (virtual) milliseconds goes to `ms`.
    StageOutcome Run() {
        const std::uint32_t t0 = clock.NowMs();
        const StageOutcome o = FinishSession(ctx);
        ms = clock.NowMs() - t0;
        SetExitCode(ctx, o);
        return o;
    }
    // A stop pressed after this much virtual time, so that a watch that
    // never ends shows up as a wrong length instead of a hung test.
    void StopAfter(std::uint32_t limitMs) {
        const std::uint32_t t0 = clock.NowMs();
        window.onPump = [this, t0, limitMs] {
            if (clock.NowMs() - t0 > limitMs) ctx.asked.stop = true;
        };
    }
    std::uint32_t ms = 0;
};

// The watch may end at the pulse when CTS was low in all 100 samples before the restart and
// neither the FSK option nor a codes restart is in play. Otherwise it runs its full 11.5 s, as it
// also does when no pulse comes.
TEST(PanelRestart, TheWatchEndsEarlyOnlyWhenThePulseCanBeTrusted) {
    struct Row {
        const char* name;
        std::function<void(FinishRig&)> setup;
        bool early;
    };
    const std::vector<Row> rows = {
        {"the program's CTS pulse", [](FinishRig&) {}, true},
        {"FSK option", [](FinishRig& r) { r.ctx.input.options.fskOption = true; }, false},
        {"communication codes restart", [](FinishRig& r) { r.ctx.input.requests.codesRestartPending = true; }, false},
        {"CTS high in one of the 100 samples before",
         [](FinishRig& r) {
             // One high answer, at read 37, spoils the 100 samples taken before the restart; for
             // the other reads the hook gives no level of its own.
             r.port.cts = [&r]() -> std::optional<bool> {
                 if (r.port.ctsReads == 37) return true;
                 return std::nullopt;
             };
         },
         false},
        {"no pulse at all",
         [](FinishRig& r) { r.port.cts = []() -> std::optional<bool> { return false; }; }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FinishRig r;
        r.Enter(true, false, true);
        row.setup(r);
        // Reset after the identification, so that read 37 is counted from the start of the stage.
        r.port.ctsReads = 0;
        r.StopAfter(60000);
        bool waitShown = false;
        // The stop hook is kept and called from the new one, so the time limit stays in force
        // while the wait display is observed.
        auto pump = r.window.onPump;
        r.window.onPump = [&] {
            // Remembered while events run, because the display is gone again by the time Run
            // returns.
            waitShown = waitShown || r.window.waitShown;
            pump();
        };
        EXPECT_EQ(r.Run(), StageOutcome::Written);
        EXPECT_FALSE(r.ctx.asked.stop);
        if (row.early) {
            // Restart 200 ms, then a pulse of 500 ms.
            EXPECT_LT(r.ms, 2000u);
        } else {
            // The full watch is 11500 ms; the further 2000 ms leave room for the restart itself
            // and the steps around the watch.
            EXPECT_GE(r.ms, 11500u);
            EXPECT_LT(r.ms, 11500u + 2000u);
        }
        EXPECT_EQ(r.panel.Stats().restarts, 1u);
        EXPECT_TRUE(waitShown);
        EXPECT_FALSE(r.window.waitShown);
        EXPECT_FALSE(r.port.IsOpen()) << "the port is closed after the watch";
        const auto lines = r.Lines();
        ASSERT_GE(lines.size(), 2u);
        // The status is a line of its own here, so the title and its "   ok" are the last two
        // entries.
        EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
                  (std::vector<std::string>{"Restarting panel", "   ok"}));
        EXPECT_EQ(r.window.boxes, std::vector<std::string>{"Updating ok."});
    }
}

// A scripted CTS level measures the watch itself: how far apart its samples are, how often window
// events run, and where it ends. Times count from its first sample, not from the start of the
// stage.
TEST(PanelRestart, TheWatchSamplesCtsEveryTwoMillisecondsAndEndsByItsRule) {
    struct Row {
        const char* name;
        std::uint32_t pulseAt, pulseMs;  // into the watch; 0 ms: no pulse
        bool early;
        bool noModemLines = false;  // CTS can never rise: one sample a wait round
        std::uint32_t period = 2;   // the longest time between two samples
    };
    const std::vector<Row> rows = {
        {"a 40 ms pulse ends the watch when it falls", 300, 40, true},
        {"a 20 ms pulse is long enough", 5000, 20, true},
        {"a 12 ms pulse is too short", 300, 12, false},
        {"no pulse: the whole time", 0, 0, false},
        {"CTS rises and stays high", 300, 60000, false},
        {"a device without modem lines: the whole time", 0, 0, false, true, 40},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FinishRig r;
        r.Enter(true, true, true);
        r.port.noModemLines = row.noModemLines;
        // Earlier steps may have pumped already, so the check further down uses the difference.
        const int pumps0 = r.window.pumps;
        std::vector<std::uint32_t> reads;  // times of the watch's samples
        r.port.cts = [&]() -> std::optional<bool> {
            // The wait display marks the start of the watch. Low answers until then keep the early
            // end possible, and those reads stay out of the timing list.
            if (!r.window.waitShown) return false;  // the 100 samples before the restart
            reads.push_back(r.clock.NowMs());
            const std::uint32_t t = reads.back() - reads.front();
            // t >= pulseAt must be tested first, since the unsigned difference would wrap before
            // the pulse. A pulse at 300 for 40 ms is high for t from 300 to 339.
            return row.pulseMs != 0 && t >= row.pulseAt && t - row.pulseAt < row.pulseMs;
        };
        r.StopAfter(60000);
        EXPECT_EQ(r.Run(), StageOutcome::Written);
        EXPECT_FALSE(r.ctx.asked.stop);
        // Two samples at least, or the interval loop would check nothing; front() and back() below
        // also need a filled list.
        ASSERT_GE(reads.size(), 2u);
        std::uint32_t longest = 0;
        for (std::size_t i = 1; i < reads.size(); ++i) longest = std::max(longest, reads[i] - reads[i - 1]);
        EXPECT_LE(longest, row.period) << "sampling period";
        // The window's events run at least every 10 ms of the watch.
        EXPECT_GE(r.window.pumps - pumps0, static_cast<int>(reads.back() - reads.front()) / 10);
        const std::uint32_t watched = reads.back() - reads.front();
        if (row.early) {
            // The first low sample after the pulse ends the watch.
            EXPECT_GE(watched, row.pulseAt + row.pulseMs);
            // One sampling period of slack: the pulse at 300 ms for 40 ms has to end the watch
            // between 340 and 342 ms.
            EXPECT_LE(watched, row.pulseAt + row.pulseMs + 2);
        } else {
            EXPECT_GE(watched, 11500u);
            // The slack is the row's own period, so the device without modem lines may run up to
            // 11540 ms.
            EXPECT_LE(watched, 11500u + row.period);
        }
    }
}

// A tick difference taken wrongly across the wrap would end the watch too soon or not at all. The
// first shows as a length below 11500 ms, the second as a stop from the 60 s hook.
TEST(PanelRestart, TheWatchCountsSixteenBitTicksAcrossTheWrap) {
    // The tick count passes a multiple of 65536 ms 0.5 s to 3 s into the
    // watch (the restart itself takes well under 2.5 s).
    for (std::uint32_t before : {3000u, 500u}) {
        SCOPED_TRACE("wrap " + std::to_string(before) + " ms after the stage starts");
        FinishRig r;
        r.Enter(true, true, true);
        r.ctx.input.options.fskOption = true;  // no early end: the watch runs its whole time
        const std::uint32_t low = r.clock.NowMs() & 0xFFFF;
        // Moves the clock to `before` ms short of the next multiple of 65536. With low bits of
        // 4096 and 3000 wanted, it advances 58440 to reach 62536. The mask keeps the step below
        // 65536 when the wrap is already nearer than that.
        r.clock.Advance((0x10000 - low - before) & 0xFFFF);
        r.StopAfter(60000);
        EXPECT_EQ(r.Run(), StageOutcome::Written);
        EXPECT_FALSE(r.ctx.asked.stop) << "the watch did not end by itself";
        EXPECT_GE(r.ms, 11500u);
        EXPECT_LT(r.ms, 11500u + 2000u);
    }
}

// The panel has been written by the time it is restarted, so neither a stop nor a failed restart
// may turn the result into anything but Written.
TEST(PanelRestart, StopAndAFailedRestartStillEndWithTheOutcome) {
    struct Row {
        const char* name;
        std::function<void(FinishRig&)> setup;
        std::vector<std::string> tail;  // the last lines
        bool stop;
    };
    const std::vector<Row> rows = {
        {"Stop during the watch",
         [](FinishRig& r) {
             r.window.onPump = [&r] {
                 // The stop waits for the wait display, so the restart line is already out and no
                 // status follows it.
                 if (r.window.waitShown) r.ctx.asked.stop = true;
             };
         },
         {"Restarting panel"}, true},
        {"the panel does not answer the handshakes",
         [](FinishRig& r) { r.panel.PowerOff(r.link.NowUs()); }, {"Restarting panel", "ERROR"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FinishRig r;
        r.Enter(true, false, true);
        row.setup(r);
        EXPECT_EQ(r.Run(), StageOutcome::Written);
        EXPECT_EQ(r.ctx.exitCode & 0xFF, exitcode::kCompletedWritten);
        EXPECT_EQ(r.ctx.asked.stop, row.stop);
        const auto lines = r.Lines();
        ASSERT_GE(lines.size(), row.tail.size());
        // Just the tail is compared, so lines written earlier in the stage do not matter.
        EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(row.tail.size()), lines.end()),
                  row.tail);
        if (row.stop) {
            EXPECT_LT(r.ms, 1000u) << "the watch ends at once";
        } else {
            EXPECT_EQ(r.window.Ops("AMstatus").back().b, attr::kError);
        }
        // The message is the same in both rows: it reports the update, not the restart.
        EXPECT_EQ(r.window.boxes, std::vector<std::string>{"Updating ok."});
        EXPECT_FALSE(r.port.IsOpen());
    }
}

// ------------------------------------------------------------------ outcome

TEST(Outcome, ExitCodeMessageAndLogLine) {
    struct Row {
        const char* name;
        bool program, unattended, changed, service;
        int exitCode;
        std::vector<std::string> boxes;
        bool logged;
        int sectorsRewritten = 0;
        const char* logTail = "";  // after the two program texts
    };
    // Shifted into the second byte, so 6 | W is result 6 with the letter above it.
    const int W = 'W' << 8;
    const std::vector<Row> rows = {
        {"window session that updated", true, false, true, true, 6 | W, {"Updating ok."}, true},
        {"unattended run that updated", true, true, true, true, 6 | W, {}, true},
        {"unattended run, nothing written", true, true, false, true, 5 | W, {}, false},
        {"updated outside the service mode", true, false, true, false, 6 | W, {"Updating ok."}, false},
        {"Test session", false, false, false, true, 5 | W, {"Comparison ok."}, false},
        // A marginal chip or a noisy line: the sectors the verification
        // wrote again are counted in the log; the exit code stays.
        {"updated, one sector written again", true, true, true, true, 6 | W, {}, true, 1,
         " (sectors rewritten: 1)"},
        {"updated, sectors written again 12 times", true, false, true, true, 6 | W, {"Updating ok."}, true, 12,
         " (sectors rewritten: 12)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir dir;
        FinishRig r;
        // The answer is preset, so the row decides the service mode without a marker file.
        r.ctx.serviceModeTested = true;
        r.ctx.serviceMode = row.service;
        r.ctx.input.settings.logFolder = dir.path() + "/";
        r.ctx.input.settings.localTime = [] {
            std::tm tm{};
            // 2022 and June as std::tm counts them, which gives the log name VELMOR_2022_06.log
            // and the stamp 2022-06-02 09:08:07.
            tm.tm_year = 122;
            tm.tm_mon = 5;
            tm.tm_mday = 2;
            tm.tm_hour = 9;
            tm.tm_min = 8;
            tm.tm_sec = 7;
            return tm;
        };
        r.Enter(row.program, row.unattended, row.changed);
        r.ctx.decisions.sectorsRewritten = row.sectorsRewritten;
        r.Run();
        EXPECT_EQ(r.ctx.exitCode, row.exitCode);
        EXPECT_EQ(r.window.boxes, row.boxes);
        // An unattended run has no boxes, so the loop body does not run there.
        for (const auto& c : r.window.Ops("AskBox")) {
            EXPECT_EQ(c.a, static_cast<int>(BoxType::Information));
            EXPECT_EQ(c.b, 1) << "OK only";
        }
        std::ifstream log(dir.File("VELMOR_2022_06.log"), std::ios::binary);
        // The extra parentheses keep this from being read as a function declaration. A log that
        // was never created reads as "", which is what the rows without logging expect.
        const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, row.logged ? "2022-06-02 09:08:07: CORVANT B4 v1.20 2022-06-02 FR -> "
                                     "CORVANT B4 v1.21 2022-06-02 FR" + std::string(row.logTail) + "\r\n"
                                   : "");
        // The restart depends on the program mode, not on a change: the unattended run that wrote
        // nothing restarts the panel too.
        EXPECT_EQ(r.HasLine("Restarting panel"), row.program);
    }
}

// ------------------------------------------------- communication codes restart

// One write of the codes restart: a 64-byte zero block or one byte.
struct CodeWrite {
    bool block;
    std::uint16_t address;
    std::uint8_t value;
    // Compares all three fields, so both sides must give a block the value 0.
    bool operator==(const CodeWrite&) const = default;
};

// The writes of a panel group in their order, as the settings of each group
// are laid out.
std::vector<CodeWrite> ExpectedWrites(std::uint8_t group, const CommCodes& codes) {
    // The places one panel group writes to; the order of the writes is set by the code below the
    // tables, not by the order of these fields.
    struct Table {
        // A count above 1 means consecutive 64-byte blocks.
        std::vector<std::pair<std::uint16_t, int>> zeroBlocks;  // first address, blocks
        std::vector<std::uint16_t> ff;
        // First addresses of short runs: one byte 0x01, four zeros, two bytes of code a, three of
        // code b, two and three zeros, two and three 0xFF. In group 0 the first four fill 0x5180
        // to 0x5189 without a gap, though not in address order.
        std::uint16_t one, zeros4, a, b, z2, z3, f2, f3;
        std::vector<std::uint16_t> zeros;
    };
    static const std::map<int, Table> tables = {
        {0, {{{0x2700, 1}, {0x28C0, 8}, {0x2D20, 1}, {0x5140, 1}}, {0x5160}, 0x5185, 0x5186, 0x5180, 0x5182,
             0x2898, 0x289A, 0x289D, 0x289F, {0x28B5, 0x28B7, 0x28B8, 0x28BF}}},
        {2, {{{0x8400, 1}, {0x8440, 1}, {0x8740, 16}, {0x9000, 1}, {0xDB00, 1}}, {0xDB40, 0xDB60}, 0xDB85, 0xDB86,
             0xDB80, 0xDB82, 0x8700, 0x8702, 0x8705, 0x8707, {0x871D, 0x871F, 0x8720, 0x8727}}},
        {3, {{{0x8800, 1}, {0x8840, 1}, {0x8880, 1}, {0x88C0, 1}, {0x8E00, 16}, {0x9B00, 1}, {0x9B40, 1},
              {0xF680, 1}},
             {0xF6C0, 0xF6E0}, 0xF705, 0xF706, 0xF700, 0xF702, 0x8DD0, 0x8DD2, 0x8DD5, 0x8DD7,
             {0x8DED, 0x8DEF, 0x8DF0, 0x8DF7}}},
        {4, {{{0x8800, 1}, {0x8840, 1}, {0x8880, 1}, {0x88C0, 1}, {0x8E00, 16}, {0x9B00, 1}, {0x9B40, 1},
              {0xF120, 1}},
             {0xF140}, 0xF165, 0xF166, 0xF160, 0xF162, 0x8DD0, 0x8DD2, 0x8DD5, 0x8DD7,
             {0x8DED, 0x8DEF, 0x8DF0, 0x8DF7}}},
        {8, {{{0x8000, 4}, {0x8100, 4}, {0xD260, 16}, {0x9B00, 4}, {0xCA00, 1}}, {0xC900, 0xC920}, 0x99DD, 0x99DE,
             0x99D8, 0x99DA, 0x99BE, 0x99C0, 0x99C3, 0x99C5, {0x99FC, 0x99FE, 0x99FF, 0xEBFD}}},
    };
    // Group 1 is laid out like group 0 but still gets its own codes, which the caller passes in. A
    // group without a table makes at() throw.
    const Table& t = tables.at(group == 1 ? 0 : group);
    std::vector<CodeWrite> w;
    auto bytes = [&w](std::uint16_t at, std::vector<std::uint8_t> v) {
        // A run is split into single-byte writes at rising addresses, the form in which the
        // requests are collected for comparison.
        for (std::size_t i = 0; i < v.size(); ++i) w.push_back({false, static_cast<std::uint16_t>(at + i), v[i]});
    };
    // Blocks lie 0x40 apart: {0x28C0, 8} gives 0x28C0 up to 0x2A80 and clears everything through
    // 0x2ABF.
    for (auto [first, n] : t.zeroBlocks)
        for (int k = 0; k < n; ++k) w.push_back({true, static_cast<std::uint16_t>(first + k * 0x40), 0});
    // These must follow the zero blocks. In group 0 the byte at 0x5160 lies inside the block
    // 0x5140 to 0x517F, and in group 4 0xF140 lies inside 0xF120 to 0xF15F, so the other order
    // would wipe them.
    for (auto a : t.ff) bytes(a, {0xFF});
    bytes(t.one, {0x01});
    bytes(t.zeros4, {0, 0, 0, 0});
    bytes(t.a, {codes.a[0], codes.a[1]});
    bytes(t.b, {codes.b[0], codes.b[1], codes.b[2]});
    bytes(t.z2, {0, 0});
    bytes(t.z3, {0, 0, 0});
    bytes(t.f2, {0xFF, 0xFF});
    bytes(t.f3, {0xFF, 0xFF, 0xFF});
    for (auto a : t.zeros) bytes(a, {0x00});
    return w;
}

// The settings writes to memory 1 among the requests.
std::vector<CodeWrite> SettingsWrites(const std::vector<Request>& reqs) {
    std::vector<CodeWrite> out;
    for (const Request& q : reqs) {
        // Opcode 0x80 is a zero block and 0x81 a byte write. Opcode, two address bytes and memory
        // number come before the data, so anything under five bytes carries none.
        if ((q[0] != 0x80 && q[0] != 0x81) || q.size() < 5) continue;
        EXPECT_EQ(q[3], 1) << "settings memory 1";
        // The address comes low byte first: 0x00, 0x27 is 0x2700.
        const auto a = static_cast<std::uint16_t>(q[1] | (q[2] << 8));
        if (q[0] == 0x80) {
            EXPECT_TRUE(std::all_of(q.begin() + 4, q.end(), [](auto b) { return b == 0; }));
            // The length of the block is not checked here; a wrong one shows when the test
            // compares the whole memory.
            out.push_back({true, a, 0});
        } else {
            out.push_back({false, a, q[4]});
        }
    }
    return out;
}

// Checks the codes restart twice: the requests against the expected list, which fixes their order,
// and the whole settings memory against a copy with those writes applied, which also catches stray
// changes.
TEST(CommunicationCodes, EachGroupGetsItsWritesInOrderByteForByte) {
    // Differs from 0x00, 0x01 and 0xFF, so a byte that was wrongly cleared or set stands out from
    // an untouched one.
    constexpr std::uint8_t kFill = 0x5A;
    for (std::uint8_t type = 0; type <= 8; ++type) {
        SCOPED_TRACE("panel type " + std::to_string(type));
        auto cfg = SessionRig::DefaultPanel();
        cfg.type = type;
        FinishRig r(cfg);
        std::fill(r.panel.settings[0].begin(), r.panel.settings[0].end(), kFill);
        // Copied before the identification, so the comparison at the end covers both that and the
        // stage.
        const std::vector<std::uint8_t> memory2 = r.panel.settings[1];
        r.Enter(true, true);
        r.ctx.input.requests.codesRestartPending = true;
        r.ctx.link.starter.writeFailure = true;  // left over from before: cleared first

        // Enter left panelWritten false, so Written here comes from the codes restart alone.
        EXPECT_EQ(r.Run(), StageOutcome::Written) << "the codes restart writes the panel";
        EXPECT_FALSE(r.ctx.input.requests.codesRestartPending);
        EXPECT_EQ(r.Lines(), (std::vector<std::string>{"Communication codes restart", "   ok", "Restarting panel",
                                                       "   ok"}));
        // Sector 6 erased, its last byte 0x00.
        EXPECT_TRUE(std::all_of(r.panel.flash.begin() + 0x60000, r.panel.flash.begin() + 0x6FFFF,
                                [](auto b) { return b == 0xFF; }));
        EXPECT_EQ(r.panel.flash[0x6FFFF], 0x00);

        // Both optionals may be opened without a check because types 0 to 8 each have a group and
        // each of those groups has codes.
        const std::uint8_t group = *PanelGroup(type);
        const CommCodes codes = *BuiltInCommCodes(group);
        const auto want = ExpectedWrites(group, codes);
        EXPECT_EQ(SettingsWrites(r.Requests()), want);

        // A model of settings memory 1: filled like the panel's, then given the expected writes in
        // order, so a later write wins where two overlap.
        std::vector<std::uint8_t> expected(0x10000, kFill);
        for (const CodeWrite& w : want) {
            if (w.block)
                std::fill_n(expected.begin() + w.address, 64, 0x00);
            else
                expected[w.address] = w.value;
        }
        std::size_t differ = 0;
        for (std::size_t a = 0; a < expected.size(); ++a)
            if (r.panel.settings[0][a] != expected[a] && ++differ <= 5)
                ADD_FAILURE() << "settings memory 1 at 0x" << std::hex << a << ": 0x" << int(r.panel.settings[0][a])
                              << ", want 0x" << int(expected[a]);
        EXPECT_EQ(differ, 0u);
        EXPECT_EQ(r.panel.settings[1], memory2);
    }
}

TEST(CommunicationCodes, TheCodesAreBuildSettingsOfEveryGroup) {
    std::set<std::vector<std::uint8_t>> seen;
    for (std::uint8_t group : {0, 1, 2, 3, 4, 8}) {
        const std::optional<CommCodes> c = BuiltInCommCodes(group);
        ASSERT_TRUE(c.has_value()) << int(group);
        // The five code bytes form one key and the set drops duplicates, so a size of 6 proves
        // that no two groups share their codes.
        seen.insert({c->a[0], c->a[1], c->b[0], c->b[1], c->b[2]});
    }
    EXPECT_EQ(seen.size(), 6u) << "each group has codes of its own";
    for (std::uint8_t group : {5, 6, 7, 9, 255}) EXPECT_FALSE(BuiltInCommCodes(group).has_value()) << int(group);
}

// The request is cleared even though nothing is done for it, so it cannot carry over into a later
// Program session.
TEST(CommunicationCodes, ATestSessionOnlyConsumesTheFlag) {
    FinishRig r;
    r.Enter(false, false);
    r.ctx.input.requests.codesRestartPending = true;
    EXPECT_EQ(r.Run(), StageOutcome::Unchanged);
    EXPECT_EQ(r.ctx.exitCode & 0xFF, exitcode::kCompletedUnchanged);
    EXPECT_FALSE(r.ctx.input.requests.codesRestartPending);
    EXPECT_TRUE(r.Lines().empty());
    // The identification has talked to the panel before this, so the empty list stands for the
    // time after Enter.
    EXPECT_TRUE(r.Requests().empty()) << "nothing is sent at all";
    EXPECT_EQ(r.window.boxes, std::vector<std::string>{"Comparison ok."});
}

TEST(CommunicationCodes, FailuresEndTheSessionWithError) {
    struct Row {
        const char* name;
        std::function<void(FinishRig&)> fault;
        std::size_t settingsRequests;  // settings writes that went out
    };
    const std::vector<Row> rows = {
        {"sector 6 erase refused", [](FinishRig& r) { r.panel.MutableConfig().refuse[0x16] = 0x93; }, 0},
        {"last page write refused", [](FinishRig& r) { r.panel.MutableConfig().refuse[0x15] = 0x93; }, 0},
        // The first zero block is refused four times; every write after it is
        // skipped.
        {"settings write refused", [](FinishRig& r) { r.panel.MutableConfig().refuse[0x80] = 0x93; }, 4},
        {"panel type above 8", [](FinishRig& r) { r.ctx.panel.panelType = 9; }, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FinishRig r;
        r.Enter(true, true);
        r.ctx.input.requests.codesRestartPending = true;
        row.fault(r);
        EXPECT_EQ(r.Run(), StageOutcome::UpdateFailed);
        EXPECT_EQ(r.ctx.exitCode, exitcode::kStarter);
        EXPECT_EQ(r.Lines(), (std::vector<std::string>{"Communication codes restart", "ERROR"}));
        EXPECT_EQ(r.window.Ops("AMstatus").back().b, attr::kError);
        EXPECT_EQ(r.panel.Stats().restarts, 0u) << "no restart after a failed codes restart";
        std::size_t settings = 0;
        for (const Request& q : r.Requests()) settings += (q[0] == 0x80 || q[0] == 0x81) ? 1 : 0;
        EXPECT_EQ(settings, row.settingsRequests);
        EXPECT_TRUE(r.ctx.decisions.panelWritten);
    }
}

TEST(CommunicationCodes, ACodesPageThatDoesNotHoldIsWrittenAgainFourTimesThenTheUpdateFails) {
    // The last byte of sector 6 is stuck at 0xFF: the block check of the
    // codes page never agrees with what was written.
    auto cfg = SessionRig::DefaultPanel();
    cfg.stuck[0x6FFFF] = 0xFF;
    FinishRig r(cfg);
    r.Enter(true, true);
    r.ctx.input.requests.codesRestartPending = true;
    EXPECT_EQ(r.Run(), StageOutcome::UpdateFailed);
    EXPECT_EQ(r.ctx.exitCode, exitcode::kStarter);
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"Communication codes restart", "ERROR"}));
    EXPECT_EQ(r.panel.PageWriteCount(0x6FF00), 5u) << "the write and four more";
    std::size_t erases = 0, settings = 0;
    for (const Request& q : r.Requests()) {
        erases += q[0] == 0x16 ? 1 : 0;
        settings += (q[0] == 0x80 || q[0] == 0x81) ? 1 : 0;
    }
    EXPECT_EQ(erases, 5u);
    EXPECT_EQ(settings, 0u) << "nothing written after a codes page that does not hold";
    EXPECT_EQ(r.panel.Stats().restarts, 0u);
}

TEST(CommunicationCodes, ACodesPageThatLandsInTheMainAreaOfAnStOnlySessionEndsWithExit4) {
    // The session did not write the main flash (ST-only): the codes restart
    // takes its check values first. The codes page's address loses bit 1 of
    // its high byte and its last data byte gains it (the frame check holds):
    // it lands at 0x4FF00, and the code there no longer is what it was.
    FinishRig r;
    r.Enter(true, true);
    r.ctx.input.requests.codesRestartPending = true;
    r.panel.flash[0x4FFFF] = 0x5D;
    bool redirected = false;
    r.port.onWrite = [&](std::vector<std::uint8_t>& w) {
        // FF FF L 0x15, the middle address byte 0xFF stuffed with 0x00, the
        // high byte, then the data from its last byte.
        if (redirected || w.size() < 200 || w[3] != 0x15 || w[4] != 0xFF || w[6] != 0x06) return;
        w[6] ^= 0x02;
        w[7] ^= 0x02;
        redirected = true;
    };
    EXPECT_EQ(r.Run(), StageOutcome::UpdateFailed);
    ASSERT_TRUE(redirected);
    EXPECT_EQ(r.panel.flash[0x4FFFF], 0x5D & 0x02) << "it landed there";
    EXPECT_EQ(r.panel.flash[0x6FFFF], 0x00) << "the codes page itself was written again";
    EXPECT_EQ(r.ctx.exitCode, exitcode::kStarter);
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"Communication codes restart", "ERROR"}));
    EXPECT_EQ(r.panel.Stats().restarts, 0u);
}

// ------------------------------------------------------- the Starter area

TEST(StarterArea, ASessionThatWroteComparesTheAreaWithWhatItsStarterCheckRead) {
    struct Row {
        const char* name;
        std::uint8_t chip;
        bool written;
        std::function<void(FinishRig&)> spoil;
        StageOutcome outcome;
        std::size_t blockChecks;
        std::vector<std::string> lines;  // before "Restarting panel" (all of them when it does not come)
        bool stOnly = false;
    };
    const auto none = [](FinishRig&) {};
    const auto stray = [](FinishRig& r) { r.panel.flash[0x7A5FF] = 0x00; };
    const std::vector<Row> rows = {
        {"the area as it was read: 128 block checks, nothing shown", 5, true, none, StageOutcome::Written, 128, {}},
        {"a session that wrote nothing compares nothing", 5, false, stray, StageOutcome::Unchanged, 0, {}},
        {"chip 2: no Starter check, nothing compared", 2, true, stray, StageOutcome::Written, 0, {}},
        {"ST-only: no Starter check, nothing compared", 5, true, stray, StageOutcome::Written, 0, {}, true},
        // Up to the block that differs (0x7A400, the 83rd), which is asked twice.
        {"changed on a chip without Starter images: not repaired", 4, true, stray, StageOutcome::UpdateFailed, 84,
         {"Starter area changed", "", "STARTER ERROR", "", "Errors - try again.", "", "Starter area not repaired !!!"}},
        {"no answer to the check", 5, true, [](FinishRig& r) { r.panel.MutableConfig().silentAfter = 0; },
         StageOutcome::NoConnection, 0, {"Starter area checking", "NO RS connection"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto cfg = SessionRig::DefaultPanel();
        cfg.chip = row.chip;
        FinishRig r(cfg);
        r.ctx.input.options.stOnly = row.stOnly;
        r.EnterProgram(row.written);
        EXPECT_EQ(r.ctx.decisions.starterArea.size(), row.chip == 2 || row.stOnly ? 0u : 128u);
        row.spoil(r);
        EXPECT_EQ(r.Run(), row.outcome);
        std::size_t checks = 0;
        for (const Request& q : r.Requests()) checks += q[0] == 0x64 ? 1 : 0;
        if (row.outcome != StageOutcome::NoConnection) {
            EXPECT_EQ(checks, row.blockChecks);
        }
        std::vector<std::string> lines = r.Lines();
        const auto restart = std::find(lines.begin(), lines.end(), "Restarting panel");
        EXPECT_EQ(restart == lines.end(),
                  row.outcome == StageOutcome::UpdateFailed || row.outcome == StageOutcome::NoConnection);
        lines.erase(restart, lines.end());
        EXPECT_EQ(lines, row.lines);
        if (row.outcome == StageOutcome::UpdateFailed) {
            EXPECT_EQ(r.ctx.exitCode, exitcode::kStarter);
            EXPECT_EQ(r.panel.Stats().restarts, 0u);
        }
    }
}

// ------------------------------------------------------- settings layouts

TEST(SettingsLayouts, AgreeWithThePanelsOwnTables) {
    for (std::uint8_t type = 0; type <= 8; ++type)
        for (std::uint8_t memory : {1, 2}) {
            SCOPED_TRACE("type " + std::to_string(type) + " memory " + std::to_string(memory));
            const auto ours = SettingsLayoutFor(type, memory);
            const auto panel = panelsim::SettingsLayout(type, memory);
            // Fatal, because the lines below open the optional.
            ASSERT_TRUE(ours.has_value());
            EXPECT_EQ(ours->base, panel.base);
            EXPECT_EQ(ours->flags, panel.flagTable);
            EXPECT_EQ(ours->sums, panel.sumTable);
        }
    // The index is the panel type: types 5, 6 and 7 share groups 4, 2 and 3 with lower types, and
    // group 8 belongs to type 8 alone.
    const std::vector<std::uint8_t> groups = {0, 1, 2, 3, 4, 4, 2, 3, 8};
    for (std::uint8_t type = 0; type <= 8; ++type) EXPECT_EQ(PanelGroup(type), groups[type]) << int(type);
    EXPECT_FALSE(PanelGroup(9).has_value());
    EXPECT_FALSE(SettingsLayoutFor(9, 1).has_value());
    // Memory numbers run from 1 to 2, so both neighbours of the range are refused.
    EXPECT_FALSE(SettingsLayoutFor(3, 0).has_value());
    EXPECT_FALSE(SettingsLayoutFor(3, 3).has_value());
}

TEST(SettingsLayouts, ImpossibleTypeOrMemoryShowsItsBoxAndWritesNothing) {
    struct Row {
        std::uint8_t type, memory;
        const char* box;
    };
    for (const Row row : {Row{9, 1, "ERROR 1"}, Row{200, 2, "ERROR 1"}, Row{3, 0, "ERROR 2"}, Row{3, 3, "ERROR 2"}}) {
        SCOPED_TRACE(row.box + std::string(" type ") + std::to_string(row.type));
        FinishRig r;
        r.Enter(true, true);
        r.ctx.panel.panelType = row.type;
        EXPECT_FALSE(PageChecksumUpdate(SettingsAccessOf(r.ctx), row.memory, 0x8000));
        ASSERT_FALSE(r.window.boxes.empty());
        EXPECT_EQ(r.window.boxes.front(), row.box);
        EXPECT_EQ(r.window.Ops("AskBox").front().a, static_cast<int>(BoxType::Error));
        EXPECT_TRUE(r.Requests().empty()) << "nothing read, nothing written";
    }
}

// ------------------------------------------------------- whole sessions

TEST(WholeSession, AnUpdateEndsWith6AndASecondSessionWith5) {
    SessionRig s;
    test::TempDir logs;
    s.ctx().serviceModeTested = true;
    s.ctx().serviceMode = true;
    s.ctx().input.settings.logFolder = logs.path() + "/";
    s.ctx().programMode = true;  // as the command line sets it
    CORVANTuniversal(s.ctx(), Launch::Unattended);
    EXPECT_EQ(s.ctx().exitCode & 0xFF, exitcode::kCompletedWritten);
    EXPECT_TRUE(s.ctx().decisions.panelWritten);
    EXPECT_TRUE(s.rig.window.boxes.empty()) << "unattended: no box";
    cax::SynthParams p;
    p.model = 0x43;
    const auto image = cax::Synthesize(p).main;
    // Compares as many bytes as the image holds, from the start of the flash; what lies behind it
    // is not checked.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), s.panel.flash.begin())) << "the flash holds the file";

    // The same process, a Test session in the window: nothing written, no
    // log line.
    s.panel.EnterStarter();
    s.rig.window.calls.clear();
    s.ctx().programMode = false;
    CORVANTuniversal(s.ctx(), Launch::Window);
    EXPECT_EQ(s.ctx().exitCode & 0xFF, exitcode::kCompletedUnchanged);
    // Was true after the first session, so the new session must have reset it.
    EXPECT_FALSE(s.ctx().decisions.panelWritten);
    EXPECT_EQ(s.rig.window.boxes, std::vector<std::string>{"Comparison ok."});

    // And an unattended Program session again: the programs are equal.
    s.panel.EnterStarter();
    s.ctx().programMode = true;
    // Removes the message of the Test session.
    s.rig.window.boxes.clear();
    CORVANTuniversal(s.ctx(), Launch::Unattended);
    // Program mode alone does not count as written: the flash already holds the file's program, so
    // the result is 5 again.
    EXPECT_EQ(s.ctx().exitCode & 0xFF, exitcode::kCompletedUnchanged);

    std::size_t logLines = 0;
    // Going through the folder avoids naming the file, whose name depends on the month of the run.
    for (const auto& e : std::filesystem::directory_iterator(logs.path())) {
        std::ifstream f(e.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // Each log line ends with one line feed, so the sum over the files is the number of logged
        // sessions.
        logLines += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        EXPECT_NE(text.find(" -> CORVANT B4 v1.21 2022-06-02 FR\r\n"), std::string::npos) << text;
    }
    EXPECT_EQ(logLines, 1u) << "one line for the one session that wrote the panel";
}

}  // namespace
}  // namespace velmor
