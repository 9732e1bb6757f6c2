#pragma once
// One later stage of a session against the in-process panel, with the port's
// CTS line under the test's control, every percentage kept, and the requests
// on the wire decoded.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "SessionRig.h"
#include "session/LinkSpeed.h"
#include "session/Stages.h"
#include "support/ForwardingPort.h"

namespace velmor {

// A serial port that forwards to another one and lets a test decide what CTS
// reads: `cts` returning a value overrides the line, nullopt leaves it alone.
class CtsScriptedPort : public test::ForwardingPort {
public:
    using ForwardingPort::ForwardingPort;
    std::function<std::optional<bool>()> cts;
    int ctsReads = 0;
    bool noModemLines = false;  // the device says it has none

    bool ModemLinesAbsent() const override { return noModemLines || inner_.ModemLinesAbsent(); }

    bool GetCTS() override {
        ++ctsReads;
        if (cts)
            if (const std::optional<bool> v = cts()) return *v;
        return inner_.GetCTS();
    }
};

// A recording window that also keeps every percentage with the title of the
// line it was drawn on.
class ProgressWindow : public test::RecordingWindow {
public:
    struct Step {
        std::string line;
        int done = 0, total = 0;
    };
    void AMadd(const std::string& t) override {
        line_ = t;
        RecordingWindow::AMadd(t);
    }
    void AMprogress(int done, int total, int step) override {
        steps.push_back({line_, done, total});
        RecordingWindow::AMprogress(done, total, step);
    }
    // The percentages asked for on a line, in order, repeats folded.
    std::vector<int> Percentages(const std::string& line) const {
        std::vector<int> out;
        for (const Step& s : steps) {
            if (s.line != line) continue;
            const int p = s.total == 0 ? s.done : s.done * 100 / s.total;
            if (out.empty() || out.back() != p) out.push_back(p);
        }
        return out;
    }
    void Forget() {
        calls.clear();
        boxes.clear();
        steps.clear();
    }
    std::vector<Step> steps;

private:
    std::string line_;
};

// The requests the host wrote on the link, each as request bytes 1..n
// (opcode first), decoded from the frames: FF FF L, bytes 1-3, bytes n..4,
// S, X, FF, with a 0x00 after every 0xFF between L and the end byte.
inline std::vector<std::vector<std::uint8_t>> DecodeRequests(const std::vector<std::uint8_t>& w) {
    std::vector<std::vector<std::uint8_t>> out;
    std::size_t i = 0;
    while (i + 3 <= w.size()) {
        if (w[i] != 0xFF || w[i + 1] != 0xFF) {
            ++i;
            continue;
        }
        const std::size_t n = w[i + 2] == 0 ? 259 : w[i + 2] + 3u;
        std::size_t j = i + 3;
        std::vector<std::uint8_t> body;  // unstuffed: bytes 1-3, n..4, S, X
        while (body.size() < n + 2 && j < w.size()) {
            body.push_back(w[j]);
            j += (w[j] == 0xFF && j + 1 < w.size() && w[j + 1] == 0x00) ? 2 : 1;
        }
        if (body.size() < n + 2) break;
        std::vector<std::uint8_t> req(body.begin(), body.begin() + 3);
        for (std::size_t k = 4; k <= n; ++k) req.push_back(body[3 + (n - k)]);
        out.push_back(std::move(req));
        i = j + 1;  // past the end byte
    }
    return out;
}

// One later stage of a session against the in-process panel, entered as the
// session enters it: port open, Starter connected, panel identified. The
// identification runs in Test mode (no Starter check, nothing decided), so a
// test then sets the decision flags itself and runs the stage. CTS can be
// scripted through `port`, percentages are kept by `window`.
struct StageRig {
    explicit StageRig(panelsim::PanelConfig cfg = SessionRig::DefaultPanel())
        : panel(cfg), link(panel, "COM1"), port(link) {
        link.UseClock(clock);
    }
    // True when the panel was reached and identified; the window and the
    // wire are then cleared for the stage under test.
    bool Identify(bool unattended) {
        if (!test::ConnectAndIdentify(ctx, unattended)) return false;
        window.Forget();
        link.ClearWritten();
        return true;
    }
    // The requests sent since the identification.
    std::vector<std::vector<std::uint8_t>> Requests() const { return DecodeRequests(link.Written()); }
    std::vector<std::string> Lines() const { return window.Lines(); }
    bool HasLine(const std::string& s) const {
        const auto l = Lines();
        return std::find(l.begin(), l.end(), s) != l.end();
    }

    panelsim::Panel panel;
    panelsim::VirtualSerialLink link;
    CtsScriptedPort port;
    ProgressWindow window;
    test::VirtualClock clock;
    test::NullTcp tcp;
    Context ctx{window, clock, port, tcp, EditionFr()};
};

}  // namespace velmor
