// The fault sweeps in their short form: whole unattended sessions under line
// noise and power cuts, each judged by the emulated panel's own memory. The
// long forms run from scripts/sweep (velmor-sweep); every failure here prints
// the velmor-sweep command that replays it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Settings.h"
#include "StarterArea.h"
#include "sweep/Sweep.h"

namespace velmor::sweep {
namespace {

std::string Describe(const std::vector<std::string>& problems) {
    std::string s;
    for (const auto& p : problems) s += "\n    " + p;
    return s;
}

// ------------------------------------------------------------ the judge

TEST(SweepScenarios, ACleanSessionIsACompleteUpdateWithTheRightExitCode) {
    const std::map<std::string, int> letters = {{"b4", 'B'},         {"a4s-conv", 'W'},   {"a4l-conv", 'G'},
                                                {"type1-conv", 0},   {"b3-starter", 'Y'}, {"b4-starter", 'B'},
                                                {"b5-equal", '?'},   {"b4-codes", 'B'}};
    ASSERT_EQ(letters.size(), Scenarios().size());
    for (const Scenario& s : Scenarios()) {
        SCOPED_TRACE(s.name);
        const Reference& ref = ReferenceFor(s);
        EXPECT_TRUE(ref.problems.empty()) << Describe(ref.problems);
        EXPECT_EQ(ref.exitCode, s.expectedCode | (letters.at(s.name) << 8));
        EXPECT_EQ(ref.opcodes.size(), ref.requests) << "every request the panel understood is in the log";
    }
    // The scenarios reach what they are there for.
    auto has = [](const char* name, const char* line) {
        const auto& l = ReferenceFor(*FindScenario(name)).lines;
        return std::count(l.begin(), l.end(), line);
    };
    EXPECT_EQ(has("a4s-conv", "Settings format conversion"), 4) << "conversions 1, 6, 7, 8 have lines";
    EXPECT_EQ(has("type1-conv", "Settings format conversion"), 4) << "conversions 4, 6, 7, 8";
    EXPECT_EQ(has("b3-starter", "Starter updater loading"), 1);
    EXPECT_EQ(has("b4-starter", "Starter updater loading"), 1);
    EXPECT_EQ(has("b4-starter", "ST verification"), 1);
    EXPECT_EQ(has("a4l-conv", "ST verification"), 1);
    EXPECT_EQ(has("b5-equal", "FLASH erasing"), 0);
    EXPECT_EQ(has("b4-codes", "Communication codes restart"), 1);
    // The conversions changed the settings, so comparing with the clean
    // update means something.
    Bench fresh(*FindScenario("a4s-conv"));
    EXPECT_NE(fresh.panel.settings[0], ReferenceFor(fresh.scenario).settings[0]);
    EXPECT_NE(fresh.panel.settings[1], ReferenceFor(fresh.scenario).settings[1]);
}

TEST(SweepJudge, NoticesEveryWayAPanelCanFallShortOfTheFile) {
    // A clean session, then one thing spoiled: the judge must call a reported
    // success false.
    struct Row {
        const char* name;
        std::function<void(Bench&)> spoil;
        const char* problem;  // start of the problem text
    };
    const std::vector<Row> rows = {
        {"main flash bit", [](Bench& b) { b.panel.flash[0x34368] &= 0xFD; }, "main flash differs"},
        {"last main byte", [](Bench& b) { b.panel.flash[0x5FFFF] ^= 0x01; }, "main flash differs"},
        {"ST program byte",
         [](Bench& b) { b.panel.st.flash[b.panel.st.Layout().start + 0x100] ^= 0x10; }, "ST flash differs"},
        {"FSK lost", [](Bench& b) { b.panel.st.flash[b.panel.st.Layout().fsk] = 1; }, "FSK values"},
        {"Starter sum", [](Bench& b) { b.panel.flash[panelsim::kStarterBase + 0x100] ^= 0x01; },
         "Starter check sum wrong"},
        {"Starter area cut short", [](Bench& b) { b.panel.SetStarterWhole(false); }, "Starter area not whole"},
        {"REG record", [](Bench& b) { b.panel.flash[panelsim::kStarterBase + panelsim::kRegOffset + 3] = 0; },
         "REG record changed"},
        {"settings byte without its sum", [](Bench& b) {
             b.panel.settings[0][panelsim::SettingsLayout(b.panel.Type(), 1).base + 0x10] ^= 0x01;
         }, "settings memory 1"},
        {"settings sum flag", [](Bench& b) {
             const auto l = panelsim::SettingsLayout(b.panel.Type(), 2);
             b.panel.settings[1][l.flagTable] = 0x00;
         }, "settings memory 2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b(*FindScenario("a4s-conv"));
        const Snapshot before = b.Take();
        const SessionResult r = b.RunSession(5);
        ASSERT_TRUE(b.Judge(r, before, true).Good()) << Describe(b.Judge(r, before, true).problems);
        row.spoil(b);
        const Verdict v = b.Judge(r, before, true);
        EXPECT_TRUE(v.FalseSuccess());
        EXPECT_TRUE(std::any_of(v.problems.begin(), v.problems.end(),
                                [&](const std::string& p) { return p.rfind(row.problem, 0) == 0; }))
            << Describe(v.problems);
    }

    // Exit code 5 after writing; exit code 6 where nothing needed writing
    // (strict: the scenario says which); a failure with a completed code's
    // REG letter.
    Bench b(*FindScenario("b5-equal"));
    const Snapshot before = b.Take();
    SessionResult r = b.RunSession(5);
    ASSERT_TRUE(b.Judge(r, before, true).Good());
    b.panel.flash[0x65000] = 0x00;  // sector 6: only the snapshot sees it
    EXPECT_TRUE(b.Judge(r, before, false).FalseSuccess()) << "5 although the panel changed";
    r.exitCode = (r.exitCode & ~0xFF) | 6;
    EXPECT_TRUE(b.Judge(r, b.Take(), true).FalseSuccess()) << "6 where the file was already there";
    r.exitCode = 3 | ('?' << 8);
    EXPECT_TRUE(b.Judge(r, before, true).badFailureCode);
}

TEST(SweepJudge, APageWrittenIntoUnerasedFlashIsAFaultEvenWhenTheSessionRepairsIt) {
    // The first page write of sector 3 finds its page programmed to 0x00, as
    // if the sector's erase had not happened: the panel counts the write and
    // programs only what it can. Verification finds the page, the sector is
    // erased and written again, and the panel ends holding the file, yet the
    // session wrote into unerased flash: the judge calls it a fault.
    Bench b(*FindScenario("b4"));
    bool spoiled = false;
    b.port.onWrite = [&](std::vector<std::uint8_t>& w) {
        // Page write: FF FF L 0x15, then the address's middle and high bytes.
        if (spoiled || w.size() < 6 || w[0] != 0xFF || w[1] != 0xFF || w[3] != 0x15 || w[5] != 0x03) return;
        const std::uint32_t page = 0x30000u | (static_cast<std::uint32_t>(w[4]) << 8);
        std::fill_n(b.panel.flash.begin() + page, 256, 0x00);
        spoiled = true;
    };
    const Snapshot before = b.Take();
    const SessionResult r = b.RunSession(11);
    ASSERT_TRUE(spoiled);
    const Verdict v = b.Judge(r, before, true);
    EXPECT_EQ(r.exitCode & 0xFF, 6);
    EXPECT_EQ(v.unerasedWrites, 1u);
    EXPECT_TRUE(v.Fault());
    EXPECT_TRUE(v.FalseSuccess());
    ASSERT_EQ(v.problems.size(), 1u) << "the panel holds the file all the same:" << Describe(v.problems);
    EXPECT_EQ(v.problems[0].rfind("1 page writes needed a bit to go from 0 to 1, the first at 0x3", 0), 0u)
        << v.problems[0];

    // A later session on the same panel is judged by its own writes only.
    b.port.onWrite = nullptr;
    b.PowerCycle();
    const Snapshot again = b.Take();
    const Verdict next = b.Judge(b.RunSession(12), again, false);
    EXPECT_EQ(next.unerasedWrites, 0u);
    EXPECT_TRUE(next.Good()) << Describe(next.problems);
}

// ------------------------------------------------------------ line noise

TEST(SweepLineNoise, NoFalseSuccessAndAFailedSessionLeavesAPanelTheNextSessionUpdates) {
    // Each rate is errors per byte in each direction: bit errors, lost bytes
    // and garbled bursts. Sessions take the scenarios in turn; seeds fixed.
    constexpr std::uint32_t kSessions = 35;
    const std::vector<double> rates = {1e-5, 1e-4, 1e-3};
    const auto& all = Scenarios();
    std::string wrong;
    std::map<double, std::uint32_t> completed;
    for (double rate : rates)
        for (std::uint32_t i = 0; i < kSessions; ++i) {
            const std::uint32_t seed = 1 + i;
            const NoiseCase c{all[seed % all.size()].name, rate, seed};
            const NoiseOutcome o = RunNoiseCase(c);
            completed[rate] += o.verdict.completed ? 1 : 0;
            if (o.verdict.Fault() || !o.recovered) {
                wrong += "\n" + ReplayCommand(c) + ": exit code " + std::to_string(o.result.exitCode) +
                         Describe(o.verdict.problems);
                if (!o.recovered) wrong += "\n    the clean session afterwards: " + o.recoveryProblem;
            }
        }
    EXPECT_TRUE(wrong.empty()) << wrong;
    // At 1e-4 at least 99.9 % complete: with this few sessions, all of them.
    EXPECT_EQ(completed[1e-4], kSessions);
    EXPECT_EQ(completed[1e-5], kSessions);
    RecordProperty("completed_1e-3", static_cast<int>(completed[1e-3]));
}

// A page write garbled on its way, in two ways the frame's check bytes (sum
// and exclusive-or) cannot see: the same bit of two data bytes, one going
// 1 -> 0 and one 0 -> 1. The panel takes the request and programs the
// garbled page.
//  - An odd distance apart, the add-and-swap block check value shows it: the
//    verification finds the block, the sector is written again and the
//    session completes.
//  - An even distance apart, all three block check values stay as they were
//    (unless a carry intervenes); only the bytes themselves show it. A line
//    that garbles a frame past its check bytes garbles others it can see, so
//    the row loses one answer during the programming as well: the pages are
//    then read back and the garbled one is found.
TEST(SweepLineNoise, APageWriteGarbledPastItsFrameCheckIsWrittenAgain) {
    struct Row {
        const char* name;
        int distanceParity;  // 1: odd, 0: even
        bool blockValuesSame;
        bool loseAnAnswer;
    };
    for (const Row row : {Row{"odd distance, seen by the block check values", 1, false, false},
                          Row{"even distance, block check values unchanged", 0, true, true}}) {
        SCOPED_TRACE(row.name);
        Bench b(*FindScenario("b4"));
        const auto& image = b.file.contents.main;
        std::uint32_t page = 0;
        int first = -1, second = -1;
        auto usable = [](std::uint8_t v) { return v != 0xFF && (v ^ 0x02) != 0xFF; };  // stuffing unchanged
        for (std::uint32_t a = 0x34000; a < 0x40000 && first < 0; a += 256) {
            const std::uint32_t block = a & ~0x1FFu;
            std::vector<std::uint8_t> garbled(image.begin() + block, image.begin() + block + 512);
            const auto want = panelsim::ComputeBlockCheck(garbled.data(), garbled.size());
            for (int i = 0; i < 256 && first < 0; ++i)
                for (int j = i + 2 - row.distanceParity; j < 256; j += 2) {
                    const std::uint8_t x = image[a + static_cast<std::uint32_t>(i)],
                                       y = image[a + static_cast<std::uint32_t>(j)];
                    if (!(x & 0x02) || (y & 0x02) || !usable(x) || !usable(y)) continue;
                    garbled[a - block + static_cast<std::uint32_t>(i)] ^= 0x02;
                    garbled[a - block + static_cast<std::uint32_t>(j)] ^= 0x02;
                    const bool same = panelsim::ComputeBlockCheck(garbled.data(), garbled.size()) == want;
                    garbled[a - block + static_cast<std::uint32_t>(i)] ^= 0x02;
                    garbled[a - block + static_cast<std::uint32_t>(j)] ^= 0x02;
                    if (same == row.blockValuesSame) {
                        page = a;
                        first = i;
                        second = j;
                        break;
                    }
                }
        }
        ASSERT_GE(first, 0) << "no such pair in the image";

        // The first page write of that page is garbled on its way, once; with
        // loseAnAnswer the answer to the first page write is lost as well.
        bool garbledOnce = false;
        int writes = 0;
        int spoil = 0;
        b.port.onWrite = [&](std::vector<std::uint8_t>& w) {
            if (w.size() < 6 || w[0] != 0xFF || w[1] != 0xFF || w[3] != 0x15) return;
            if (row.loseAnAnswer && ++writes == 1) spoil = 5;
            if (garbledOnce || w[4] != ((page >> 8) & 0xFF) || w[5] != (page >> 16)) return;
            // Data byte k is request byte 4 + k (from 1); the frame carries
            // request bytes n..4 last-first after bytes 1-3, 0xFF stuffed with 0x00.
            auto wireIndex = [&](int k) {
                const std::size_t bodyPos = 3 + static_cast<std::size_t>(255 - k);
                std::size_t at = 3;
                for (std::size_t pos = 0; pos < bodyPos; ++pos) at += w[at] == 0xFF ? 2 : 1;
                return at;
            };
            w[wireIndex(first)] ^= 0x02;
            w[wireIndex(second)] ^= 0x02;
            garbledOnce = true;
        };
        b.port.onRead = [&](std::uint8_t& v) {
            if (spoil > 0) {
                v = 0x00;
                --spoil;
            }
        };
        const Snapshot before = b.Take();
        const std::uint64_t erasesBefore = b.panel.Stats().erases;
        const SessionResult r = b.RunSession(3);
        ASSERT_TRUE(garbledOnce);
        const Verdict v = b.Judge(r, before, true);
        EXPECT_TRUE(v.Good()) << "exit code " << r.exitCode << " for a panel whose page " << std::hex << page
                              << " had bytes " << first << " and " << second << " garbled:" << Describe(v.problems);
        EXPECT_EQ(b.panel.Stats().erases - erasesBefore, 7u) << "the six sectors, and the garbled page's once more";
    }
}

TEST(SweepLineNoise, AnStBlockGarbledPastItsFrameCheckIsProgrammedAgain) {
    // The first ST programming request carries two opposite bit errors in one
    // bit column of its data: the Starter's frame check passes it on, the ST
    // programs the garbled block, and its block checksum shows the
    // difference. The update runs once more and the session completes.
    Bench b(*FindScenario("b4"));
    bool garbled = false;
    b.port.onWrite = [&](std::vector<std::uint8_t>& w) {
        // ST commands travel in request 0x90; only programming ones are this long.
        if (garbled || w.size() < 140 || w[0] != 0xFF || w[1] != 0xFF || w[3] != 0x90) return;
        // The wire body after bytes 1-3 begins with the block's last bytes.
        std::size_t first = 0;
        for (std::size_t i = 6; i < 6 + 100 && !garbled; ++i) {
            const std::uint8_t v = w[i];
            if (v == 0xFF || w[i - 1] == 0xFF || (v ^ 0x04) == 0xFF) continue;  // leave the stuffing alone
            if (first == 0) {
                if (v & 0x04) first = i;
                continue;
            }
            if (!(v & 0x04) && (i - first) % 2 == 0) {
                w[first] ^= 0x04;
                w[i] ^= 0x04;
                garbled = true;
            }
        }
    };
    const Snapshot before = b.Take();
    const SessionResult r = b.RunSession(7);
    ASSERT_TRUE(garbled);
    const Verdict v = b.Judge(r, before, true);
    EXPECT_TRUE(v.Good()) << "exit code " << r.exitCode << Describe(v.problems);
    EXPECT_EQ(std::count(r.lines.begin(), r.lines.end(), "ST verification"), 2) << "the update ran twice";
}

TEST(SweepLineNoise, AnUpdaterPageGarbledPastItsFrameCheckIsWrittenAgainBeforeTheRestart) {
    // A page of the Starter updater carries two opposite bit errors in one
    // bit column: the frame check passes it, the panel programs it, and
    // the copy at 0x60000 (which the Starter fills from it) holds the same
    // bytes. The check of both copies before the restart finds it, the
    // updater is written again, and the panel gets a whole Starter at once.
    //  - Neighbouring bytes: the block check values show it.
    //  - An even distance apart with the block check values unchanged: the
    //    line also lost an answer, so the pages are read back.
    struct Row {
        const char* name;
        bool even;
    };
    for (const Row row : {Row{"neighbouring bytes", false}, Row{"even distance, line faults", true}}) {
        SCOPED_TRACE(row.name);
        Bench b(*FindScenario("b3-starter"));
        // Request bytes 1-3, then n..4 last-first, 0xFF stuffed with 0x00;
        // data byte k is request byte 4 + k.
        auto wireIndex = [](const std::vector<std::uint8_t>& w, int k) {
            const std::size_t bodyPos = 3 + static_cast<std::size_t>(255 - k);
            std::size_t at = 3;
            for (std::size_t pos = 0; pos < bodyPos; ++pos) at += w[at] == 0xFF ? 2 : 1;
            return at;
        };
        auto pageData = [&](const std::vector<std::uint8_t>& w) {
            std::vector<std::uint8_t> d(256);
            for (int k = 0; k < 256; ++k) d[static_cast<std::size_t>(k)] = w[wireIndex(w, k)];
            return d;
        };
        std::map<int, std::vector<std::uint8_t>> pages;
        bool garbled = false;
        int spoil = 0;
        b.port.onWrite = [&](std::vector<std::uint8_t>& w) {
            // Starter 5.1 writes pages with 0x45; the updater's are 0x00-0x20.
            if (garbled || w.size() < 200 || w[0] != 0xFF || w[1] != 0xFF || w[3] != 0x45 || w[5] != 0x00 ||
                w[4] > 0x20)
                return;
            if (w[4] == 0x00 && pages.empty() && row.even) spoil = 5;  // the answer to the first page is lost
            pages[w[4]] = pageData(w);
            // The second page of a 512-byte block, the first one known.
            if (w[4] % 2 == 0 || !pages.count(w[4] - 1)) return;
            std::vector<std::uint8_t> block = pages[w[4] - 1];
            const std::vector<std::uint8_t> page1 = pages[w[4]];
            block.insert(block.end(), page1.begin(), page1.end());
            const auto want = panelsim::ComputeBlockCheck(block.data(), block.size());
            for (std::uint8_t bit = 0x01; bit != 0 && !garbled; bit = static_cast<std::uint8_t>(bit << 1))
                for (int i = 0; i < 255 && !garbled; ++i)
                    for (int j = i + 1; j < 256 && !garbled; j += row.even ? 2 : 256) {
                        if (row.even && j == i + 1) continue;
                        const auto ui = static_cast<std::size_t>(i), uj = static_cast<std::size_t>(j);
                        const std::uint8_t x = page1[ui], y = page1[uj];
                        auto usable = [bit](std::uint8_t v) { return v != 0xFF && (v ^ bit) != 0xFF; };
                        if (!usable(x) || !usable(y) || ((x ^ y) & bit) == 0) continue;
                        block[256 + ui] ^= bit;
                        block[256 + uj] ^= bit;
                        const bool same = panelsim::ComputeBlockCheck(block.data(), block.size()) == want;
                        block[256 + ui] ^= bit;
                        block[256 + uj] ^= bit;
                        if (same != row.even) continue;
                        w[wireIndex(w, i)] ^= bit;
                        w[wireIndex(w, j)] ^= bit;
                        garbled = true;
                    }
        };
        b.port.onRead = [&](std::uint8_t& v) {
            if (spoil > 0) {
                v = 0x00;
                --spoil;
            }
        };
        const Snapshot before = b.Take();
        const SessionResult r = b.RunSession(9);
        ASSERT_TRUE(garbled);
        const Verdict v = b.Judge(r, before, true);
        EXPECT_TRUE(v.Good()) << "exit code " << r.exitCode << Describe(v.problems);
        EXPECT_EQ(b.panel.Stats().starterUpdates, 1u) << "one switch, to a whole Starter";
    }
}

TEST(SweepLineNoise, ALostAnswerToTheSwitchRequestLeavesAPanelTheNextSessionReaches) {
    // The updater takes the switch request and installs the new Starter; its
    // answer is garbled on the way back. The next tries of the request reach
    // the new Starter, which does not know it. Whatever this session reports,
    // it must not leave the updater in the program area where the panel boots
    // into it, out of reach of every later session.
    Bench b(*FindScenario("b3-starter"));
    bool switchSent = false;
    int spoiled = 0;
    b.port.onWrite = [&](std::vector<std::uint8_t>& w) {
        if (w.size() > 3 && w[0] == 0xFF && w[1] == 0xFF && w[3] == 0xA5) switchSent = true;
    };
    b.port.onRead = [&](std::uint8_t& v) {
        if (switchSent && spoiled < 5) {  // the five bytes of the 0x91 answer
            v = 0x00;
            ++spoiled;
        }
    };
    Snapshot before = b.Take();
    const SessionResult first = b.RunSession(4);
    b.port.onWrite = nullptr;
    b.port.onRead = nullptr;
    ASSERT_EQ(spoiled, 5);
    ASSERT_EQ(b.panel.Stats().starterUpdates, 1u) << "the switch was carried out";
    const Verdict v1 = b.Judge(first, before, true);
    EXPECT_FALSE(v1.FalseSuccess()) << Describe(v1.problems);
    if (v1.completed) return;

    const panelsim::PanelMode mode = b.PowerCycle();
    EXPECT_STRNE(panelsim::ModeName(mode), "updater")
        << "the session ended with exit code " << first.exitCode
        << " and left the updater in the program area: the panel boots into it";
    before = b.Take();
    const SessionResult second = b.RunSession(5);
    const Verdict v2 = b.Judge(second, before, false);
    EXPECT_TRUE(v2.Good()) << "exit code " << second.exitCode << Describe(v2.problems);
}

// ------------------------------------------------------------ writes after the last check

// A page write request on the wire: FF FF L, then request bytes 1-3 (the
// opcode, the address's middle and high byte), then bytes n..4 last-first,
// 0xFF stuffed with 0x00. Body position 0 is the opcode, 1 and 2 the
// address, 3 + (255 - k) data byte k.
std::size_t WireIndex(const std::vector<std::uint8_t>& w, std::size_t bodyPos) {
    std::size_t at = 3;
    for (std::size_t pos = 0; pos < bodyPos; ++pos) at += w[at] == 0xFF ? 2 : 1;
    return at;
}
std::size_t DataPos(std::uint32_t k) { return 3 + (255 - k); }
bool IsPageWrite(const std::vector<std::uint8_t>& w) {
    return w.size() > 200 && w[0] == 0xFF && w[1] == 0xFF && w[3] == 0x15;
}
std::uint32_t PageAddress(const std::vector<std::uint8_t>& w) {
    return static_cast<std::uint32_t>(w[WireIndex(w, 2)]) << 16 | static_cast<std::uint32_t>(w[WireIndex(w, 1)]) << 8;
}
// Flips `bit` of a byte whose stuffing stays as it is (neither value 0xFF).
bool Flippable(std::uint8_t v, std::uint8_t bit) { return v != 0xFF && (v ^ bit) != 0xFF; }

TEST(SweepLineNoise, TheCodesPageRedirectedIntoTheMainAreaIsFoundAndTheMainFlashWrittenAgain) {
    // The codes restart's page goes to 0x6FF00: 255 bytes 0xFF and 0x00. One
    // bit of the address's high byte goes 1 -> 0 and the same bit of the
    // last data byte 0 -> 1: the frame's sum and exclusive-or stay, and the
    // page lands in the main program area after it was verified, clearing
    // bits of the program's byte at the end of that page.
    Bench b(*FindScenario("b4-codes"));
    b.noisyLine = true;  // the line's doing: the page it lands on was not erased
    const auto& image = b.file.contents.main;
    std::uint8_t bit = 0;
    for (std::uint8_t candidate : {0x02, 0x04})
        if (!bit && (image[(0x6FF00u & ~(static_cast<std::uint32_t>(candidate) << 16)) + 0xFF] & ~candidate) != 0)
            bit = candidate;
    ASSERT_NE(bit, 0) << "no landing that changes the program";
    const std::uint32_t landing = 0x6FF00u & ~(static_cast<std::uint32_t>(bit) << 16);
    bool redirected = false;
    b.port.onWrite = [&](std::vector<std::uint8_t>& w) {
        if (redirected || !IsPageWrite(w) || PageAddress(w) != 0x6FF00) return;
        w[WireIndex(w, 2)] ^= bit;
        w[WireIndex(w, DataPos(255))] ^= bit;
        redirected = true;
    };
    const std::uint32_t landingWrites = b.panel.PageWriteCount(landing);
    const Snapshot before = b.Take();
    const SessionResult r = b.RunSession(21);
    ASSERT_TRUE(redirected);
    EXPECT_GE(b.panel.PageWriteCount(landing), landingWrites + 2) << "the program's write, the stray one, its rewrite";
    const Verdict v = b.Judge(r, before, true);
    EXPECT_EQ(r.exitCode & 0xFF, 6);
    EXPECT_TRUE(v.Good()) << "exit code " << r.exitCode << Describe(v.problems);
    EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), "Sectors rewritten"), r.lines.end());
}

