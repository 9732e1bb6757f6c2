// The main flash stage against the in-process panel: erase, program and
// verify in Program mode, verify only in Test mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "StageRig.h"
#include "cax/CaxFile.h"
#include "base/Texts.h"
#include "session/Session.h"
#include "session/Stages.h"

namespace velmor {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Request = std::vector<std::uint8_t>;

constexpr std::uint32_t kMainArea = 0x60000;
constexpr std::uint32_t kIdentPage = 0x12000;

// The main image of a plausible CORVANT B4 program.
Bytes B4Image() {
    cax::SynthParams p;
    p.model = 0x43;
    return cax::Synthesize(p).main;
}

// An image that is blank except where the test puts bytes.
Bytes BlankImage() { return Bytes(kMainArea, 0xFF); }

void PutImage(Context& ctx, const Bytes& main) {
    std::fill(ctx.input.image.begin(), ctx.input.image.end(), 0xFF);
    std::copy(main.begin(), main.end(), ctx.input.image.begin());
}

panelsim::PanelConfig Panel(std::uint8_t chip = 5) {
    auto cfg = SessionRig::DefaultPanel();
    cfg.chip = chip;
    return cfg;
}

// Flash addresses of the page writes (data or reserved) in the requests.
std::vector<std::uint32_t> PageWrites(const std::vector<Request>& reqs) {
    std::vector<std::uint32_t> out;
    for (const Request& r : reqs)
        if ((r[0] == 0x15 && r.size() == 259) || (r[0] == 0x18 && r.size() == 5))
            out.push_back((static_cast<std::uint32_t>(r[2]) << 16) | (static_cast<std::uint32_t>(r[1]) << 8));
    return out;
}

// Line 2 texts of the keypad display requests.
std::vector<std::string> DisplayLines(const std::vector<Request>& reqs) {
    std::vector<std::string> out;
    for (const Request& r : reqs)
        if (r[0] == 0x21 && r.size() == 19 && r[2] == 0x7D) out.emplace_back(r.begin() + 3, r.end());
    return out;
}

std::vector<std::string> FirstOf(const std::vector<std::string>& v) {
    std::vector<std::string> out;
    for (const auto& s : v)
        if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
    return out;
}

std::vector<std::string> PercentTexts(const char* title12, std::vector<int> ps) {
    std::vector<std::string> out;
    for (int p : ps) out.push_back(title12 + DecText(p, 3) + "%");
    return out;
}

bool FlashEqualsImage(const StageRig& r, const Bytes& main) {
    return std::equal(main.begin(), main.end(), r.panel.flash.begin());
}

// The status words written after a line title, up to the next title.
std::vector<std::string> StatusesOf(const StageRig& r, const std::string& title) {
    std::vector<std::string> out;
    bool in = false;
    for (const auto& c : r.window.calls) {
        if (c.op == "AMadd") in = c.text == title;
        else if (in && c.op == "AMstatus") out.push_back(c.text);
    }
    return out;
}

TEST(MainFlash, PercentagesOnTheListAndThePanelDisplay) {
    struct Row {
        std::uint8_t chip;
        std::size_t verifySteps;  // first pass 768 blocks, second pass 32
        int endOfFirstPass;
    };
    for (const Row row : {Row{5, 768, 100}, Row{1, 800, 94}, Row{4, 800, 94}}) {
        SCOPED_TRACE("flash chip " + std::to_string(row.chip));
        StageRig r(Panel(row.chip));
        const Bytes image = B4Image();
        // Chips 1 and 4 keep a copy of their first 16 KiB from 0x60000.
        std::copy_n(image.begin(), 0x4000, r.panel.flash.begin() + kMainArea);
        ASSERT_TRUE(r.Identify(false));
        PutImage(r.ctx, image);
        r.ctx.programMode = true;

        EXPECT_EQ(MainFlash(r.ctx), StageOutcome::Continue);
        EXPECT_EQ(r.Lines(), (std::vector<std::string>{"FLASH erasing", "   ok", "FLASH programming", "   ok",
                                                       "Verification", "   ok"}));
        EXPECT_TRUE(FlashEqualsImage(r, image));
        EXPECT_EQ(r.panel.Stats().unerasedWrites, 0u) << "every page went into erased flash";

        EXPECT_EQ(r.window.Percentages("FLASH erasing"), (std::vector<int>{0, 20, 40, 60, 80, 100}));

        std::vector<int> all(101);
        for (int i = 0; i <= 100; ++i) all[static_cast<std::size_t>(i)] = i;
        EXPECT_EQ(r.window.Percentages("FLASH programming"), all);
        // 100 % only on the last seven pages, 0x5F900-0x5FF00.
        int at100 = 0;
        for (const auto& s : r.window.steps)
            if (s.line == "FLASH programming" && s.done == 100) ++at100;
        EXPECT_EQ(at100, 7);

        EXPECT_EQ(r.window.Percentages("Verification"), all);
        std::vector<int> verify;
        for (const auto& s : r.window.steps)
            if (s.line == "Verification") verify.push_back(s.done);
        ASSERT_EQ(verify.size(), row.verifySteps);
        EXPECT_EQ(verify[767], row.endOfFirstPass);
        EXPECT_EQ(verify.back(), 100);

        // The panel's display: every sector, then about every 6 % and 13 %.
        const auto shown = FirstOf(DisplayLines(r.Requests()));
        std::vector<std::string> want = PercentTexts("Erasing     ", {0, 20, 40, 60, 80, 100});
        for (const auto& s : PercentTexts("Programming ", {0, 6, 12, 18, 24, 30, 36, 42, 48, 54, 60, 66, 72, 78,
                                                           84, 90, 96, 100}))
            want.push_back(s);
        for (const auto& s : PercentTexts("Verifying   ", {0, 13, 26, 39, 52, 65, 78, 91, 100})) want.push_back(s);
        EXPECT_EQ(shown, want);
        EXPECT_EQ(std::string(r.panel.Display().line2), "Verifying   100%");
    }
}

TEST(MainFlash, OnlyPagesThatAreNotBlankAreWrittenAndTheIdentificationPageOnce) {
    struct Row {
        const char* name;
        std::vector<std::uint32_t> filled;  // pages given some bytes
        std::vector<std::uint32_t> written; // page writes expected, in order
    };
    const std::vector<Row> rows = {
        {"blank but the identification page", {}, {kIdentPage}},
        {"a page whose only byte is its last", {0x34000 + 0xFF}, {kIdentPage, 0x34000}},
        {"a page whose only byte is its first", {0x4F000}, {kIdentPage, 0x4F000}},
        {"the page right after the identification page", {kIdentPage + 0x100}, {kIdentPage, kIdentPage + 0x100}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StageRig r;
        ASSERT_TRUE(r.Identify(true));
        Bytes image = BlankImage();
        for (std::uint32_t i = 0; i < 256; ++i) image[kIdentPage + i] = static_cast<std::uint8_t>(i);
        for (std::uint32_t a : row.filled) image[a] = 0x5A;
        PutImage(r.ctx, image);
        r.ctx.programMode = true;

        EXPECT_EQ(MainFlash(r.ctx), StageOutcome::Continue);
        const auto reqs = r.Requests();
        // Six erases; the identification page right after sector 1.
        std::vector<std::uint8_t> order;
        for (const Request& q : reqs)
            if (q[0] == 0x16) order.push_back(q[1]);
            else if (q[0] == 0x15) order.push_back(0xEE);
        const std::vector<std::uint8_t> eraseThenIdent = {0, 1, 0xEE, 2, 3, 4, 5};
        ASSERT_GE(order.size(), eraseThenIdent.size());
        EXPECT_TRUE(std::equal(eraseThenIdent.begin(), eraseThenIdent.end(), order.begin()));
        EXPECT_EQ(PageWrites(reqs), row.written);
        EXPECT_TRUE(FlashEqualsImage(r, image));
        EXPECT_EQ(StatusesOf(r, "Verification"), std::vector<std::string>{"   ok"});
        EXPECT_TRUE(r.ctx.decisions.panelWritten);
    }
}

TEST(MainFlash, AWholeImageWritesEveryOtherPageOnce) {
    StageRig r;
    ASSERT_TRUE(r.Identify(true));
    const Bytes image = B4Image();
    PutImage(r.ctx, image);
    r.ctx.programMode = true;
    ASSERT_EQ(MainFlash(r.ctx), StageOutcome::Continue);
    const auto writes = PageWrites(r.Requests());
    EXPECT_EQ(std::count(writes.begin(), writes.end(), kIdentPage), 1);
    std::vector<std::uint32_t> sorted = writes;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a page was written twice";
    for (std::uint32_t a = 0; a < kMainArea; a += 0x100) {
        const bool blank = std::all_of(image.begin() + a, image.begin() + a + 0x100, [](auto b) { return b == 0xFF; });
        EXPECT_EQ(std::binary_search(sorted.begin(), sorted.end(), a), !blank) << std::hex << a;
    }
    EXPECT_TRUE(FlashEqualsImage(r, image));
    // A clean line: verified by the check values alone, no page read back.
    const auto reqs = r.Requests();
    EXPECT_EQ(std::count_if(reqs.begin(), reqs.end(), [](const Request& q) { return q[0] == 0x62; }), 0);
}

TEST(MainFlash, UnattendedSendsNoDisplayText) {
    for (bool program : {true, false}) {
        SCOPED_TRACE(program ? "Program" : "Test");
        StageRig r;
        const Bytes image = B4Image();
        r.panel.LoadMainImage(image);
        ASSERT_TRUE(r.Identify(true));
        PutImage(r.ctx, image);
        r.ctx.programMode = program;
        r.ctx.input.file.programText = r.ctx.panel.programText;
        const auto before = r.panel.Display().updates;
        EXPECT_EQ(MainFlash(r.ctx), StageOutcome::Continue);
        EXPECT_EQ(DisplayLines(r.Requests()).size(), 0u);
        for (const Request& q : r.Requests()) EXPECT_NE(q[0], 0x21);
        EXPECT_EQ(r.panel.Display().updates, before);
    }
}

TEST(MainFlash, ADifferingByteIsLocatedAndReported) {
    struct Row {
        bool program;
        std::uint32_t stuck;
    };
    for (const Row row : {Row{true, 0x5FE00}, Row{true, 0x5FFFF}, Row{false, 0x5FE00}, Row{false, 0x00123}}) {
        const std::string where = HexText(row.stuck, 5);
        SCOPED_TRACE(std::string(row.program ? "Program" : "Test") + " stuck at " + where);
        const Bytes image = B4Image();
        auto cfg = Panel();
        cfg.stuck[row.stuck] = static_cast<std::uint8_t>(~image[row.stuck]);
        StageRig r(cfg);
        r.panel.LoadMainImage(image);
        r.panel.ApplyStuck();
        ASSERT_TRUE(r.Identify(false));
        PutImage(r.ctx, image);
        r.ctx.programMode = row.program;
        r.ctx.input.file.programText = r.ctx.panel.programText;

        EXPECT_EQ(MainFlash(r.ctx), StageOutcome::UpdateFailed);
        std::vector<std::string> tail = {"Verification", "ERROR @0x" + where, ""};
        if (row.program) {
            tail.push_back("Programming error !!!");
            tail.push_back("Try again.");
        }
        const auto lines = r.Lines();
        ASSERT_GE(lines.size(), tail.size());
        EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(tail.size()), lines.end()), tail);
        const auto st = r.window.Ops("AMstatus");
        EXPECT_EQ(st.back().text, "ERROR @0x" + where);
        EXPECT_EQ(st.back().b, attr::kError);
        EXPECT_EQ(r.panel.Display().line2, "Error   @0x" + where);
        EXPECT_EQ(r.panel.Display().line2.size(), 16u);
    }
}

