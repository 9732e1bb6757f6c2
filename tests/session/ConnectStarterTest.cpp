// What a session tells when it gets no further than the port or the
// connection: which port did not open and why, and what the line did while
// the session looked for the Starter, on the status list and in the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "SessionRig.h"
#include "session/LinkSpeed.h"
#include "session/Session.h"
#include "shell/RunEnd.h"
#include "support/LineDevices.h"

namespace velmor {
namespace {

constexpr const char* kSilentLine =
    "no byte came back: check the cable and start the Starter (Service mode -> Restarts -> STARTER)";
constexpr const char* kBytesLine = "bytes came back, but no Starter answered: is this the panel's port?";

// A CORVANT B4 firmware file and a context whose serial device is `port`,
// for a Program session on `portName`.
struct FileRig {
    FileRig(SerialPort& port, const std::string& portName) : rig(EditionFr(), &port) {
        cax::SynthParams p;
        p.model = 0x43;
        const auto c = cax::Synthesize(p);
        std::string err;
        EXPECT_TRUE(cax::Write(dir.File("fw.cax"), c.main, c.stKind, c.st, err)) << err;
        ctx().input.file.selectedFileName = dir.File("fw.cax");
        ctx().rs.selectedPort = portName;
        ctx().link.fastLinkAllowed = true;
        ctx().programMode = true;
    }
    Context& ctx() { return rig.ctx; }
    test::TempDir dir;
    test::TestRig rig;
};

// The same with a device on COM1 that is not a panel.
struct DeviceRig {
    explicit DeviceRig(test::LineDevice::Kind kind) : device(kind), files(device, "COM1") {
        device.UseClock(files.rig.clock);
    }
    test::LineDevice device;
    FileRig files;
    test::TestRig& rig = files.rig;
};

nlohmann::json RecordOf(Context& ctx) {
    const auto j = nlohmann::json::parse(RunRecordJson(ctx.record, ctx.statusList.Boxes(), ctx.input.edition, ctx.exitCode));
    EXPECT_EQ(j["sessions"].size(), 1u);
    return j["sessions"].back();
}

std::vector<std::string> AddedTexts(const test::RecordingWindow& w) {
    std::vector<std::string> out;
    for (const auto& c : w.Ops("AMadd")) out.push_back(c.text);
    return out;
}

// Three kinds of device that are not a Starter, and a Starter that only
// answers with a fault before it falls silent: each ends after the whole
// connection window with "NO RS connection" and a line that says which it
// was; the record says the same.
TEST(ConnectStarter, AFailedConnectionSaysWhatTheLineDid) {
    struct Case {
        const char* name;
        bool panel;             // the in-process panel rather than a device
        test::LineDevice::Kind device;
        const char* line;
        const char* kind;
        bool bytes;
        std::uint32_t faults;
    };
    using K = test::LineDevice::Kind;
    const Case cases[] = {
        {"a silent line", false, K::Silent, kSilentLine, "silent", false, 0},
        {"a device that echoes", false, K::Echo, kBytesLine, "bytes", true, 0},
        {"a device that sends garbage", false, K::Garbage, kBytesLine, "bytes", true, 0},
        {"a Starter with three faults, then silent", true, K::Silent, "the Starter answered with 3 faults", "faults",
         true, 3},
        {"a Starter with one fault, then silent", true, K::Silent, "the Starter answered with 1 fault", "faults", true,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<SessionRig> panelRig;
        std::unique_ptr<DeviceRig> deviceRig;
        test::TestRig* rig = nullptr;
        if (c.panel) {
            panelsim::PanelConfig cfg = SessionRig::DefaultPanel();
            cfg.handshakeFault = 0x01;
            cfg.silentAfter = static_cast<long>(c.faults);  // dead after that many answered handshakes
            panelRig = std::make_unique<SessionRig>(cfg);
            panelRig->ctx().programMode = true;
            rig = &panelRig->rig;
        } else {
            deviceRig = std::make_unique<DeviceRig>(c.device);
            rig = &deviceRig->rig;
        }
        Context* ctx = &rig->ctx;
        test::RecordingWindow* window = &rig->window;
        test::VirtualClock* clock = &rig->clock;
        const std::uint32_t start = clock->NowMs();
        CORVANTuniversal(*ctx, Launch::Unattended);
        EXPECT_EQ(ctx->exitCode, exitcode::kNoConnection);
        EXPECT_GE(clock->NowMs() - start, 120000u) << "the whole connection window";
        const auto statuses = window->Ops("AMstatus");
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back().text, "NO RS connection");
        // The lines after "Connecting", joined: the silent line's advice
        // takes two, the list being narrower than it.
        const auto added = AddedTexts(*window);
        const auto connecting = std::find(added.rbegin(), added.rend(), std::string("Connecting"));
        ASSERT_NE(connecting, added.rend());
        std::string after;
        for (auto it = connecting.base(); it != added.end(); ++it) after += (after.empty() ? "" : " ") + *it;
        EXPECT_EQ(after, c.line);

        const auto s = RecordOf(*ctx);
        ASSERT_TRUE(s["line_seen"].is_object());
        EXPECT_EQ(s["line_seen"]["kind"], c.kind);
        EXPECT_EQ(s["line_seen"]["bytes"].get<std::uint64_t>() > 0, c.bytes);
        EXPECT_EQ(s["line_seen"]["faults"], c.faults);
        EXPECT_EQ(s["port_opened"], true);
        EXPECT_EQ(s["link_speed"], nullptr) << "it never connected";
        EXPECT_EQ(s["port_error"], nullptr);
        EXPECT_EQ(s["status_lines"].back()["text"], added.back());
    }
}

// A port that does not open says which and why, in plain words where the
// system's reason has them: on the status list after the file check, on the
// record, and the status bar names the port but no speed. Exit code 2.
TEST(ConnectStarter, APortThatDoesNotOpenSaysWhy) {
    struct Case {
        OpenError why;
        const char* text;
    };
    const Case cases[] = {
        {{OpenFailure::InUse, "Access is denied"}, "COM3 does not open: it is in use by another program"},
        {{OpenFailure::NoSuchPort, "The system cannot find the file specified"}, "COM3 does not open: no such port"},
        {{OpenFailure::Other, "Input/output error"}, "COM3 does not open: Input/output error"},
        {{OpenFailure::Other, ""}, "COM3 does not open"},
        {{OpenFailure::None, ""}, "COM3 does not open"},  // a device that cannot tell
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        test::RefusingPort port(c.why);
        FileRig r(port, "COM3");
        CORVANTuniversal(r.ctx(), Launch::Unattended);
        EXPECT_EQ(r.ctx().exitCode, exitcode::kPortFailed);
        EXPECT_GE(port.opens, 1);
        const auto added = AddedTexts(r.rig.window);
        ASSERT_FALSE(added.empty());
        EXPECT_EQ(added.back(), c.text);
        EXPECT_EQ(std::count(added.begin(), added.end(), std::string(c.text)), 1) << "said once";
        EXPECT_EQ(std::count(added.begin(), added.end(), std::string("Connecting")), 0);
        EXPECT_EQ(r.rig.window.statusPanel[1], " COM3") << "a port that never opened has no speed";
        const auto s = RecordOf(r.ctx());
        EXPECT_EQ(s["port_error"], c.text);
        EXPECT_EQ(s["port_opened"], false);
        EXPECT_EQ(s["link_speed"], nullptr);
        EXPECT_EQ(s["line_seen"], nullptr) << "no connection was tried";
        EXPECT_EQ(s["status_lines"].back()["text"], c.text);
    }
}

// The window's Restart command says it as well, once, and a later command
// whose port opens says nothing of it.
TEST(ConnectStarter, OpenLinkOfAWindowCommandSaysWhyOnce) {
    test::RefusingPort port({OpenFailure::InUse, "Device or resource busy"});
    test::TestRig rig(EditionFr(), &port);
    rig.ctx.rs.selectedPort = "COM3";
    EXPECT_FALSE(OpenLink(rig.ctx));
    EXPECT_FALSE(OpenLink(rig.ctx));
    EXPECT_EQ(rig.ctx.exitCode, exitcode::kPortFailed);
    const auto added = AddedTexts(rig.window);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0], "COM3 does not open: it is in use by another program");
}

