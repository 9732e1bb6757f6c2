// The ST microcontroller stage against the in-process panel: the version
// lines, the FSK values, the decision and the comparison, and the update by
// kind with its failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "StageRig.h"
#include "cax/CaxFile.h"
#include "firmware/StImage.h"
#include "protocol/Patterns.h"
#include "base/Texts.h"
#include "session/StProgram.h"
#include "session/Stages.h"

namespace velmor {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr Bytes::value_type kOptionsB[] = {0x03, 0xFC, 0x00, 0xFF, 0x0D, 0xF2, 0x01,
                                           0xFE, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF};
constexpr Bytes::value_type kOptionsC[] = {0x14, 0x09, 0x0F, 0x09, 0x00, 0x00};

struct KindInfo {
    const char* name;
    std::uint8_t panelType;
    int model;  // of the firmware file
    StKind kind;
    std::uint32_t length;  // programmed and compared
};
const KindInfo kA{"kind A", 4, 4, StKind::A, 0xE000};
const KindInfo kB{"kind B", 5, 0x84, StKind::B, 0x1F600};
const KindInfo kC{"kind C", 7, 0x43, StKind::C, 0x7600};

// A panel with an ST of the kind, identified as the session identifies it,
// and the ST image of a firmware file for it in the context. The panel's ST
// carries its own older program (1.00 2020-01-15) unless the test loads the
// file's.
struct StRig : StageRig {
    explicit StRig(const KindInfo& k, std::function<void(panelsim::StConfig&)> st = {})
        : StageRig(Config(k, st)), info(k) {}
    static panelsim::PanelConfig Config(const KindInfo& k, const std::function<void(panelsim::StConfig&)>& st) {
        panelsim::PanelConfig cfg = SessionRig::DefaultPanel();
        cfg.type = k.panelType;
        if (st) st(cfg.st);
        return cfg;
    }
    // Identifies the panel, then puts the file's ST image into the context;
    // Program mode unless told otherwise.
    bool Start(bool unattended, const std::string& stVersion = "1.05") {
        if (!Identify(unattended)) return false;
        cax::SynthParams p;
        p.model = info.model;
        p.stVersion = stVersion;
        file = cax::Synthesize(p).st;
        std::fill(ctx.input.stImage.begin(), ctx.input.stImage.end(), 0xFF);
        std::copy(file.begin(), file.end(), ctx.input.stImage.begin());
        SetStKind(ctx.input.file, info.kind);
        ctx.programMode = true;
        return true;
    }
    // The panel's ST gets the file's program (its FSK values included).
    void PanelCarriesFileProgram() { panel.st.LoadImage(file); }

    // Data bytes of the ST commands sent since the identification.
    std::vector<Bytes> StCommands() const {
        std::vector<Bytes> out;
        for (const auto& q : Requests())
            if (q.size() > 4 && q[0] == 0x90) out.emplace_back(q.begin() + 4, q.end());
        return out;
    }
    std::vector<std::uint8_t> StOpcodes() const {
        std::vector<std::uint8_t> out;
        for (const Bytes& c : StCommands()) out.push_back(c[0]);
        return out;
    }
    int Count(std::uint8_t op) const {
        const auto ops = StOpcodes();
        return static_cast<int>(std::count(ops.begin(), ops.end(), op));
    }
    // True when the ST's program area holds the context's image.
    bool StHoldsImage() const {
        const auto& l = panel.st.Layout();
        return std::equal(ctx.input.stImage.begin(), ctx.input.stImage.begin() + info.length, panel.st.flash.begin() + l.start);
    }
    std::vector<test::WindowCall> Statuses() const { return window.Ops("AMstatus"); }

    // Stop is pressed at the first pump where `when` holds.
    void StopWhen(std::function<bool()> when) {
        window.onPump = [this, when] {
            if (ctx.asked.stop || !when()) return;
            ctx.asked.stop = true;
            sentAtStop = StCommands().size();
        };
    }
    // After the stop only the command under way went out again (the exchange
    // sends its remaining attempts back to back); no other command followed.
    void ExpectNothingNewAfterStop() const {
        ASSERT_GT(sentAtStop, 0u) << "Stop was pressed";
        const auto cmds = StCommands();
        EXPECT_LE(cmds.size() - sentAtStop, 3u);
        for (std::size_t i = sentAtStop; i < cmds.size(); ++i) EXPECT_EQ(cmds[i], cmds[sentAtStop - 1]) << i;
    }