TEST(SweepLineNoise, ARewritePageRedirectedIntoTheStarterAreaIsFoundAndTheStarterRepaired) {
    // A block of sector 3 differs after the programming, so the sector is
    // written again; that write of page 0x3A500 has bit 2 of its address's
    // high byte set (0x03 -> 0x07) and bit 2 of a data byte cleared. The
    // Starter here does not guard its own area: the page lands at 0x7A500.
    // The main flash ends equal to the file; the Starter area does not, until
    // the end of the session compares it and repairs it.
    Bench b(*FindScenario("b4"));
    b.panel.MutableConfig().starterAreaWritable = true;
    b.noisyLine = true;
    const auto& image = b.file.contents.main;
    constexpr std::uint32_t kPage = 0x3A500;
    int data = -1;
    for (std::uint32_t k = 0; k < 256 && data < 0; ++k)
        if ((image[kPage + k] & 0x04) && Flippable(image[kPage + k], 0x04)) data = static_cast<int>(k);
    ASSERT_GE(data, 0) << "no data byte with bit 2 in page 0x3A500";
    ASSERT_NE(image[kPage + 0x10], 0x00);
    bool spoiled = false, redirected = false;
    b.port.onWrite = [&](std::vector<std::uint8_t>& w) {
        // The first block check after the page was written: a byte of it
        // goes bad, as if the write had been garbled.
        if (!spoiled && w.size() > 3 && w[0] == 0xFF && w[1] == 0xFF && w[3] == 0x64 &&
            b.panel.PageWriteCount(kPage) == 1) {
            b.panel.flash[kPage + 0x10] = 0x00;
            spoiled = true;
        }
        if (redirected || !spoiled || !IsPageWrite(w) || PageAddress(w) != kPage) return;
        w[WireIndex(w, 2)] ^= 0x04;
        w[WireIndex(w, DataPos(static_cast<std::uint32_t>(data)))] ^= 0x04;
        redirected = true;
    };
    const Snapshot before = b.Take();
    const SessionResult r = b.RunSession(22);
    ASSERT_TRUE(redirected);
    const Verdict v = b.Judge(r, before, true);
    const int low = r.exitCode & 0xFF;
    EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), "Starter area changed"), r.lines.end());
    if (low == 4) {
        EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), "Starter area not repaired !!!"), r.lines.end());
    } else {
        EXPECT_EQ(low, 6);
        EXPECT_TRUE(v.Good()) << "exit code " << r.exitCode << Describe(v.problems);
        EXPECT_EQ(b.panel.Stats().starterUpdates, 1u) << "the Starter repaired by a Starter update";
    }
    EXPECT_EQ(low, 6) << "a Starter that still answers is repaired";
}