TEST(MainFlash, SecondPassComparesTheFirst16KiBWithTheirCopy) {
    const Bytes image = B4Image();
    for (bool program : {true, false}) {
        SCOPED_TRACE(program ? "Program" : "Test");
        StageRig r(Panel(4));
        r.panel.LoadMainImage(image);
        std::copy_n(image.begin(), 0x4000, r.panel.flash.begin() + kMainArea);
        r.panel.flash[kMainArea + 3 * 512 + 17] ^= 0x01;  // block 3 of the copy differs
        ASSERT_TRUE(r.Identify(false));
        PutImage(r.ctx, image);
        r.ctx.programMode = program;
        r.ctx.input.file.programText = r.ctx.panel.programText;

        EXPECT_EQ(MainFlash(r.ctx), StageOutcome::UpdateFailed);
        const auto st = r.window.Ops("AMstatus");
        EXPECT_EQ(st.back().text, "ERROR @0x60600");
        EXPECT_EQ(st.back().b, attr::kError);
        EXPECT_EQ(r.panel.Display().line2, "Error   @0x60600");
        EXPECT_EQ(r.HasLine("Programming error !!!"), program);
        // The copy is only compared, never written.
        for (const Request& q : r.Requests()) EXPECT_NE(q[0], 0x62) << "no byte is read back";
    }
}