// A Starter that answers every handshake with a fault ends the session at
// the eighth, as before, without a line of its own; the record still says
// what the line did. A Starter that lets the session on leaves no line_seen,
// and the record has the speed the session ended at.
TEST(ConnectStarter, LineSeenOnlyWhenNoStarterLetTheSessionOn) {
    {
        panelsim::PanelConfig cfg = SessionRig::DefaultPanel();
        cfg.handshakeFault = 0x01;
        SessionRig s(cfg);
        s.ctx().programMode = true;
        CORVANTuniversal(s.ctx(), Launch::Unattended);
        EXPECT_EQ(s.Statuses().back().text, "bad FLASH version");
        EXPECT_EQ(AddedTexts(s.rig.window).back(), "Connecting");
        const auto r = RecordOf(s.ctx());
        EXPECT_EQ(r["line_seen"]["kind"], "faults");
        // The eight handshakes, and the switch requests it refused between them.
        EXPECT_GE(r["line_seen"]["faults"].get<int>(), 8);
        EXPECT_EQ(r["link_speed"], nullptr);
    }
    {
        SessionRig s;
        s.ctx().programMode = true;
        CORVANTuniversal(s.ctx(), Launch::Unattended);
        ASSERT_EQ(s.ctx().exitCode & 0xFF, exitcode::kCompletedWritten);
        const auto r = RecordOf(s.ctx());
        EXPECT_EQ(r["line_seen"], nullptr);
        EXPECT_EQ(r["port_error"], nullptr);
        EXPECT_EQ(r["link_speed"], 115200);
    }
}

// Stopped while it connects: neither "NO RS connection" nor the line (the
// technician knows why), but the record keeps what the line did.
TEST(ConnectStarter, AStopLeavesTheLineOut) {
    DeviceRig r(test::LineDevice::Kind::Echo);
    int pumps = 0;
    r.rig.window.onPump = [&] {
        const auto added = AddedTexts(r.rig.window);
        if (!added.empty() && added.back() == "Connecting" && ++pumps == 50) r.rig.ctx.asked.stop = true;
    };
    CORVANTuniversal(r.rig.ctx, Launch::Window);
    EXPECT_EQ(r.rig.ctx.exitCode, exitcode::kNoConnection);
    EXPECT_EQ(AddedTexts(r.rig.window).back(), "Connecting");
    const auto s = RecordOf(r.rig.ctx);
    EXPECT_EQ(s["line_seen"]["kind"], "bytes");
}

}  // namespace
}  // namespace velmor