    KindInfo info;
    std::size_t sentAtStop = 0;
    Bytes file;
};

// Index of the first byte of the kind's file image that is not blank.
std::uint32_t FirstNonBlank(const KindInfo& k) {
    cax::SynthParams p;
    p.model = k.model;
    const Bytes st = cax::Synthesize(p).st;
    const std::uint8_t blank = LayoutOf(k.kind)->blank;
    return static_cast<std::uint32_t>(std::find_if(st.begin(), st.end(), [&](std::uint8_t b) { return b != blank; }) -
                                      st.begin());
}

// Opcodes that change the ST.
bool WritesSt(const std::vector<std::uint8_t>& ops) {
    return std::any_of(ops.begin(), ops.end(), [](std::uint8_t op) {
        return op == 0x17 || op == 0x1A || op == 0x1B || op == 0x1C || op == 0x1F || op == 0x12 || op == 0x14;
    });
}

// ------------------------------------------------------------- pure parts

// The stage ended on the line `title` with one `status` on it (its width
// and attribute), or with no status at all when `status` is null.
void ExpectEnding(const std::vector<test::WindowCall>& calls, const std::string& title, const char* status,
                  int width, int attribute) {
    auto lastAdd = std::find_if(calls.rbegin(), calls.rend(), [](const auto& c) { return c.op == "AMadd"; });
    ASSERT_NE(lastAdd, calls.rend());
    EXPECT_EQ(lastAdd->text, title);
    std::vector<test::WindowCall> after;
    for (auto it = lastAdd.base(); it != calls.end(); ++it)
        if (it->op == "AMstatus") after.push_back(*it);
    if (!status) {
        EXPECT_TRUE(after.empty()) << after.front().text;
        return;
    }
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].text, status);
    EXPECT_EQ(after[0].a, width);
    EXPECT_EQ(after[0].b, attribute);
}