// Two bytes of one page an even distance apart with bit 5 swapped (0x35 and
// 0x55 become 0x15 and 0x75): the frame's sum and exclusive-or stay, and so
// do S, X and Y of the block. Found in sector 3 of the B4's file.
struct UnseenPair {
    std::uint32_t page = 0;
    std::uint32_t first = 0, second = 0;
};
std::optional<UnseenPair> FindUnseenPair(const std::vector<std::uint8_t>& image) {
    constexpr std::uint8_t kBit = 0x20;
    for (std::uint32_t a = 0x34000; a < 0x40000; a += 256) {
        const std::uint32_t block = a & ~0x1FFu;
        std::vector<std::uint8_t> garbled(image.begin() + block, image.begin() + block + 512);
        const auto want = panelsim::ComputeBlockCheck(garbled.data(), garbled.size());
        for (std::uint32_t i = 0; i < 256; ++i)
            for (std::uint32_t j = i + 2; j < 256; j += 2) {
                const std::uint8_t x = image[a + i], y = image[a + j];
                if (!(x & kBit) || (y & kBit) || !Flippable(x, kBit) || !Flippable(y, kBit)) continue;
                garbled[a - block + i] ^= kBit;
                garbled[a - block + j] ^= kBit;
                const bool same = panelsim::ComputeBlockCheck(garbled.data(), garbled.size()) == want;
                garbled[a - block + i] ^= kBit;
                garbled[a - block + j] ^= kBit;
                if (same) return UnseenPair{a, i, j};
            }
    }
    return std::nullopt;
}

