#pragma once
// The session up to the decision to program, against the in-process panel:
// a firmware file made with cax, the real session start, connection and
// identification passes (each closed by the Starter decision), then the
// version policy. The window keeps every percentage; the edition can be
// chosen; a panel whose Starter is replaced takes the model the new Starter
// image is made for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SessionRig.h"
#include "StageRig.h"
#include "cax/CaxFile.h"
#include "session/Context.h"
#include "session/Outcomes.h"
#include "session/Stages.h"
#include "starter/EmulatorImage.h"
#include "support/TestSupport.h"

namespace velmor {

// The TCP side of the permission exchange: nobody answers unless a test
// puts a peer behind it.
class PeerTcp : public TcpClient {
public:
    TcpClient* peer = nullptr;
    void Connect(const std::string& host, std::uint16_t port) override { P().Connect(host, port); }
    bool IsConnected() override { return P().IsConnected(); }
    void Send(const std::vector<std::uint8_t>& bytes) override { P().Send(bytes); }
    std::size_t Available() override { return P().Available(); }
    std::vector<std::uint8_t> Read(std::size_t max) override { return P().Read(max); }
    void Close() override { P().Close(); }

private:
    TcpClient& P() { return peer ? *peer : none_; }
    test::NullTcp none_;
};

struct DecisionRig {
    explicit DecisionRig(panelsim::PanelConfig cfg = SessionRig::DefaultPanel(), const Edition& edition = EditionFr())
        : panel(cfg), link(panel, "COM1"), ctx(window, clock, link, tcp, edition) {
        link.UseClock(clock);
        // A B5 Starter makes the board a CORVANT B5; a standard Starter makes
        // a B5 board a B4 again; other boards keep their model.
        panel.MutableConfig().starterImageType = [this](const std::uint8_t* starter) {
            if (!emuimage::IsEmulatorImage(starter)) return -1;
            if (starter[emuimage::kVariantOffset] == emuimage::kVariantB5) return 8;
            return panel.Type() == 8 ? 7 : -1;
        };
        cax::SynthParams p;
        p.model = 0x43;
        WriteFile(p);
        // The panel runs a B4 program 1.20 of its own.
        cax::SynthParams q;
        q.model = 0x43;
        q.version = "1.20";
        LoadPanelProgram(q);
        ctx.rs.selectedPort = "COM1";
        ctx.link.fastLinkAllowed = true;
        ctx.programMode = true;
    }

    // The firmware file the session loads.
    void WriteFile(const cax::SynthParams& p) {
        const auto c = cax::Synthesize(p);
        std::string err;
        const std::string path = dir.File("fw.cax");
        EXPECT_TRUE(cax::Write(path, c.main, c.stKind, c.st, err)) << err;
        ctx.input.file.selectedFileName = path;
    }
    // The program in the panel's main flash (and the identification block it carries).
    void LoadPanelProgram(const cax::SynthParams& q) { panel.LoadMainImage(cax::Synthesize(q).main); }

    // Session start, connection and identification passes as the session
    // runs them, the exit code set from the outcome.
    StageOutcome Identify(bool unattended) {
        return test::RunToIdentification(ctx, unattended ? Launch::Unattended : Launch::Window);
    }
    // ... and then the version policy.
    StageOutcome Run(bool unattended) {
        const StageOutcome o = Identify(unattended);
        if (o != StageOutcome::Continue) return o;
        const StageOutcome v = VersionPolicy(ctx);
        SetExitCode(ctx, v);
        return v;
    }

    // The power goes and comes back; the panel boots as after a restart.
    panelsim::PanelMode PowerCycle() {
        panel.PowerOff(link.NowUs());
        panel.PowerUp(link.NowUs());
        clock.SleepMs(panel.Config().restartMs + 100);
        return panel.Mode(link.NowUs());
    }

    std::vector<std::string> Lines() const { return window.Lines(); }
    int Count(const std::string& line) const {
        int n = 0;
        for (const auto& l : window.Lines()) n += l == line;
        return n;
    }
    bool HasLine(const std::string& s) const { return Count(s) > 0; }
    // The status written last (the end of the current line).
    std::string LastStatus() const {
        const auto s = window.Ops("AMstatus");
        return s.empty() ? std::string() : s.back().text;
    }
    // The status words written on the lines titled `title`, in order.
    std::vector<std::string> StatusesOf(const std::string& title) const {
        std::vector<std::string> out;
        bool on = false;
        for (const auto& c : window.calls) {
            if (c.op == "AMadd") on = c.text == title;
            else if (c.op == "AMstatus" && on) out.push_back(c.text);
        }
        return out;
    }
    std::uint64_t Requests(std::uint8_t opcode) const {
        const auto& r = panel.Stats().requests;
        const auto it = r.find(opcode);
        return it == r.end() ? 0 : it->second;
    }

    test::TempDir dir;
    panelsim::Panel panel;
    panelsim::VirtualSerialLink link;
    ProgressWindow window;
    test::VirtualClock clock;
    PeerTcp tcp;
    Context ctx;
};

// A Starter of the panel as panel-sim builds it.
inline panelsim::PanelConfig PanelWith(std::uint8_t chip, std::uint8_t type, std::uint8_t version,
                                       std::uint8_t language = 0x0F) {
    auto cfg = SessionRig::DefaultPanel();
    cfg.chip = chip;
    cfg.type = type;
    cfg.starter.version = version;
    cfg.starter.language = language;
    return cfg;
}

}  // namespace velmor