TEST(MainFlash, TestModeWithDifferentProgramsEndsWithoutVerification) {
    StageRig r;
    ASSERT_TRUE(r.Identify(false));
    PutImage(r.ctx, B4Image());
    r.ctx.input.file.programText = "CORVANT B4 v1.21 2022-06-02 FR";
    ASSERT_NE(r.ctx.panel.programText, r.ctx.input.file.programText);
    r.ctx.exitCode = 0;
    const StageOutcome o = MainFlash(r.ctx);
    SetExitCode(r.ctx, o);
    EXPECT_EQ(o, StageOutcome::Unchanged) << "the Test is done: nothing was written";
    EXPECT_EQ(r.ctx.exitCode & 0xFF, exitcode::kCompletedUnchanged);
    EXPECT_TRUE(r.Lines().empty());
    EXPECT_TRUE(r.Requests().empty());
    EXPECT_FALSE(r.ctx.decisions.panelWritten);
}

TEST(MainFlash, EqualProgramsAndTheStOnlyOptionSkipTheStage) {
    struct Row {
        const char* name;
        bool program, equal, stOnly;
    };
    for (const Row row : {Row{"Program, equal", true, true, false}, Row{"Program, ST only", true, false, true},
                          Row{"Test, ST only", false, false, true}}) {
        SCOPED_TRACE(row.name);
        StageRig r;
        ASSERT_TRUE(r.Identify(false));
        PutImage(r.ctx, B4Image());
        r.ctx.programMode = row.program;
        r.ctx.decisions.programsEqual = row.equal;
        r.ctx.input.options.stOnly = row.stOnly;
        EXPECT_EQ(MainFlash(r.ctx), StageOutcome::Continue);
        EXPECT_TRUE(r.Lines().empty());
        EXPECT_TRUE(r.Requests().empty());
        EXPECT_FALSE(r.ctx.decisions.panelWritten);
    }
}