// One B4 update, clean but for the pair in the first write of its page.
SessionResult RunWithUnseenPair(Bench& b, const UnseenPair& pair) {
    bool garbled = false;
    b.port.onWrite = [&](std::vector<std::uint8_t>& w) {
        if (garbled || !IsPageWrite(w) || PageAddress(w) != pair.page) return;
        w[WireIndex(w, DataPos(pair.first))] ^= 0x20;
        w[WireIndex(w, DataPos(pair.second))] ^= 0x20;
        garbled = true;
    };
    const SessionResult r = b.RunSession(23);
    b.port.onWrite = nullptr;
    EXPECT_TRUE(garbled);
    return r;
}

TEST(SweepLineNoise, WithTheReadBackAskedAPairThatKeepsEveryCheckValueIsFoundAndWrittenAgain) {
    Bench b(*FindScenario("b4"));
    const auto pair = FindUnseenPair(b.file.contents.main);
    ASSERT_TRUE(pair) << "no such pair in the image";
    b.readBack = true;  // VELMOR_READBACK=1
    const std::uint64_t erasesBefore = b.panel.Stats().erases;
    const Snapshot before = b.Take();
    const SessionResult r = RunWithUnseenPair(b, *pair);
    const Verdict v = b.Judge(r, before, true);
    EXPECT_EQ(r.exitCode & 0xFF, 6);
    EXPECT_TRUE(v.Good()) << "exit code " << r.exitCode << Describe(v.problems);
    EXPECT_EQ(b.panel.Stats().erases - erasesBefore, 7u) << "the six sectors, and the garbled page's once more";
    EXPECT_EQ(r.readBackWhy, "asked");
    EXPECT_GT(r.readBackPages, 2u * 0x600u) << "every page of two whole passes, and the sector again";
}

