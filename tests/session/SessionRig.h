#pragma once
// A whole session against the in-process panel: the panel on COM1 behind a
// virtual serial link, a firmware file made with cax, a context pointing at
// both, and virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Panel.h"
#include "VirtualLink.h"
#include "cax/CaxFile.h"
#include "session/Context.h"
#include "session/Stages.h"
#include "support/ForwardingPort.h"
#include "support/TestSupport.h"
#include "RigStart.h"

namespace velmor {

// The port in front of the virtual link: it opens as often as it is let
// (an adapter pulled out opens no more), unlimited unless told.
struct FrontPort : test::ForwardingPort {
    using ForwardingPort::ForwardingPort;
    int opensLeft = -1;
    int opens = 0;
    // Why an open it refuses fails (an adapter pulled out: no such device).
    OpenError refusal{OpenFailure::NoSuchPort, "No such file or directory"};
    bool refused = false;
    bool Open(const std::string& name, std::uint32_t baud, char parity) override {
        ++opens;
        refused = opensLeft == 0;
        if (refused) {
            inner_.Close();
            return false;
        }
        if (opensLeft > 0) --opensLeft;
        return ForwardingPort::Open(name, baud, parity);
    }
    OpenError LastOpenError() const override { return refused ? refusal : ForwardingPort::LastOpenError(); }
};

// A panel on COM1 behind a virtual link, a firmware file for a CORVANT B4 in
// French, and a context that points at both.
struct SessionRig {
    explicit SessionRig(panelsim::PanelConfig cfg = DefaultPanel(), int fileModel = 0x43)
        : panel(cfg), link(panel, "COM1"), front(link), rig(EditionFr(), &front) {
        link.UseClock(rig.clock);
        cax::SynthParams p;
        p.model = fileModel;
        const auto c = cax::Synthesize(p);
        std::string err;
        const std::string path = dir.File("fw.cax");
        EXPECT_TRUE(cax::Write(path, c.main, c.stKind, c.st, err)) << err;
        ctx().input.file.selectedFileName = path;
        ctx().rs.selectedPort = "COM1";
        ctx().link.fastLinkAllowed = true;
        // The panel runs a B4 program of its own.
        cax::SynthParams q;
        q.model = 0x43;
        q.version = "1.20";
        panel.LoadMainImage(cax::Synthesize(q).main);
    }
    static panelsim::PanelConfig DefaultPanel() {
        panelsim::PanelConfig cfg;
        cfg.chip = 5;
        cfg.type = 7;
        cfg.starter.version = 0x52;
        cfg.starter.language = 0x0F;
        return cfg;
    }
    Context& ctx() { return rig.ctx; }
    // The first stages of a session as CORVANTuniversal runs them: the
    // start, the connection and the identification passes.
    StageOutcome RunToIdentification(Launch launch) { return test::RunToIdentification(ctx(), launch); }
    // Writes an identification text into the panel's flash.
    void SetPanelIdent(const char marker[4], std::uint8_t model, const char* chars11, std::uint8_t lang,
                       std::uint8_t beta) {
        std::memcpy(&panel.flash[0x12000], marker, 4);
        panel.flash[0x12004] = model;
        std::memcpy(&panel.flash[0x12005], chars11, 11);
        panel.flash[0x12010] = lang;
        panel.flash[0x12019] = beta;
    }
    // Status list lines as (title, status) pairs.
    std::vector<std::string> Lines() const { return rig.window.Lines(); }
    std::vector<test::WindowCall> Statuses() const { return rig.window.Ops("AMstatus"); }
    bool HasLine(const std::string& s) const {
        const auto l = Lines();
        return std::find(l.begin(), l.end(), s) != l.end();
    }

    test::TempDir dir;
    panelsim::Panel panel;
    panelsim::VirtualSerialLink link;
    FrontPort front;
    test::TestRig rig;
};

}  // namespace velmor