TEST(MainFlash, FailuresOfTheLinkAndThePanel) {
    struct Row {
        const char* name;
        std::uint8_t starter;  // below 5.2 no tag check runs before an erase
        std::function<void(StageRig&)> fault;
        std::string lastStatus;
        StageOutcome outcome;
        int exitCode;
    };
    auto powerOff = [](StageRig& r) { r.panel.PowerOff(r.link.NowUs()); };
    auto refuse = [](std::uint8_t op) { return [op](StageRig& r) { r.panel.MutableConfig().refuse[op] = 0x93; }; };
    const std::vector<Row> rows = {
        {"erase not answered", 0x51, powerOff, "NO RS connection", StageOutcome::NoConnection,
         exitcode::kNoConnection},
        // The tag check before the erase fails first: outcome 2.
        {"erase not answered after a tag check", 0x52, powerOff, "ERROR", StageOutcome::UpdateFailed,
         exitcode::kStarter},
        {"erase refused", 0x52, refuse(0x16), "ERROR", StageOutcome::UpdateFailed,
         exitcode::kStarter},
        {"page write refused", 0x52, refuse(0x15), "ERROR", StageOutcome::UpdateFailed,
         exitcode::kStarter},
        {"block check refused", 0x52, refuse(0x64), "NO RS connection", StageOutcome::NoConnection,
         exitcode::kNoConnection},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto cfg = Panel();
        cfg.starter.version = row.starter;
        StageRig r(cfg);
        ASSERT_TRUE(r.Identify(true));
        PutImage(r.ctx, B4Image());
        r.ctx.programMode = true;
        row.fault(r);
        const StageOutcome o = MainFlash(r.ctx);
        SetExitCode(r.ctx, o);
        EXPECT_EQ(o, row.outcome);
        EXPECT_EQ(r.ctx.exitCode, row.exitCode);
        const auto st = r.window.Ops("AMstatus");
        ASSERT_FALSE(st.empty());
        EXPECT_EQ(st.back().text, row.lastStatus);
        EXPECT_EQ(st.back().b, attr::kError);
        EXPECT_TRUE(r.ctx.decisions.panelWritten) << "erasing had begun";
    }
}