TEST(SweepLineNoise, TheLimitOfTheCheckValuesWithoutTheReadBackAPairThatKeepsThemAllGoesUnseen) {
    // This row documents the limit that the read-back is there for: on an
    // otherwise clean line no page is read back, the pair passes every check
    // value, and the session reports a success its panel does not bear out.
    Bench b(*FindScenario("b4"));
    const auto pair = FindUnseenPair(b.file.contents.main);
    ASSERT_TRUE(pair) << "no such pair in the image";
    const Snapshot before = b.Take();
    const SessionResult r = RunWithUnseenPair(b, *pair);
    const Verdict v = b.Judge(r, before, true);
    EXPECT_EQ(r.exitCode & 0xFF, 6);
    EXPECT_TRUE(v.FalseSuccess());
    ASSERT_FALSE(v.problems.empty());
    EXPECT_EQ(v.problems[0].rfind("main flash differs", 0), 0u) << v.problems[0];
    EXPECT_EQ(r.readBackPages, 0u);
    EXPECT_EQ(r.readBackWhy, "");
}

// ------------------------------------------------------------ power cuts

struct CutTally {
    std::string wrong;  // false successes and panels no session reaches
    std::map<CutEnd, int> ends;

    void Add(const CutOutcome& o) {
        ++ends[o.end];
        std::ostringstream line;
        line << "\n" << ReplayCommand(o.c) << " [" << o.stage << ", " << o.cut.where << "]: " << CutEndName(o.end);
        for (const auto& f : o.falseSuccesses) wrong += line.str() + "\n    " + f;
        // A panel that boots into the updater is reached by the connection,
        // which offers the switch request: one that needs the Starter forced
        // is a fault now.
        if (o.end == CutEnd::Unrecoverable || o.end == CutEnd::NoCut || o.end == CutEnd::UpdaterWaits ||
            o.end == CutEnd::StarterBroken)
            wrong += line.str() + " " + o.detail;
    }
};

