// The Starter update against the in-process panel: the image written twice,
// the questions of a window session, the restart, the switch request and the
// handshakes with the new Starter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "DecisionRig.h"
#include "service/Permission.h"
#include "service/PermissionSecrets.h"
#include "starter/EmulatorImage.h"
#include "starter/ImageAssembly.h"
#include "session/StarterUpdate.h"
#include "support/ForwardingPort.h"

namespace velmor {
namespace {

using Request = std::vector<std::uint8_t>;

constexpr const char* kUpdateQuestion =
    "Update starter ?\n\nIf you want to press 'Yes', make sure that there will be\nno interrupt in AC and DC panel "
    "supply.";
constexpr const char* kAllOutputs =
    "For the updating time\nOUT1..OUT8, +KPD, +EX1 and +EX2 outputs will be switched off.\n\nContinue ?";
constexpr const char* kTwoOutputs = "For the updating time\nOUT1 and OUT2 outputs will be switched off.\n\nContinue ?";

// A panel identified as a session leaves it (in Test mode, so no decision
// ran), then one Starter update as the decision starts it.
struct UpdateRig : DecisionRig {
    using DecisionRig::DecisionRig;
    StarterUpdateResult Update(bool unattended, bool languageChange = false) {
        ctx.programMode = false;
        EXPECT_EQ(Identify(unattended), StageOutcome::Continue);
        window.Forget();
        link.ClearWritten();
        ctx.decisions.permissionEndpoint = PermissionEndpoint::IssFile;
        const StarterUpdateEnd e = StarterUpdate(ctx, languageChange);
        ending = e.ending;
        return e.result;
    }
    std::vector<Request> Sent() const { return DecodeRequests(link.Written()); }
    StageOutcome ending = StageOutcome::Continue;
};

std::uint32_t WriteAddress(const Request& r) {
    return (static_cast<std::uint32_t>(r[2]) << 16) | (static_cast<std::uint32_t>(r[1]) << 8);
}

// Erases ("E<sector>") and page writes ("W<address>", "R<address>" for a
// reserved page write) in the order they were sent.
std::vector<std::string> FlashRequests(const std::vector<Request>& sent) {
    std::vector<std::string> out;
    char buf[16];
    for (const Request& r : sent) {
        if (r[0] == 0x16) {
            std::snprintf(buf, sizeof buf, "E%u", r[1]);
        } else if (r[0] == 0x15 || r[0] == 0x18) {
            std::snprintf(buf, sizeof buf, "%c%05X", r[0] == 0x15 ? 'W' : 'R', WriteAddress(r));
        } else {
            continue;
        }
        out.emplace_back(buf);
    }
    return out;
}

TEST(StarterUpdate, ImageOfChipAndModelWrittenAtZeroAndAtTheCopy) {
    struct Case { std::uint8_t chip, type; std::uint8_t variant; bool regW; };
    const Case cases[] = {
        {7, 8, emuimage::kVariantB5, false},
        {7, 4, emuimage::kVariantStandard, false},
        {5, 0, emuimage::kVariantStandard, true},
        {9, 8, emuimage::kVariantB5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.chip) + "/" + std::to_string(c.type) + (c.regW ? " REG W" : ""));
        auto cfg = PanelWith(c.chip, c.type, 0x52);
        if (c.regW) cfg.starter.reg = {'R', 'E', 'G', 0x01, 0, 0, 0, 0, 0, 0, 0, 0xAA};
        UpdateRig r(cfg);
        EXPECT_EQ(r.Update(true), StarterUpdateResult::Updated);

        // The written image: the chosen one with the session's REG record
        // and its check value stored again (the updater refuses any other).
        auto want = AssembleStarterImage(r.ctx.input.edition, c.chip, c.type);
        ASSERT_TRUE(want.has_value());
        EXPECT_EQ((*want)[emuimage::kVariantOffset], c.variant);
        EXPECT_EQ((*want)[emuimage::kChipOffset], c.chip);
        PatchReg(*want, r.ctx.panel.reg);
        EXPECT_TRUE(std::equal(want->begin(), want->end(), r.panel.flash.begin())) << "at 0";
        EXPECT_TRUE(std::equal(want->begin(), want->end(), r.panel.flash.begin() + 0x60000)) << "at 0x60000";
        // The new Starter runs and keeps the panel's REG record.
        EXPECT_EQ(r.panel.Stats().starterUpdates, 1u);
        EXPECT_EQ(r.panel.StarterReg(), cfg.starter.reg);
        EXPECT_EQ(r.panel.flash[0x70000 + emuimage::kVariantOffset], c.variant);
        EXPECT_TRUE(r.ctx.decisions.forcedProgramming);
        EXPECT_TRUE(r.ctx.decisions.panelWritten);
        EXPECT_EQ(r.ctx.link.speed, 2) << "the handshake raises the speed again";
        EXPECT_EQ(r.StatusesOf("Starter updater loading"), std::vector<std::string>{"   ok"});
    }
}

TEST(StarterUpdate, SixtySixPageWritesAfterTheTwoErases) {
    UpdateRig r;
    EXPECT_EQ(r.Update(true), StarterUpdateResult::Updated);
    std::vector<std::string> want = {"E0", "E6"};
    char buf[16];
    for (std::uint32_t n = 0; n < 32; ++n) {
        std::snprintf(buf, sizeof buf, "W%05X", n * 256);
        want.emplace_back(buf);
        // The first 8 KiB from 0x60000 are reserved pages on a 5.2 Starter.
        std::snprintf(buf, sizeof buf, "R%05X", 0x60000 + n * 256);
        want.emplace_back(buf);
    }
    // The last page, with the image check value, goes to the copy first: the
    // panel never boots into an updater whose copy is not whole.
    want.insert(want.end(), {"W62000", "W02000"});
    EXPECT_EQ(FlashRequests(r.Sent()), want);
    EXPECT_EQ(r.window.Percentages("Starter updater loading").front(), 0);
    EXPECT_EQ(r.window.Percentages("Starter updater loading").back(), 100);

    // Then the restart, the switch at 9600 bit/s and the handshake.
    std::vector<std::uint8_t> tail;
    for (const Request& q : r.Sent())
        if (q[0] == 0x67 || q[0] == 0xA5) tail.push_back(q[0]);
    EXPECT_EQ(tail, (std::vector<std::uint8_t>{0x67, 0xA5}));
}

TEST(StarterUpdate, FailedFirstWriteOfAPageSkipsItsCopy) {
    struct Case { const char* name; bool silent; const char* status; StageOutcome ending; };
    const Case cases[] = {
        {"refused", false, "ERROR", StageOutcome::StarterFailed},
        {"no answer", true, "NO RS connection", StageOutcome::NoConnection},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateRig r;
        // Pages 0-2 are written twice; the first write of page 3 fails.
        r.window.onPump = [&] {
            if (r.Requests(0x18) != 3) return;
            if (c.silent) r.panel.MutableConfig().silentAfter = 0;
            else r.panel.MutableConfig().refuse[0x15] = 0x93;
        };
        EXPECT_EQ(r.Update(true), StarterUpdateResult::Failed);
        EXPECT_EQ(r.ending, c.ending);
        const auto flash = FlashRequests(r.Sent());
        ASSERT_FALSE(flash.empty());
        EXPECT_EQ(flash.back(), "W00300");
        EXPECT_EQ(std::count(flash.begin(), flash.end(), "R60300"), 0);
        EXPECT_EQ(r.Requests(0x18), 3u);
        EXPECT_EQ(r.StatusesOf("Starter updater loading"), std::vector<std::string>{c.status});
        EXPECT_EQ(r.window.Ops("AMstatus").back().b, attr::kError);
        EXPECT_TRUE(r.ctx.decisions.panelWritten);
        EXPECT_FALSE(r.ctx.decisions.forcedProgramming);
        EXPECT_EQ(r.Requests(0x67), 0u) << "no restart";
    }
}

TEST(StarterUpdate, RestartSwitchAndHandshakeDecideTheResult) {
    enum class Fault { None, RestartUnanswered, SwitchAt17, SwitchNever, NoHandshake };
    struct Case { const char* name; Fault fault; bool unattended; StarterUpdateResult result; std::uint64_t switches; };
    const Case cases[] = {
        {"switch accepted at once", Fault::None, true, StarterUpdateResult::Updated, 1},
        {"switch accepted at the 17th try", Fault::SwitchAt17, true, StarterUpdateResult::Updated, 17},
        {"switch never accepted", Fault::SwitchNever, true, StarterUpdateResult::Failed, 17},
        {"switch never accepted, window", Fault::SwitchNever, false, StarterUpdateResult::Failed, 17},
        {"no handshake after the switch", Fault::NoHandshake, true, StarterUpdateResult::Failed, 1},
        {"restart unanswered", Fault::RestartUnanswered, true, StarterUpdateResult::Failed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateRig r;
        r.window.boxAnswers = {true, true, true};
        auto& cfg = r.panel.MutableConfig();
        if (c.fault == Fault::SwitchAt17 || c.fault == Fault::SwitchNever) cfg.refuse[0xA5] = 0x93;
        r.window.onPump = [&] {
            if (c.fault == Fault::SwitchAt17 && r.Requests(0xA5) == 16) cfg.refuse.erase(0xA5);
            if (c.fault == Fault::NoHandshake && r.Requests(0xA5) == 1) cfg.silentAfter = 0;
            // After the pages and the 34 block checks of the updater's two copies.
            if (c.fault == Fault::RestartUnanswered && r.Requests(0x64) == 34) cfg.silentAfter = 0;
        };
        EXPECT_EQ(r.Update(c.unattended), c.result);
        EXPECT_EQ(r.Requests(0xA5), c.switches);
        const bool ok = c.result == StarterUpdateResult::Updated;
        EXPECT_EQ(r.ctx.decisions.forcedProgramming, ok);
        EXPECT_EQ(r.panel.Stats().starterUpdates, c.fault == Fault::NoHandshake || ok ? 1u : 0u);
        EXPECT_EQ(r.ending, ok ? StageOutcome::Continue : StageOutcome::StarterFailed);
        // "   ok" closes the line in both cases; a window session is told first.
        EXPECT_EQ(r.StatusesOf("Starter updater loading"), std::vector<std::string>{"   ok"});
        const bool told = std::find(r.window.boxes.begin(), r.window.boxes.end(), "Errors - try again.") !=
                          r.window.boxes.end();
        EXPECT_EQ(told, !ok && !c.unattended);
        if (c.unattended) {
            EXPECT_TRUE(r.window.boxes.empty());
        }
    }
}

// A port between the tool and the virtual link that lets a test spoil the
// bytes coming back from the panel.
using SpoilingPort = test::ForwardingPort;

// A Starter update on a line the test spoils: the panel identified as the
// stage rig does it, then one unattended update.
struct SpoiledLineRig {
    SpoiledLineRig() : panel(SessionRig::DefaultPanel()), link(panel, "COM1"), port(link) { link.UseClock(clock); }
    StarterUpdateResult Update(bool fastLink) {
        EXPECT_TRUE(test::ConnectAndIdentify(ctx, true, fastLink));
        link.ClearWritten();
        ctx.decisions.permissionEndpoint = PermissionEndpoint::IssFile;
        const StarterUpdateEnd e = StarterUpdate(ctx, false);
        ending = e.ending;
        return e.result;
    }
    std::vector<Request> Sent() const { return DecodeRequests(link.Written()); }
    std::size_t SentCount(std::uint8_t opcode) const {
        const auto sent = Sent();
        return static_cast<std::size_t>(
            std::count_if(sent.begin(), sent.end(), [opcode](const Request& q) { return q[0] == opcode; }));
    }

    panelsim::Panel panel;
    panelsim::VirtualSerialLink link;
    SpoilingPort port;
    ProgressWindow window;
    test::VirtualClock clock;
    test::NullTcp tcp;
    Context ctx{window, clock, port, tcp, EditionFr()};
    StageOutcome ending = StageOutcome::Continue;
};

TEST(StarterUpdate, LostAnswerToTheSwitchIsRecognisedByTheNewStarter) {
    // The updater carries out the switch, but its 0x91 never arrives whole.
    // The next tries reach the new Starter, which refuses the request (or
    // they are lost as well); the new Starter answering the handshake shows
    // that the switch happened. A restart that was acknowledged but never
    // carried out leaves the old Starter answering (at 9600 bit/s when the
    // link was never raised): that is no switch. `frames`: switch requests
    // on the wire, four sends to a try.
    enum class Line { FirstAckLost, EveryAnswerToTheSwitchLost, AckLostThenSilent, RestartNotCarriedOut };
    struct Case {
        const char* name; Line line; StarterUpdateResult result; std::uint64_t installed; std::size_t frames;
    };
    const Case cases[] = {
        {"0x91 lost, the new Starter refuses the next send", Line::FirstAckLost, StarterUpdateResult::Updated, 1, 2},
        {"every answer to the switch request lost", Line::EveryAnswerToTheSwitchLost, StarterUpdateResult::Updated,
         1, 8},
        {"0x91 lost, then the panel falls silent: 17 tries", Line::AckLostThenSilent, StarterUpdateResult::Failed, 1,
         68},
        {"restart acknowledged, not carried out", Line::RestartNotCarriedOut, StarterUpdateResult::Failed, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpoiledLineRig r;
        bool switchSent = false;
        int spoiled = 0;
        r.port.onWrite = [&](std::vector<std::uint8_t>& w) {
            switchSent = w.size() > 3 && w[0] == 0xFF && w[1] == 0xFF && w[3] == 0xA5;
        };
        r.port.onRead = [&](std::uint8_t& b) {
            if (!switchSent || c.line == Line::RestartNotCarriedOut) return;
            if (c.line != Line::EveryAnswerToTheSwitchLost && spoiled >= 5) return;
            b = 0x00;  // N = 0 announces 256 data bytes that never come
            if (++spoiled == 5 && c.line == Line::AckLostThenSilent) r.panel.MutableConfig().silentAfter = 0;
        };
        if (c.line == Line::RestartNotCarriedOut) r.panel.MutableConfig().refuse[0x67] = 0x91;

        EXPECT_EQ(r.Update(c.line != Line::RestartNotCarriedOut), c.result);
        EXPECT_EQ(r.panel.Stats().starterUpdates, c.installed);
        EXPECT_EQ(r.SentCount(0xA5), c.frames);
        EXPECT_LE(r.SentCount(0x0D), 2u * (49u + 9u)) << "49 handshakes at most after the restart's own";
        const bool ok = c.result == StarterUpdateResult::Updated;
        EXPECT_EQ(r.window.Ops("AMstatus").back().text, ok ? "   ok" : "Errors - try again.");
        EXPECT_EQ(r.ctx.decisions.forcedProgramming, ok);
        EXPECT_EQ(r.ending, ok ? StageOutcome::Continue : StageOutcome::StarterFailed);
        if (ok) {
            EXPECT_EQ(r.panel.Mode(r.link.NowUs()), panelsim::PanelMode::Starter);
            EXPECT_TRUE(r.panel.StarterSumOk());
        }
    }
}

TEST(StarterUpdate, PowerLostBetweenTheTwoWritesOfTheLastPageBootsTheProgram) {
    // The last page holds the image check value: once it is at 0 the panel
    // boots into the updater, which switches only with a whole copy. Its
    // copy is written first, so a panel that loses power between the two
    // writes boots its program, whose menu starts the old Starter.
    UpdateRig r;
    r.window.onPump = [&] {
        if (r.panel.PageWriteCount(0x62000) == 1 && r.panel.Config().silentAfter < 0) {
            long valid = 0;
            for (const auto& [op, count] : r.panel.Stats().requests) valid += static_cast<long>(count);
            r.panel.MutableConfig().silentAfter = valid;
        }
    };
    EXPECT_EQ(r.Update(true), StarterUpdateResult::Failed);
    EXPECT_EQ(r.panel.PageWriteCount(0x02000), 0u);
    r.panel.PowerUp(r.link.NowUs());
    r.clock.SleepMs(r.panel.Config().restartMs + 100);
    EXPECT_EQ(r.panel.Mode(r.link.NowUs()), panelsim::PanelMode::Program);
}

// The LANGUAGE SERVER at the other end of the permission exchange: it grants
// the question asked before the updater is written ("Are you here ???") and
// refuses every other request with a wrong permission word.
class LanguageServer : public TcpClient {
public:
    void Connect(const std::string&, std::uint16_t) override { connected_ = true; }
    bool IsConnected() override { return connected_; }
    void Send(const std::vector<std::uint8_t>& bytes) override {
        std::string request(bytes.begin(), bytes.end());
        DescrambleMessage(request);
        const std::string text = request.substr(kPermissionIdSize, kRequestTextSize);
        asked.push_back(text);
        std::string a(kAnswerSize, '\0');
        a.replace(4, kPermissionIdSize, request.substr(0, kPermissionIdSize));
        a.replace(16, kPermissionWordSize,
                  text == RequestText(1) ? std::string(secrets::kPermissionWord, kPermissionWordSize)
                                         : std::string(kPermissionWordSize, '?'));
        const CheckBytes check = CheckValue(a.substr(0, 28));
        std::copy(check.begin(), check.end(), a.begin() + 28);
        ScrambleMessage(a);
        answer_.assign(a.begin(), a.end());
    }
    std::size_t Available() override { return answer_.size(); }
    std::vector<std::uint8_t> Read(std::size_t) override { return std::exchange(answer_, {}); }
    void Close() override {
        connected_ = false;
        answer_.clear();
    }
    std::vector<std::string> asked;

private:
    bool connected_ = false;
    std::vector<std::uint8_t> answer_;
};

// The French images with one byte of chip 5's standard image changed.
Edition DamagedEdition() {
    static std::uint8_t images[kStarterImageCount][kStarterImageSize];
    const StarterImageSet fr = EditionFr().starterImages;
    for (int i = 0; i < kStarterImageCount; ++i) std::copy_n(fr.images[i], kStarterImageSize, images[i]);
    images[0][0x100] ^= 0x01;
    Edition damaged = EditionFr();
    damaged.starterImages.images = images;
    return damaged;
}

bool SectorErased(const panelsim::Panel& p, std::uint32_t sector) {
    const auto first = p.flash.begin() + sector * 0x10000;
    return std::all_of(first, first + 0x10000, [](std::uint8_t b) { return b == 0xFF; });
}

TEST(StarterUpdate, EveryEndingWithoutTheNewStarterEndsWithCode4) {
    // A Starter update that did not install the new Starter ends the session
    // with exit code 4, the Part's own texts and questions as they are, then
    // "Errors - try again." (a box in a window session, a status line in
    // every session). An updater that was written while the old Starter
    // still answers, and that the session then decided not to run, is erased
    // from sector 0: the panel boots without it, and the next session (here
    // unattended, Program mode) meets the old Starter and installs nothing.
    // An updater the panel was restarted into stays: the session decided to
    // install it.
    enum class End {
        DamagedImage, PermissionBeforeWrites, NoToTheFirst, EraseRefused, WriteRefused, CopiesDiffer,
        NoToTheUpdate, NoToTheOutputs, PermissionBeforeRestart, RestartUnanswered, SwitchNeverAccepted
    };
    struct Case {
        const char* name; End end; bool unattended; int yes; const char* own;
        bool erased;     // the updater was written, then erased from sector 0
        bool restarted;  // the panel was restarted into the updater
    };
    const Case cases[] = {
        {"damaged image", End::DamagedImage, true, 0, "STARTER ERROR", false, false},
        {"language permission refused before the writes", End::PermissionBeforeWrites, true, 0,
         "Language versions conflict !!!", false, false},
        {"No to the first question", End::NoToTheFirst, false, 0, nullptr, false, false},
        {"sector erase refused", End::EraseRefused, true, 0, "ERROR", false, false},
        {"page write refused", End::WriteRefused, true, 0, "ERROR", false, false},
        {"the copies differ after the second write", End::CopiesDiffer, true, 0, "ERROR", true, false},
        {"No to the update question", End::NoToTheUpdate, false, 1, nullptr, true, false},
        {"No to the outputs question", End::NoToTheOutputs, false, 2, nullptr, true, false},
        {"language permission refused before the restart", End::PermissionBeforeRestart, true, 0,
         "Language versions conflict !!!", true, false},
        {"restart unanswered", End::RestartUnanswered, true, 0, nullptr, false, false},
        {"switch never accepted", End::SwitchNeverAccepted, true, 0, nullptr, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A damaged 5.2 Starter is replaced.
        auto cfg = PanelWith(5, 7, 0x52, c.end == End::PermissionBeforeWrites || c.end == End::PermissionBeforeRestart
                                             ? 0x05
                                             : 0x0F);
        cfg.starter.badSum = true;
        if (c.end == End::EraseRefused) cfg.refuse[0x16] = 0x93;
        if (c.end == End::WriteRefused) cfg.refuse[0x15] = 0x93;
        if (c.end == End::SwitchNeverAccepted) cfg.refuse[0xA5] = 0x93;
        if (c.end == End::CopiesDiffer) {
            // A byte of the copy at 0x60000 that keeps the wrong value.
            const auto image = AssembleStarterImage(EditionFr(), 5, 7);
            ASSERT_TRUE(image.has_value());
            cfg.stuck[0x60105] = static_cast<std::uint8_t>((*image)[0x105] ^ 0xFF);
        }
        const Edition edition = c.end == End::DamagedImage ? DamagedEdition() : EditionFr();
        DecisionRig r(cfg, edition);
        LanguageServer server;
        if (c.end == End::PermissionBeforeRestart) {
            r.ctx.serviceModeTested = true;
            r.ctx.serviceMode = true;
            r.tcp.peer = &server;
        }
        for (int i = 0; i < 3; ++i) r.window.boxAnswers.push_back(i < c.yes + (c.unattended ? 3 : 0));
        r.window.onPump = [&] {
            // After the pages and the block checks of the updater's two copies.
            if (c.end == End::RestartUnanswered && r.Requests(0x64) == 34) r.panel.MutableConfig().silentAfter = 0;
        };
        const std::vector<std::uint8_t> program(r.panel.flash.begin(), r.panel.flash.begin() + 0x10000);

        EXPECT_EQ(r.Identify(c.unattended), StageOutcome::StarterFailed);
        EXPECT_EQ(r.ctx.exitCode, exitcode::kStarter);
        EXPECT_EQ(r.panel.Stats().starterUpdates, 0u);
        const auto statuses = r.window.Ops("AMstatus");
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back().text, "Errors - try again.");
        EXPECT_EQ(statuses.back().b, attr::kError);
        if (c.own) {
            EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(),
                                    [&](const test::WindowCall& s) { return s.text == c.own; }));
        }
        const bool told = std::find(r.window.boxes.begin(), r.window.boxes.end(), "Errors - try again.") !=
                          r.window.boxes.end();
        EXPECT_EQ(told, !c.unattended);
        EXPECT_EQ(r.panel.Stats().restarts, c.restarted ? 1u : 0u);
        if (c.end == End::PermissionBeforeRestart) {
            EXPECT_EQ(server.asked.size(), 1u + 5u) << "granted once, then refused in five attempts";
        }
        if (c.erased) {
            EXPECT_TRUE(SectorErased(r.panel, 0));
        } else if (c.end == End::DamagedImage || c.end == End::PermissionBeforeWrites || c.end == End::NoToTheFirst) {
            EXPECT_TRUE(std::equal(program.begin(), program.end(), r.panel.flash.begin())) << "nothing written";
        }
        if (!c.erased) continue;

        // The next session: the panel boots without the updater, the
        // technician starts the old Starter, and the connection finds it.
        r.panel.MutableConfig().stuck.clear();
        EXPECT_EQ(r.PowerCycle(), panelsim::PanelMode::Program);
        r.panel.EnterStarter();
        r.window.Forget();
        r.ctx.exitCode = 0;
        r.tcp.peer = nullptr;
        EXPECT_EQ(SessionStart(r.ctx, Launch::Unattended), StageOutcome::Continue);
        EXPECT_EQ(ConnectStarter(r.ctx), StageOutcome::Continue);
        EXPECT_EQ(r.panel.Stats().starterUpdates, 0u);
        EXPECT_FALSE(r.panel.StarterSumOk()) << "the old Starter answers";
        EXPECT_FALSE(r.HasLine("Starter updater found"));
    }
}

TEST(StarterUpdate, WindowSessionAsksThreeQuestions) {
    struct Case {
        const char* name; bool nl; std::uint8_t type; int yesCount;
        StarterUpdateResult result; std::uint64_t erases, restarts; const char* outputs;
    };
    const Case cases[] = {
        {"all Yes", false, 7, 3, StarterUpdateResult::Updated, 2, 1, kAllOutputs},
        {"Dutch edition, all Yes", true, 7, 3, StarterUpdateResult::Updated, 2, 1, kAllOutputs},
        {"No to the first", false, 7, 0, StarterUpdateResult::Refused, 0, 0, nullptr},
        // The updater written, then sector 0 erased again.
        {"No to the second", false, 7, 1, StarterUpdateResult::Refused, 3, 0, nullptr},
        {"No to the outputs", false, 7, 2, StarterUpdateResult::Refused, 3, 0, kAllOutputs},
        {"GSM panel (type 4)", false, 4, 3, StarterUpdateResult::Updated, 2, 1, kTwoOutputs},
        {"type 5", false, 5, 3, StarterUpdateResult::Updated, 2, 1, kTwoOutputs},
        {"type 0", false, 0, 3, StarterUpdateResult::Updated, 2, 1, kTwoOutputs},
        {"type 3", false, 3, 3, StarterUpdateResult::Updated, 2, 1, kAllOutputs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateRig r(PanelWith(5, c.type, 0x52, c.nl ? 0x09 : 0x0F), c.nl ? EditionNl() : EditionFr());
        if (c.nl) {
            cax::SynthParams p;
            p.model = 0x43;
            p.lang = 0x09;
            r.WriteFile(p);
        }
        for (int i = 0; i < 3; ++i) r.window.boxAnswers.push_back(i < c.yesCount);
        EXPECT_EQ(r.Update(false), c.result);
        std::vector<std::string> want = {c.nl ? "Starter must be updated to version 5.2 NL."
                                              : "Starter must be updated to version 5.2 FR."};
        if (c.yesCount >= 1) want.push_back(kUpdateQuestion);
        if (c.outputs) want.push_back(c.outputs);
        const bool ok = c.result == StarterUpdateResult::Updated;
        if (!ok) want.push_back("Errors - try again.");
        EXPECT_EQ(r.window.boxes, want);
        for (const auto& box : r.window.Ops("AskBox"))
            EXPECT_EQ(box.a, static_cast<int>(box.text == "Errors - try again." ? BoxType::Information
                                                                                 : BoxType::Confirmation));
        EXPECT_EQ(r.Requests(0x16), c.erases);
        EXPECT_EQ(r.panel.Stats().restarts, c.restarts);
        EXPECT_EQ(r.ending, ok ? StageOutcome::Continue : StageOutcome::StarterFailed);
        EXPECT_EQ(r.ctx.decisions.panelWritten, c.erases > 0);
    }
}

TEST(StarterUpdate, DamagedImageIsRefusedBeforeAnythingIsWritten) {
    const Edition damaged = DamagedEdition();
    UpdateRig r(SessionRig::DefaultPanel(), damaged);
    EXPECT_EQ(r.Update(true), StarterUpdateResult::Refused);
    EXPECT_EQ(r.StatusesOf(""), (std::vector<std::string>{"STARTER ERROR", "Errors - try again."}));
    EXPECT_EQ(r.window.Ops("AMstatus").back().b, attr::kError);
    EXPECT_EQ(r.ending, StageOutcome::StarterFailed);
    EXPECT_TRUE(FlashRequests(r.Sent()).empty());
    EXPECT_FALSE(r.ctx.decisions.panelWritten);
}

}  // namespace
}  // namespace velmor