TEST(MainFlash, StopEndsTheLoopsWithoutClaimingThem) {
    // Stop pressed during a command makes that command fail (a page write
    // then ends with "ERROR"); the loops themselves end on Stop between
    // commands. Here Stop comes during the first display text of the line;
    // with a blank image the programming loop has no page write to fail.
    Bytes blank = BlankImage();
    blank[kIdentPage] = 0x00;
    struct Row {
        const char* stopOn;  // the line during which Stop is pressed
        Bytes image;
    };
    for (const Row& row : {Row{"FLASH programming", blank}, Row{"Verification", B4Image()}}) {
        SCOPED_TRACE(row.stopOn);
        StageRig r;
        ASSERT_TRUE(r.Identify(false));
        PutImage(r.ctx, row.image);
        r.ctx.programMode = true;
        r.window.onPump = [&] {
            const auto l = r.window.Ops("AMadd");
            if (!l.empty() && l.back().text == row.stopOn) r.ctx.asked.stop = true;
        };
        const StageOutcome o = MainFlash(r.ctx);
        SetExitCode(r.ctx, o);
        EXPECT_EQ(o, StageOutcome::NoConnection);
        EXPECT_EQ(r.ctx.exitCode, exitcode::kNoConnection);
        EXPECT_EQ(StatusesOf(r, row.stopOn).size(), row.stopOn == std::string("Verification") ? 1u : 0u)
            << "no \"   ok\" for a loop that did not finish";
        // Verification blanks its percentage and says nothing more.
        EXPECT_EQ(StatusesOf(r, "Verification"), std::vector<std::string>{""});
        const auto st = r.window.Ops("AMstatus");
        EXPECT_EQ(st.back().a, 4);
        EXPECT_FALSE(r.HasLine("NO RS connection"));
    }
}

// ------------------------------------------- sectors written again

// A port between the tool and the virtual link on which a test changes the
// frames the tool writes (one frame per write) and the bytes it reads.
using TamperingPort = test::ForwardingPort;