TEST(SweepPowerCuts, EveryRequestOfAStarterUpdate) {
    // Every request from the first erase of the Starter update to the first
    // request the new Starter answers, the share of the work taken in turn;
    // the switch request with every share of the copy it starts.
    CutTally t;
    for (const char* name : {"b3-starter", "b4-starter"}) {
        const Reference& ref = ReferenceFor(*FindScenario(name));
        const auto range = StarterUpdateRange(ref);
        ASSERT_TRUE(range) << name;
        for (long r = range->first; r <= range->second; ++r) {
            const std::uint8_t op = ref.opcodes[static_cast<std::size_t>(r - 1)];
            const auto percents = CutPercents(op);
            if (op == 0xA5) {
                for (int p : percents) t.Add(RunCutCase({name, r, p}));
            } else {
                t.Add(RunCutCase({name, r, percents[static_cast<std::size_t>(r) % percents.size()]}));
            }
        }
    }
    EXPECT_TRUE(t.wrong.empty()) << t.wrong;
    EXPECT_GT(t.ends[CutEnd::Recovered], 0);
    // Cuts that leave a panel no session reaches are findings, shown here.
}

TEST(SweepPowerCuts, EveryRequestOfACodesRestartAndOfTheStarterAreaCheck) {
    // The codes restart of a B4 update: sector 6 erased, its last page
    // written and checked, the settings writes, the main flash verified once
    // more (every 16th of its block checks here, all of them in the long
    // form), and the Starter area's 128 block checks before the restart.
    CutTally t;
    const char* name = "b4-codes";
    const Reference& ref = ReferenceFor(*FindScenario(name));
    const auto codes = CodesRestartRange(ref);
    const auto area = StarterAreaCheckRange(ref);
    ASSERT_TRUE(codes);
    ASSERT_TRUE(area);
    EXPECT_LE(area->second, codes->second) << "the area is checked after the codes restart";
    std::map<std::uint8_t, int> cuts;
    int verifyChecks = 0;
    bool pageCheckSeen = false;
    for (long r = codes->first; r <= codes->second; ++r) {
        const std::uint8_t op = ref.opcodes[static_cast<std::size_t>(r - 1)];
        const bool inArea = r >= area->first && r <= area->second;
        if (op == 0x64 && !inArea) {
            // The codes page's check comes first, then the main flash's.
            const bool pageCheck = !pageCheckSeen;
            pageCheckSeen = true;
            if (!pageCheck && verifyChecks++ % 16 != 0) continue;
        }
        const auto percents = CutPercents(op);
        t.Add(RunCutCase({name, r, percents[static_cast<std::size_t>(r) % percents.size()]}));
        ++cuts[op];
    }
    EXPECT_TRUE(t.wrong.empty()) << t.wrong;
    EXPECT_GT(t.ends[CutEnd::Recovered], 0);
    EXPECT_EQ(verifyChecks, 768) << "the main flash verified once more";
    EXPECT_GE(cuts[0x64], 128 + 1 + 768 / 16);
    EXPECT_GE(cuts[0x16], 1) << "sector 6 erased";
    EXPECT_GE(cuts[0x15], 1) << "the codes page written";
}

