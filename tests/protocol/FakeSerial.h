#pragma once
// A scripted serial device for the link and protocol tests: it records what
// the tool writes (one entry per Write, that is one frame) and answers from a
// script or a responder function. Waiting for input advances the virtual clock.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/SerialPort.h"
#include "protocol/PanelLink.h"
#include "support/TestSupport.h"

namespace velmor::test {

using ByteVec = std::vector<std::uint8_t>;

class FakeSerial : public SerialPort {
public:
    VirtualClock* clock = nullptr;  // set by the rig; waits advance it

    // Port list and open behaviour.
    std::vector<std::string> ports{"COM3"};
    std::set<std::string> busy;  // names that refuse to open
    bool open = false;
    std::string name;
    std::uint32_t baud = 0;
    char parity = 0;
    int opens = 0;
    int closes = 0;
    bool dtr = false, rts = false, cts = false;

    // Traffic.
    std::vector<ByteVec> writes;  // one entry per Write call
    std::deque<std::uint8_t> rx;  // bytes waiting for the tool
    int waits = 0;
    std::uint32_t waitedMs = 0;

    // Answers: the responder, when set, sees every write; otherwise the script
    // gives the bytes for the next write (an empty entry or an empty script
    // means silence).
    std::function<ByteVec(FakeSerial&, const ByteVec& wire)> responder;
    std::deque<ByteVec> script;

    bool Open(const std::string& n, std::uint32_t b, char p) override {
        if (open) Close();
        if (busy.count(n) != 0) {
            lastError = {OpenFailure::InUse, "busy"};
            return false;
        }
        lastError = {};
        open = true;
        name = n;
        baud = b;
        parity = p;
        ++opens;
        dtr = rts = false;
        return true;
    }
    void Close() override {
        if (open) ++closes;
        open = false;
    }
    bool IsOpen() const override { return open; }
    OpenError LastOpenError() const override { return lastError; }
    OpenError lastError;
    std::size_t BytesWaiting() override { return open ? rx.size() : 0; }
    bool ReadByte(std::uint8_t& b) override {
        if (!open || rx.empty()) return false;
        b = rx.front();
        rx.pop_front();
        return true;
    }
    bool Write(const std::uint8_t* data, std::size_t count) override {
        if (!open) return false;
        ByteVec w(data, data + count);
        writes.push_back(w);
        ByteVec reply;
        if (responder) {
            reply = responder(*this, w);
        } else if (!script.empty()) {
            reply = script.front();
            script.pop_front();
        }
        rx.insert(rx.end(), reply.begin(), reply.end());
        return true;
    }
    std::size_t WritePiece() const override { return 0; }  // one entry per frame
    bool WaitReadable(std::uint32_t ms) override {
        ++waits;
        if (!rx.empty()) return true;
        waitedMs += ms;
        if (clock) clock->Advance(ms);
        return !rx.empty();
    }
    void SetDTR(bool on) override { dtr = on; }
    void SetRTS(bool on) override { rts = on; }
    bool GetCTS() override { return cts; }
    std::vector<std::string> ListPorts() override { return ports; }
};

// An answer frame as the Starter sends it: N, code, data, S, X.
inline ByteVec AnswerFrame(std::uint8_t code, const ByteVec& data) {
    ByteVec f;
    f.reserve(data.size() + 4);
    f.push_back(static_cast<std::uint8_t>(data.size()));  // 256 data bytes give N = 0
    f.push_back(code);
    for (std::uint8_t b : data) f.push_back(b);
    const std::uint8_t* covered = f.data() + 1;
    const std::size_t n = data.size() + 1;
    const std::uint8_t s = FrameSum(covered, n), x = FrameXor(covered, n);
    f.push_back(s);
    f.push_back(x);
    return f;
}

// The request bytes 1..n carried by a request frame, in request order;
// nullopt when the framing, the stuffing or the check bytes are wrong.
inline std::optional<ByteVec> DecodeRequest(const ByteVec& wire) {
    if (wire.size() < 6 || wire[0] != 0xFF || wire[1] != 0xFF || wire.back() != 0xFF) return std::nullopt;
    ByteVec body;
    for (std::size_t i = 3; i + 1 < wire.size(); ++i) {
        body.push_back(wire[i]);
        if (wire[i] == 0xFF) {
            if (i + 2 >= wire.size() || wire[i + 1] != 0x00) return std::nullopt;
            ++i;
        }
    }
    if (body.size() < 5) return std::nullopt;
    const std::size_t n = body.size() - 2;
    if (static_cast<std::uint8_t>(n - 3) != wire[2]) return std::nullopt;
    ByteVec req(body.begin(), body.begin() + 3);
    for (std::size_t i = n; i > 3; --i) req.push_back(body[i - 1]);
    if (body[n] != FrameSum(req.data(), n) || body[n + 1] != FrameXor(req.data(), n)) return std::nullopt;
    return req;
}

}  // namespace velmor::test

namespace velmor::test {

// A context whose serial side is a FakeSerial, with COM3 selected and opened
// at 9600 bit/s.
struct LinkRig {
    LinkRig() {
        serial.clock = &rig.clock;
        ctx.rs.selectedPort = "COM3";
        ctx.rs.RSinit(12, 'N');
    }
    // The decoded requests of all frames written so far (empty for a frame
    // that does not decode).
    std::vector<ByteVec> Requests() const {
        std::vector<ByteVec> out;
        for (const auto& w : serial.writes) out.push_back(DecodeRequest(w).value_or(ByteVec{}));
        return out;
    }
    std::vector<std::uint8_t> Opcodes() const {
        std::vector<std::uint8_t> out;
        for (const auto& r : Requests()) out.push_back(r.empty() ? 0 : r[0]);
        return out;
    }

    FakeSerial serial;
    TestRig rig{EditionFr(), &serial};
    Context& ctx = rig.ctx;
};

}  // namespace velmor::test