// One unattended Program session in the service mode, the B4 1.20 in the
// panel updated to 1.21, through a port the test tampers with.
struct TamperedSession {
    TamperedSession() : panel(SessionRig::DefaultPanel()), link(panel, "COM1"), port(link), rig(EditionFr(), &port) {
        link.UseClock(rig.clock);
        cax::SynthParams installed;
        installed.model = 0x43;
        installed.version = "1.20";
        panel.LoadMainImage(cax::Synthesize(installed).main);
        const auto file = cax::Synthesize(cax::SynthParams{.model = 0x43});
        image = file.main;
        std::string err;
        const std::string path = dir.File("fw.cax");
        EXPECT_TRUE(cax::Write(path, file.main, file.stKind, file.st, err)) << err;
        Context& c = rig.ctx;
        c.input.file.selectedFileName = path;
        c.rs.selectedPort = "COM1";
        c.link.fastLinkAllowed = true;
        c.programMode = true;
        c.serviceModeTested = true;
        c.serviceMode = true;
        c.input.settings.logFolder = dir.path() + "/";
    }
    void Run() { CORVANTuniversal(rig.ctx, Launch::Unattended); }
    std::vector<std::string> Lines() const { return rig.window.Lines(); }
    // The first main flash address that does not hold the file's byte.
    std::optional<std::uint32_t> FirstDifference() const {
        const auto d = std::mismatch(image.begin(), image.end(), panel.flash.begin());
        if (d.first == image.end()) return std::nullopt;
        return static_cast<std::uint32_t>(d.first - image.begin());
    }
    std::string Log() const {
        std::string all;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            if (e.path().extension() != ".log") continue;
            std::ifstream f(e.path(), std::ios::binary);
            all.append(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
        return all;
    }

    test::TempDir dir;
    Bytes image;  // the file's main image
    panelsim::Panel panel;
    panelsim::VirtualSerialLink link;
    TamperingPort port;
    test::TestRig rig;
};

// The one request a frame written by the tool carries (opcode first).
std::optional<Request> RequestOf(const std::vector<std::uint8_t>& frame) {
    const auto reqs = DecodeRequests(frame);
    if (reqs.size() != 1) return std::nullopt;
    return reqs.front();
}

// Where data byte k of a page write frame lies on the wire: after FF FF L
// and request bytes 1-3 come bytes 259..4, last first, every 0xFF followed
// by 0x00.
std::size_t PageDataOnWire(const std::vector<std::uint8_t>& w, int k) {
    const std::size_t bodyPos = 3 + static_cast<std::size_t>(255 - k);
    std::size_t at = 3;
    for (std::size_t pos = 0; pos < bodyPos; ++pos) at += w[at] == 0xFF ? 2 : 1;
    return at;
}

// A data byte of a page write frame whose `bit` is `set` and that keeps the
// frame's stuffing when the bit flips; -1 when there is none.
int DataByteWith(const std::vector<std::uint8_t>& w, std::uint8_t bit, bool set) {
    for (int k = 0; k < 256; ++k) {
        const std::uint8_t v = w[PageDataOnWire(w, k)];
        if (v != 0xFF && (v ^ bit) != 0xFF && ((v & bit) != 0) == set) return k;
    }
    return -1;
}

TEST(MainFlashRewrites, ARewritePageThatLandsInAnEarlierSectorIsFoundAndWrittenAgain) {
    // The line around page 0x3A500 is bad. Its first write carries two
    // opposite errors in one bit column of its data, which the frame's sum
    // and exclusive-or cannot see, and its answer is lost (so the pages are
    // read back). The block differs, sector 3 is written again, and in that
    // rewrite the page's address byte 0x03 loses its lowest bit while a data
    // byte gains it: the frame passes its checks and the page lands at
    // 0x2A500, in sector 2, verified already. Only a whole verification
    // after the last rewrite can see it there.
    constexpr std::uint32_t kPage = 0x3A500, kStray = 0x2A500;
    TamperedSession s;
    ASSERT_FALSE(std::all_of(s.image.begin() + kPage, s.image.begin() + kPage + 0x100,
                             [](auto b) { return b == 0xFF; }));
    int sector3Erases = 0, writes = 0, spoil = 0;
    bool redirected = false;
    s.port.onWrite = [&](std::vector<std::uint8_t>& w) {
        const auto q = RequestOf(w);
        if (!q) return;
        if ((*q)[0] == 0x16 && (*q)[1] == 3) ++sector3Erases;
        if ((*q)[0] != 0x15 || q->size() != 259 || (*q)[1] != ((kPage >> 8) & 0xFF) || (*q)[2] != (kPage >> 16))
            return;
        if (++writes == 1) {
            const int one = DataByteWith(w, 0x02, true), zero = DataByteWith(w, 0x02, false);
            ASSERT_GE(one, 0);
            ASSERT_GE(zero, 0);
            w[PageDataOnWire(w, one)] ^= 0x02;
            w[PageDataOnWire(w, zero)] ^= 0x02;
            spoil = 5;  // N = 0 announces 256 data bytes that never come
        } else if (sector3Erases == 2 && !redirected) {
            const int zero = DataByteWith(w, 0x01, false);
            ASSERT_GE(zero, 0);
            ASSERT_EQ(w[5], 0x03) << "the address bytes stand unstuffed after the opcode";
            w[5] ^= 0x01;
            w[PageDataOnWire(w, zero)] ^= 0x01;
            redirected = true;
        }
    };
    s.port.onRead = [&](std::uint8_t& b) {
        if (spoil > 0) {
            b = 0x00;
            --spoil;
        }
    };
    bool strayLanded = false;
    s.rig.window.onPump = [&] {
        strayLanded = strayLanded || (redirected && !std::equal(s.image.begin() + kStray,
                                                                s.image.begin() + kStray + 0x100,
                                                                s.panel.flash.begin() + kStray));
    };

    s.Run();
    ASSERT_TRUE(redirected);
    EXPECT_TRUE(strayLanded) << "the page went to 0x2A500";
    EXPECT_EQ(s.rig.ctx.exitCode & 0xFF, exitcode::kCompletedWritten);
    const auto wrong = s.FirstDifference();
    EXPECT_FALSE(wrong.has_value()) << "the flash differs from the file at 0x" << std::hex << wrong.value_or(0);
    // Sector 3 twice (the garbled page, then the page that went astray),
    // sector 2 once (the stray page).
    EXPECT_EQ(s.rig.ctx.decisions.sectorsRewritten, 3);
    const auto lines = s.Lines();
    const auto v = std::find(lines.begin(), lines.end(), "Verification");
    ASSERT_GE(lines.end() - v, 4);
    EXPECT_EQ(std::vector<std::string>(v, v + 4),
              (std::vector<std::string>{"Verification", "   ok", "Sectors rewritten", "3"}));
    EXPECT_NE(s.Log().find(" -> CORVANT B4 v1.21 2022-06-02 FR (sectors rewritten: 3)\r\n"), std::string::npos)
        << s.Log();
}

TEST(MainFlashRewrites, WholeVerificationsStopAfterThreeMoreAndTheLastDifferenceIsReported) {
    // A chip that loses a bit each time the verification begins a whole
    // pass, each time in another sector, so that no sector reaches its four
    // rewrites: the first pass (which starts once more from the first block
    // after its first rewrite) and three whole passes after it write
    // sectors again; a fifth difference ends the verification, located.
    TamperedSession s;
    const std::vector<std::uint32_t> losses = {0x54321, 0x44321, 0x34321, 0x24321, 0x14321};
    for (std::uint32_t a : losses) ASSERT_NE(s.image[a], 0x00) << std::hex << a;
    bool erasing = false;
    std::size_t passes = 0;
    s.port.onWrite = [&](std::vector<std::uint8_t>& w) {
        const auto q = RequestOf(w);
        if (!q) return;
        if ((*q)[0] == 0x16) erasing = true;
        const bool blockZero = (*q)[0] == 0x64 && (*q)[1] == 0 && (*q)[2] == 0 && (*q)[3] == 0;
        if (!erasing || !blockZero) return;
        if (passes < losses.size()) {
            std::uint8_t& b = s.panel.flash[losses[passes]];
            b = static_cast<std::uint8_t>(b & (b - 1));  // its lowest bit that is set
        }
        ++passes;
    };
    const std::uint64_t erasesBefore = s.panel.Stats().erases;

    s.Run();
    EXPECT_EQ(passes, 5u);
    EXPECT_EQ(s.panel.Stats().erases - erasesBefore, 6u + 4u) << "four sectors written again";
    EXPECT_EQ(s.rig.ctx.exitCode & 0xFF, exitcode::kStarter) << "a verification error: the panel must be updated again";
    const auto lines = s.Lines();
    const std::vector<std::string> tail = {"Verification", "ERROR @0x14321", "", "Programming error !!!",
                                           "Try again."};
    ASSERT_GE(lines.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(tail.size()), lines.end()), tail);
    EXPECT_TRUE(s.Log().empty());
}

}  // namespace
}  // namespace velmor