TEST(SweepPowerCuts, EveryNinetySeventhRequestOfAFullUpdate) {
    // Conversions, erase, programming, verification and the ST update of an
    // A4-GSM S taken from 1.08 to 1.21, and the B4's kind C ST; the few
    // requests of the erase each.
    CutTally t;
    std::map<std::string, int> stages;
    for (const char* name : {"a4s-conv", "b4"}) {
        const Reference& ref = ReferenceFor(*FindScenario(name));
        std::size_t k = 0;
        for (long r = 1; r <= static_cast<long>(ref.opcodes.size()); ++r) {
            const std::size_t i = static_cast<std::size_t>(r - 1);
            if (r % 97 != 1 && ref.stages[i] != "FLASH erasing") continue;
            const auto percents = CutPercents(ref.opcodes[i]);
            const CutOutcome o = RunCutCase({name, r, percents[k++ % percents.size()]});
            ++stages[o.stage];
            t.Add(o);
        }
    }
    EXPECT_TRUE(t.wrong.empty()) << t.wrong;
    for (const char* stage : {"Settings format conversion", "FLASH erasing", "FLASH programming", "Verification",
                              "ST programming", "ST verification"})
        EXPECT_GT(stages[stage], 0) << "no cut on \"" << stage << "\"";
}

}  // namespace
}  // namespace velmor::sweep