TEST(StVersionText, FromRepliesAndRecordsAndTheWellFormedRule) {
    struct Row {
        Bytes reply;  // r1..r8
        const char* text;
        bool wellFormed;
    };
    const std::vector<Row> rows = {
        {{0x28, 0x01, 0x05, 0x20, 0x21, 0x03, 0x04, 0x00}, "1.05 2021-03-04", true},
        {{0x28, 0xF9, 0x99, 0x19, 0x99, 0x12, 0x31, 0xEE}, "9.99 1999-12-31", true},  // r2's high nibble unused
        {{0x28, 0x01, 0x00, 0x20, 0x20, 0x0A, 0x15, 0x00}, "1.00 2020-0:-15", false},
        {{0x28, 0x0F, 0x00, 0x20, 0x20, 0x01, 0x15, 0x00}, "?.00 2020-01-15", false},
        {{0x28, 0x01, 0x00, 0xFF, 0x21, 0x03, 0x04, 0x00}, "1.00 ??21-03-04", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(StVersionFromReply(row.reply), row.text);
        EXPECT_EQ(StVersionWellFormed(row.text), row.wellFormed);
    }
    const std::uint8_t record[7] = {1, 0, 5, 0x20, 0x21, 0x03, 0x04};
    EXPECT_EQ(StVersionFromRecord(record), "1.05 2021-03-04");
    EXPECT_FALSE(StVersionWellFormed("1.05 2021-03-04 "));
    EXPECT_FALSE(StVersionWellFormed("1,05 2021-03-04"));
}

// ------------------------------------------------------------ when it runs

TEST(StStage, NoStLinesBelowTypeFourAndNothingSentWithoutAnImage) {
    struct Row {
        const char* name;
        std::uint8_t panelType;
        StageOutcome outcome;
        std::vector<std::string> lines;
    };
    const std::vector<Row> rows = {
        {"type 3", 3, StageOutcome::Continue, {}},
        {"type 0", 0, StageOutcome::Continue, {}},
        {"type 7 and a file without an ST image", 7, StageOutcome::FileUnusable, {"ST program in file", "ERROR"}},
        {"type 4 and a file without an ST image", 4, StageOutcome::FileUnusable, {"ST program in file", "ERROR"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto cfg = SessionRig::DefaultPanel();
        cfg.type = row.panelType;
        StageRig r(cfg);
        ASSERT_TRUE(r.Identify(true));
        ASSERT_EQ(r.ctx.panel.panelType, row.panelType);
        r.ctx.programMode = true;
        SetStKind(r.ctx.input.file, StKind::None);
        EXPECT_EQ(StStage(r.ctx), row.outcome);
        EXPECT_EQ(r.Lines(), row.lines);
        EXPECT_TRUE(r.Requests().empty()) << "nothing was sent to the panel";
        if (!row.lines.empty()) {
            EXPECT_EQ(r.window.Ops("AMstatus").back().b, attr::kError);
        }
        EXPECT_FALSE(r.ctx.decisions.panelWritten);
    }
}

// -------------------------------------------------------------- FSK values

TEST(StStage, FskValuesGoIntoTheImageAndTheUpdateKeepsThem) {
    struct Row {
        const char* name;
        const KindInfo* kind;
        int panelPlus, panelMinus;  // in the panel's ST
        bool option;                // FSK option flag with the values below
        std::uint8_t optPlus, optMinus;
        std::uint8_t plus, minus;   // expected in the image and the ST
        Bytes fskRead;              // the 0x19 command; empty: none sent
    };
    const std::vector<Row> rows = {
        {"kind A keeps 12/34", &kA, 12, 34, false, 0, 0, 12, 34, {0x19, 0x80, 0xEF}},
        {"kind B 64/10 becomes 1/40", &kB, 64, 10, false, 0, 0, 1, 40, {0x19, 0x02, 0x7F, 0xA0}},
        {"kind A 0/200 becomes 1/40", &kA, 0, 200, false, 0, 0, 1, 40, {0x19, 0x80, 0xEF}},
        {"kind B 63/63 kept", &kB, 63, 63, false, 0, 0, 63, 63, {0x19, 0x02, 0x7F, 0xA0}},
        {"kind B with the FSK option: no read", &kB, 64, 10, true, 5, 6, 5, 6, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StRig r(*row.kind, [&](panelsim::StConfig& st) {
            st.fskPlus = static_cast<std::uint8_t>(row.panelPlus);
            st.fskMinus = static_cast<std::uint8_t>(row.panelMinus);
        });
        ASSERT_TRUE(r.Start(true));
        r.ctx.serviceModeTested = true;
        r.ctx.serviceMode = true;
        r.ctx.input.options.fskOption = row.option;
        r.ctx.input.requests.fskPlus = row.optPlus;
        r.ctx.input.requests.fskMinus = row.optMinus;

        EXPECT_EQ(StStage(r.ctx), StageOutcome::Continue);
        const StKindLayout& l = *LayoutOf(row.kind->kind);
        EXPECT_EQ(r.ctx.input.stImage[l.fskPlus], row.plus);
        EXPECT_EQ(r.ctx.input.stImage[l.fskPlus + 1], row.minus);
        EXPECT_EQ(r.ctx.input.requests.fskPlus, row.plus);
        EXPECT_EQ(r.ctx.input.requests.fskMinus, row.minus);
        EXPECT_TRUE(StImageCheck(r.ctx.input.stImage.data(), r.ctx.input.stImage.size(), row.kind->kind))
            << "the image carries the check word of its new bytes";
        EXPECT_TRUE(r.HasLine("+FSK = 0x" + HexText(row.plus, 2)));
        EXPECT_TRUE(r.HasLine("-FSK = 0x" + HexText(row.minus, 2)));

        const auto cmds = r.StCommands();
        std::vector<Bytes> reads;
        std::copy_if(cmds.begin(), cmds.end(), std::back_inserter(reads), [](const Bytes& c) { return c[0] == 0x19; });
        if (row.fskRead.empty())
            EXPECT_TRUE(reads.empty());
        else
            EXPECT_EQ(reads, std::vector<Bytes>{row.fskRead});

        // The update installed the image with these values.
        EXPECT_TRUE(r.StHoldsImage());
        EXPECT_EQ(r.panel.st.Fsk(), (std::array<std::uint8_t, 2>{row.plus, row.minus}));
    }
}

// ---------------------------------------------------- decision and comparison

TEST(StStage, EqualProgramsAreComparedAndLeftAlone) {
    for (const KindInfo* k : {&kA, &kB, &kC}) {
        for (const bool changedBefore : {false, true}) {
            SCOPED_TRACE(std::string(k->name) + (changedBefore ? ", main flash written" : ""));
            StRig r(*k);
            ASSERT_TRUE(r.Start(false));
            r.PanelCarriesFileProgram();
            r.ctx.decisions.programsEqual = true;  // would make an update ask first
            r.ctx.decisions.panelWritten = changedBefore;
            const Bytes stBefore = r.panel.st.flash;

            EXPECT_EQ(StStage(r.ctx), StageOutcome::Continue);
            std::vector<std::string> want = {"ST starter version", "1.03 2019-05-10", "ST program", "1.05 2021-03-04",
                                             "ST program in file", "1.05 2021-03-04"};
            want.insert(want.end(), {"Programs comparison", "   ok"});
            EXPECT_EQ(r.Lines(), want);
            EXPECT_TRUE(r.window.boxes.empty()) << "no question";
            EXPECT_EQ(r.Count(0x15), static_cast<int>(k->length / 128)) << "every block compared";
            EXPECT_FALSE(WritesSt(r.StOpcodes()));
            EXPECT_EQ(r.panel.st.flash, stBefore);
            EXPECT_EQ(r.ctx.decisions.panelWritten, changedBefore);
        }
    }
}

TEST(StStage, VersionTextsAndChecksumsDecide) {
    struct Row {
        const char* name;
        const char* panelVersion;  // of the panel's own program; nullptr: the file's program
        int differingBlock;        // a block of the panel's ST changed; -1: none
        bool program;              // Program mode (else Test)
        bool fskSkip;
        StageOutcome outcome;
        bool compared;             // "Programs comparison" shown
        bool updated;
    };
    const std::vector<Row> rows = {
        {"malformed panel text", "1.05 2021-0:-04", -1, true, false, StageOutcome::Continue, false, true},
        {"malformed panel text, bigger than the file's", "?.00 2021-03-04", -1, true, false, StageOutcome::Continue,
         false, true},
        {"older file text is still installed", "1.06 2021-03-04", -1, true, false, StageOutcome::Continue, false,
         true},
        {"newer file text", "1.04 2021-03-04", -1, true, false, StageOutcome::Continue, false, true},
        {"same texts, the last block differs", nullptr, 235, true, false, StageOutcome::Continue, true, true},
        {"Test mode: older file text ends the session", "1.06 2021-03-04", -1, false, false, StageOutcome::Unchanged,
         false, false},
        {"Test mode: a block differs", nullptr, 3, false, false, StageOutcome::Unchanged, true, false},
        {"Test mode: equal", nullptr, -1, false, false, StageOutcome::Continue, true, false},
        {"FSK-skip option: three lines only", "1.04 2021-03-04", -1, true, true, StageOutcome::Continue, false,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StRig r(kC, [&](panelsim::StConfig& st) {
            if (row.panelVersion) {
                ASSERT_TRUE(panelsim::ParseStVersion(row.panelVersion, st.programVersion));
            }
        });
        ASSERT_TRUE(r.Start(true));
        if (!row.panelVersion) r.PanelCarriesFileProgram();
        if (row.differingBlock >= 0) {
            std::uint8_t& b = r.panel.st.flash[0x8A00 + static_cast<std::uint32_t>(row.differingBlock) * 128 + 7];
            b = static_cast<std::uint8_t>(b ^ 0x10);
        }
        r.ctx.programMode = row.program;
        r.ctx.input.options.fskSkip = row.fskSkip;

        EXPECT_EQ(StStage(r.ctx), row.outcome);
        const auto lines = r.Lines();
        ASSERT_GE(lines.size(), 6u);
        EXPECT_EQ(lines[3], row.panelVersion ? row.panelVersion : "1.05 2021-03-04");
        EXPECT_EQ(r.HasLine("Programs comparison"), row.compared);
        if (row.compared) {
            const auto at = std::find(lines.begin(), lines.end(), "Programs comparison");
            EXPECT_EQ(*(at + 1), row.differingBlock >= 0 ? "newer" : "   ok");
            if (row.differingBlock >= 0) {
                const auto ops = r.StOpcodes();
                const auto update = std::find(ops.begin(), ops.end(), 0x17);
                EXPECT_EQ(std::count(ops.begin(), update, 0x15), row.differingBlock + 1)
                    << "the comparison stops at the first difference";
            }
        }
        if (row.fskSkip) {
            EXPECT_EQ(lines.size(), 6u);
        }
        EXPECT_EQ(r.StHoldsImage(), row.updated || (!row.panelVersion && row.differingBlock < 0));
        EXPECT_EQ(WritesSt(r.StOpcodes()), row.updated);
        EXPECT_EQ(r.ctx.decisions.panelWritten, row.updated);
    }
}

TEST(StStage, UpdateQuestionOnlyAfterAnEqualMainProgramWithNothingForcing) {
    struct Row {
        const char* name;
        bool unattended, programsEqual, forced;
        int answer;  // -1: no question expected; 0 No; 1 Yes
        bool updated;
    };
    const std::vector<Row> rows = {
        {"main program equal: asked, Yes", false, true, false, 1, true},
        {"main program equal: asked, No", false, true, false, 0, false},
        {"main program just written", false, false, false, -1, true},
        {"forced programming", false, true, true, -1, true},
        {"unattended", true, true, false, -1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StRig r(kC);
        ASSERT_TRUE(r.Start(row.unattended));
        r.ctx.decisions.programsEqual = row.programsEqual;
        r.ctx.decisions.forcedProgramming = row.forced;
        if (row.answer >= 0) r.window.boxAnswers.push_back(row.answer == 1);

        EXPECT_EQ(StStage(r.ctx), StageOutcome::Continue);
        if (row.answer >= 0)
            EXPECT_EQ(r.window.boxes, std::vector<std::string>{"Update ST program ?"});
        else
            EXPECT_TRUE(r.window.boxes.empty());
        EXPECT_EQ(r.StHoldsImage(), row.updated);
        EXPECT_EQ(r.ctx.decisions.panelWritten, row.updated);
        EXPECT_EQ(r.HasLine("ST erasing"), row.updated);
    }
}

TEST(StStage, EscAndEnterEndTheComparisonInServiceMode) {
    struct Row {
        const char* name;
        bool esc, enter;
        int differingBlock;  // -1: none
        StageOutcome outcome;
        const char* status;
    };
    const std::vector<Row> rows = {
        {"Enter: different", false, true, -1, StageOutcome::Unchanged, "newer"},
        {"Esc: equal despite a later difference", true, false, 40, StageOutcome::Continue, "   ok"},
        {"Esc and Enter: Esc wins", true, true, 40, StageOutcome::Continue, "   ok"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StRig r(kC);
        ASSERT_TRUE(r.Start(true));
        r.PanelCarriesFileProgram();
        if (row.differingBlock >= 0)
            r.panel.st.flash[0x8A00 + static_cast<std::uint32_t>(row.differingBlock) * 128] ^= 0x01;
        r.ctx.programMode = false;
        // The keys, as the window's key handler sets their flags, while the
        // third block is compared (after the two version commands).
        const std::uint64_t pressAt = r.panel.st.commands + 2 + 3;
        r.window.onPump = [&] {
            if (r.panel.st.commands < pressAt) return;
            if (row.esc) r.ctx.asked.skipStarterCheck = true;
            if (row.enter) r.ctx.asked.forceStarterUpdate = true;
        };
        EXPECT_EQ(StStage(r.ctx), row.outcome);
        const auto lines = r.Lines();
        ASSERT_EQ(lines.size(), 8u);
        EXPECT_EQ(lines[6], "Programs comparison");
        EXPECT_EQ(lines[7], row.status);
        EXPECT_EQ(r.Count(0x15), 3) << "the comparison ended at the block the key came in";
    }
}

// ------------------------------------------------------------------ update

TEST(StStage, UpdateByKindSendsTheNonBlankBlocksAndVerifies) {
    for (const KindInfo* k : {&kA, &kB, &kC}) {
        SCOPED_TRACE(k->name);
        StRig r(*k);
        ASSERT_TRUE(r.Start(true));
        const std::uint32_t start = LayoutOf(k->kind)->stStart;
        const std::uint8_t blank = LayoutOf(k->kind)->blank;

        EXPECT_EQ(StStage(r.ctx), StageOutcome::Continue);
        EXPECT_TRUE(r.StHoldsImage());
        EXPECT_TRUE(r.ctx.decisions.panelWritten);

        std::vector<std::string> want = {"ST starter version", "1.03 2019-05-10", "ST program", "1.00 2020-01-15",
                                         "ST program in file", "1.05 2021-03-04"};
        if (k->kind == StKind::A) {
            want.insert(want.end(), {"ST erasing", "   ok"});
        } else {
            // A fresh ST: protection set and options written, then read back right.
            want.insert(want.end(), {"ST options", "protected", "", "written", "", "   ok", "ST erasing", "   ok"});
        }
        want.insert(want.end(),
                    {"ST blank checking", "   ok", "ST programming", "   ok", "ST verification", "   ok"});
        EXPECT_EQ(r.Lines(), want);
        const auto statuses = r.Statuses();
        ASSERT_GE(statuses.size(), 2u);
        EXPECT_EQ(statuses[statuses.size() - 2].a, 4);  // programming
        EXPECT_EQ(statuses.back().a, 4);                // verification

        // The commands in their order: unlock with the shared value, then by
        // kind, erase with its 60 s and progress, blank check with 3 s.
        const auto cmds = r.StCommands();
        Bytes unlock{0x17};
        unlock.insert(unlock.end(), patterns::kStUnlock.begin(), patterns::kStUnlock.end());
        std::vector<Bytes> head;
        for (const Bytes& c : cmds)
            if (c[0] != 0x16 && c[0] != 0x18 && c[0] != 0x19 && c[0] != 0x14 && c[0] != 0x15) head.push_back(c);
        std::vector<Bytes> wantHead = {unlock};
        if (k->kind == StKind::A) {
            wantHead.push_back({0x1A, 0xFF});
        } else {
            const Bytes set = k->kind == StKind::B ? Bytes(std::begin(kOptionsB), std::end(kOptionsB))
                                                   : Bytes(std::begin(kOptionsC), std::end(kOptionsC));
            Bytes write{static_cast<std::uint8_t>(k->kind == StKind::B ? 0x1B : 0x1F)};
            write.insert(write.end(), set.begin(), set.end());
            wantHead.insert(wantHead.end(), {{0x1D}, {0x1C, 0xAA}, write, {0x1D}});
        }
        wantHead.insert(wantHead.end(), {{0x12, 0xAA}, {0x13}});
        if (k->kind == StKind::A) wantHead.push_back({0x1A, 0x00});
        EXPECT_EQ(head, wantHead);
        for (const auto& q : r.Requests())
            if (q.size() > 4 && q[0] == 0x90 && q[4] == 0x12) {
                EXPECT_EQ(q[1], 60) << "erase waits 60 s";
            }

        // Blocks: every non-blank block once, blank ones never; the block
        // holding the FSK values first (kinds A and B), then the others in
        // order.
        std::vector<std::uint32_t> sent, nonBlank;
        std::size_t blankBlocks = 0;
        for (const Bytes& c : cmds)
            if (c[0] == 0x14) {
                ASSERT_EQ(c.size(), 1 + StAddressBytes(k->kind) + 128);
                sent.push_back(k->kind == StKind::A ? static_cast<std::uint32_t>(c[1] | c[2] << 8)
                                                    : static_cast<std::uint32_t>(c[1] << 16 | c[2] << 8 | c[3]));
            }
        for (std::uint32_t o = 0; o < k->length; o += 128) {
            const auto b = r.ctx.input.stImage.begin() + o;
            if (std::all_of(b, b + 128, [&](std::uint8_t v) { return v == blank; }))
                ++blankBlocks;
            else
                nonBlank.push_back(start + o);
        }
        EXPECT_GT(blankBlocks, 0u) << "the image has blank blocks to skip";
        const StKindLayout& l = *LayoutOf(k->kind);
        if (l.hasFsk) {
            const std::uint32_t fskBlock = start + l.fskPlus / 128 * 128;
            ASSERT_NE(std::find(nonBlank.begin(), nonBlank.end(), fskBlock), nonBlank.end());
            nonBlank.erase(std::find(nonBlank.begin(), nonBlank.end(), fskBlock));
            nonBlank.insert(nonBlank.begin(), fskBlock);
        }
        EXPECT_EQ(sent, nonBlank);
        // Progress still runs from the first block sent to the last.
        const auto p = r.window.Percentages("ST programming");
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(p.front(), 0);
        EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
        EXPECT_EQ(r.Count(0x15), static_cast<int>(k->length / 128)) << "every block verified";
        EXPECT_EQ(r.panel.st.protection, k->kind == StKind::A ? 0x00 : 0xAA);
    }
}

// A power cut during the programming: the block holding the FSK values went
// first, so the next session reads them from the ST and the update that
// follows keeps them. A cut between the erase and that block leaves the ST
// erased there; its values are gone, and the read takes the replacement
// values rather than the erased bytes (0x00 on kind B, which would pass for
// two valid values).
TEST(StStage, AnUpdateCutShortKeepsTheFskValuesOnceTheirBlockIsWritten) {
    struct Row {
        const char* name;
        const KindInfo* kind;
        int blocksBeforeCut;  // programming commands carried out; 0: cut right after the blank check
        std::uint8_t plus, minus;  // what the next session writes into the image
    };
    const std::vector<Row> rows = {
        {"kind A, cut after 5 blocks", &kA, 5, 12, 34},
        {"kind B, cut after 1 block", &kB, 1, 12, 34},
        {"kind A, cut before the first block", &kA, 0, 1, 40},
        {"kind B, cut before the first block", &kB, 0, 1, 40},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StRig r(*row.kind);
        ASSERT_TRUE(r.Start(true));
        // The ST stops answering once so many blocks were programmed: the
        // panel lost its power there.
        r.StopWhen([&] {
            const auto ops = r.StOpcodes();
            const bool blankChecked = std::find(ops.begin(), ops.end(), 0x13) != ops.end();
            return blankChecked && r.Count(0x14) >= row.blocksBeforeCut;
        });
        EXPECT_EQ(StStage(r.ctx), StageOutcome::NoConnection);
        EXPECT_FALSE(r.StHoldsImage());
        const auto& l = r.panel.st.Layout();

        // The next session against the same ST, with the file loaded afresh.
        StRig next(*row.kind);
        next.panel.st.flash = r.panel.st.flash;
        next.panel.st.protection = r.panel.st.protection;
        next.panel.st.options = r.panel.st.options;
        ASSERT_TRUE(next.Start(true));
        EXPECT_EQ(StStage(next.ctx), StageOutcome::Continue);
        EXPECT_EQ(next.ctx.input.requests.fskPlus, row.plus);
        EXPECT_EQ(next.ctx.input.requests.fskMinus, row.minus);
        EXPECT_TRUE(next.StHoldsImage());
        EXPECT_EQ(next.panel.st.flash[l.fsk], row.plus);
        EXPECT_EQ(next.panel.st.flash[l.fsk + 1], row.minus);
    }
}

TEST(StStage, KindBOptionsAlreadyRightNeedOneRead) {
    StRig r(kB);
    r.panel.st.protection = 0xAA;
    std::copy(std::begin(kOptionsB), std::end(kOptionsB), r.panel.st.options.begin());
    ASSERT_TRUE(r.Start(true));
    EXPECT_EQ(StStage(r.ctx), StageOutcome::Continue);
    EXPECT_EQ(r.Count(0x1D), 1);
    EXPECT_EQ(r.Count(0x1C) + r.Count(0x1B), 0);
    EXPECT_FALSE(r.HasLine("protected"));
    EXPECT_FALSE(r.HasLine("written"));
    const auto lines = r.Lines();
    const auto at = std::find(lines.begin(), lines.end(), "ST options");
    ASSERT_NE(at, lines.end());
    EXPECT_EQ(*(at + 1), "   ok");
    EXPECT_EQ(*(at + 2), "ST erasing");
    EXPECT_TRUE(r.StHoldsImage());
}

TEST(StStage, OptionsThatNeverReadBackRight) {
    struct Row {
        const char* name;
        bool unattended;
        int stopAfterReads;  // Stop once this many option reads went out; 0: never
        StageOutcome outcome;
        int reads;               // option reads; -1: up to the stop
        const char* lastStatus;  // nullptr: none after the last "written"
    };
    const std::vector<Row> rows = {
        {"a technician stops the loop", false, 50, StageOutcome::NoConnection, -1, nullptr},
        {"an unattended run gives up", true, 0, StageOutcome::UpdateFailed, 32, "ERROR"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StRig r(kB, [](panelsim::StConfig& st) { st.optionsStuck = true; });
        ASSERT_TRUE(r.Start(row.unattended));
        if (row.stopAfterReads > 0) r.StopWhen([&] { return r.Count(0x1D) >= row.stopAfterReads; });
        const StageOutcome o = StStage(r.ctx);
        EXPECT_EQ(o, row.outcome);
        SetExitCode(r.ctx, o);
        EXPECT_EQ(r.ctx.exitCode, ExitCodeOf(row.outcome));
        if (row.reads > 0) {
            EXPECT_EQ(r.Count(0x1D), row.reads);
        } else {
            EXPECT_GE(r.Count(0x1D), row.stopAfterReads) << "the loop ran on until the stop";
            r.ExpectNothingNewAfterStop();
        }
        EXPECT_EQ(r.Count(0x12), 0) << "nothing erased";
        EXPECT_FALSE(r.HasLine("ST erasing"));
        const auto statuses = r.Statuses();
        if (row.lastStatus) {
            EXPECT_EQ(statuses.back().text, row.lastStatus);
            EXPECT_EQ(statuses.back().b, attr::kError);
        } else {
            EXPECT_EQ(statuses.back().text, "written");
        }
    }
}

TEST(StStage, FailuresAndStopsDuringTheUpdate) {
    struct Row {
        const char* name;
        const KindInfo* kind;
        std::function<void(panelsim::StConfig&)> st;
        std::uint8_t stopAtOp;   // Stop pressed once this ST command was sent; 0: never
        int stopAtCount;
        StageOutcome outcome;
        const char* lastLine;    // the line the stage ended on
        const char* status;      // its status; nullptr: none
        int width;
    };
    const std::vector<Row> rows = {
        // An ST byte that stays at its erased value where the image has
        // something: programming cannot tell, the checksums do.
        {"verification mismatch", &kC, [](panelsim::StConfig& st) { st.stuck[0x8A00 + FirstNonBlank(kC)] = 0x00; }, 0, 0,
         StageOutcome::UpdateFailed, "ST verification", "ERROR", 4},
        {"stop during programming", &kC, {}, 0x14, 20, StageOutcome::NoConnection, "ST programming", nullptr, 0},
        {"stop during programming, kind A", &kA, {}, 0x14, 20, StageOutcome::NoConnection, "ST programming", nullptr, 0},
        {"stop during verification", &kC, {}, 0x15, 20, StageOutcome::NoConnection, "ST verification", nullptr, 0},
        {"wrong unlock value", &kC, [](panelsim::StConfig& st) { st.unlock = {1, 2, 3, 4}; }, 0, 0,
         StageOutcome::UpdateFailed, "ST erasing", "ERROR", 0},
        {"blank check fails", &kA, [](panelsim::StConfig& st) { st.stuck[0x3000] = 0x00; }, 0, 0, StageOutcome::UpdateFailed,
         "ST blank checking", "ERROR", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StRig r(*row.kind, row.st);
        ASSERT_TRUE(r.Start(true));
        if (row.stopAtOp) r.StopWhen([&] { return r.Count(row.stopAtOp) >= row.stopAtCount; });
        const StageOutcome o = StStage(r.ctx);
        EXPECT_EQ(o, row.outcome);
        SetExitCode(r.ctx, o);
        EXPECT_EQ(r.ctx.exitCode, ExitCodeOf(o));
        EXPECT_TRUE(r.ctx.decisions.panelWritten);
        ExpectEnding(r.window.calls, row.lastLine, row.status, row.width, attr::kError);
        if (!row.status && row.stopAtOp) r.ExpectNothingNewAfterStop();
    }
}


// The first update ends on a block that still differs (an ST cell stuck at
// its erased value there), so the update runs once more from the unlock; the
// ST then fails that second run at one step. The second run can only mend the
// outcome: unless it ends verified, the stage ends with exit code 4 and
// "ERROR" on the line of the step that failed. The status list shows the
// second run under a line of its own after the first "ST verification ERROR".
TEST(StStage, ASecondUpdateThatDoesNotVerifyLeavesTheErrorStanding) {
    const char* const kSecondRun = "ST update, second run";
    // The ST as it is from here on, with its memory and options kept (the
    // programming mode closes, as after a reset of the ST).
    auto reconfigure = [](StRig& r, const std::function<void(panelsim::StConfig&)>& change) {
        panelsim::StConfig cfg = r.panel.st.Config();
        change(cfg);
        panelsim::StMicro st(r.panel.st.Kind(), cfg);
        st.flash = r.panel.st.flash;
        st.protection = r.panel.st.protection;
        st.options = r.panel.st.options;
        st.commands = r.panel.st.commands;
        st.fskAtStart = r.panel.st.fskAtStart;
        st.ApplyStuck();
        r.panel.st = st;
    };
    struct Row {
        const char* name;
        const KindInfo* kind;
        // What happens to the ST while the first run verifies or, when atOp
        // is set, once the second run sent that ST command.
        std::function<void(StRig&)> fault;
        std::uint8_t atOp;
        StageOutcome outcome;
        std::uint8_t lastOp;   // the last ST command sent
        const char* lastLine;  // the line the stage ended on
        const char* status;    // its status; nullptr: none
        int width;
    };
    const std::vector<Row> rows = {
        {"unlock refused", &kA,
         [&](StRig& r) { reconfigure(r, [](panelsim::StConfig& st) { st.unlock = {1, 2, 3, 4}; }); }, 0,
         StageOutcome::UpdateFailed, 0x17, "ST erasing", "ERROR", 0},
        {"unlock refused, kind C", &kC,
         [&](StRig& r) { reconfigure(r, [](panelsim::StConfig& st) { st.unlock = {1, 2, 3, 4}; }); }, 0,
         StageOutcome::UpdateFailed, 0x17, "ST erasing", "ERROR", 0},
        {"options never read back right", &kB,
         [&](StRig& r) {
             reconfigure(r, [](panelsim::StConfig& st) { st.optionsStuck = true; });
             r.panel.st.options.fill(0x00);
         },
         // The option loop shows its statuses on lines of their own below
         // "ST options": the last of them takes the error.
         0, StageOutcome::UpdateFailed, 0x1D, "", "ERROR", 0},
        {"erase not done within its 60 s", &kC,
         [&](StRig& r) { reconfigure(r, [](panelsim::StConfig& st) { st.eraseMs = 61000; }); }, 0,
         StageOutcome::UpdateFailed, 0x12, "ST erasing", "ERROR", 0},
        {"blank check fails", &kA,
         [&](StRig& r) { reconfigure(r, [](panelsim::StConfig& st) { st.stuck[0xEFFF] = 0x00; }); }, 0,
         StageOutcome::UpdateFailed, 0x13, "ST blank checking", "ERROR", 0},
        {"programming refused (the ST was reset)", &kB, [](StRig& r) { r.panel.st.Reset(); }, 0x14,
         StageOutcome::UpdateFailed, 0x14, "ST programming", "ERROR", 4},
        {"programming refused, kind A", &kA, [](StRig& r) { r.panel.st.Reset(); }, 0x14,
         StageOutcome::UpdateFailed, 0x14, "ST programming", "ERROR", 4},
        {"verification fails again", &kC, [](StRig&) {}, 0, StageOutcome::UpdateFailed, 0x15,
         "ST verification", "ERROR", 4},
        {"stop during the second programming", &kC, [](StRig& r) { r.ctx.asked.stop = true; }, 0x14,
         StageOutcome::UpdateFailed, 0x14, "ST programming", nullptr, 0},
        {"the cell works again: the second run verifies", &kB,
         [&](StRig& r) { reconfigure(r, [](panelsim::StConfig& st) { st.stuck.clear(); }); }, 0,
         StageOutcome::Continue, 0x15, "ST verification", "   ok", 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const KindInfo& k = *row.kind;
        const StKindLayout& l = *LayoutOf(k.kind);
        StRig r(k, [&](panelsim::StConfig& st) { st.stuck[l.stStart + FirstNonBlank(k)] = l.blank; });
        ASSERT_TRUE(r.Start(true));

        // The fault comes while the first run verifies (nothing of it
        // touches a checksum) or, with atOp, once the second run sent that
        // command.
        bool armed = false, done = false;
        int sentBefore = 0;
        r.window.onPump = [&] {
            if (done) return;
            if (!armed) {
                if (!r.HasLine("ST verification")) return;
                armed = true;
                sentBefore = row.atOp ? r.Count(row.atOp) : 0;
            }
            if (row.atOp && r.Count(row.atOp) <= sentBefore) return;
            row.fault(r);
            done = true;
        };

        const StageOutcome o = StStage(r.ctx);
        ASSERT_TRUE(done) << "the fault came in the second run";
        EXPECT_EQ(o, row.outcome);
        SetExitCode(r.ctx, o);
        EXPECT_EQ(r.ctx.exitCode, row.outcome == StageOutcome::Continue ? 0 : exitcode::kStarter);
        EXPECT_EQ(r.Count(0x17), 2) << "the second run began with the unlock";
        EXPECT_EQ(r.StOpcodes().back(), row.lastOp);

        // First run, then the second run's own line, then its steps.
        const auto lines = r.Lines();
        const auto first = std::find(lines.begin(), lines.end(), "ST verification");
        ASSERT_NE(first, lines.end());
        ASSERT_GE(lines.end() - first, 4);
        EXPECT_EQ(*(first + 1), "ERROR");
        EXPECT_EQ(*(first + 2), kSecondRun);
        EXPECT_EQ(*(first + 3), k.kind == StKind::A ? "ST erasing" : "ST options");
        EXPECT_EQ(std::count(lines.begin(), lines.end(), kSecondRun), 1);

        ExpectEnding(r.window.calls, row.lastLine, row.status, row.width,
                     row.outcome == StageOutcome::Continue ? attr::kNormal : attr::kError);
    }
}

}  // namespace
}  // namespace velmor
