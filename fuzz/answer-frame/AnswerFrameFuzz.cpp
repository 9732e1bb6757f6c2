// The answer-frame receiver: PanelLink::Exchange (request out, answer in,
// retries with the port re-applied) over a serial double that plays what a
// panel, a noisy line or a stranger on the port may send, with silences.
//
// Input:
//   byte 0   bits 0-1: attempts - 1; bit 2: progress shown; bits 3-4: speed
//            state; bit 5: the stop flag goes up at the 40th window pump
//   byte 1   the receive budget: 20 + 10 * b ms
//   byte 2-3 the request length n (lengths outside 3..259 send nothing)
//   byte 4   the request bytes are (i * b + 1) & 0xFF, so 0xFF shows up and
//            must be stuffed
//   byte 5-6 the clock's start (the tick count wraps at 65536)
// then records of what the line carries after each request:
//   0x00-0x7F  the next ctl + 1 bytes arrive back to back
//   0x80-0xBF  silence of (ctl - 0x80) * 10 ms
//   0xC0-0xFF  this reply ends; the rest comes after the next request
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "../common/FuzzSupport.h"
#include "components/RSPort.h"
#include "platform/SerialPort.h"
#include "protocol/PanelLink.h"

using namespace velmor;

namespace {

using ByteVec = std::vector<std::uint8_t>;

// One byte on its way to the tool and when it can be read.
struct Arrival {
    std::uint32_t atMs;
    std::uint8_t b;
};

// A serial port whose far end replays the input: each write releases the
// next reply, its bytes timed from the moment of the write.
class ScriptedPort : public SerialPort {
public:
    ScriptedPort(fuzz::FuzzClock& clock, std::deque<std::vector<std::pair<std::uint32_t, std::string>>> replies)
        : clock_(clock), replies_(std::move(replies)) {}

    bool Open(const std::string&, std::uint32_t, char) override {
        open_ = true;
        rx_.clear();  // what was on its way is lost with the old port
        return true;
    }
    void Close() override { open_ = false; }
    bool IsOpen() const override { return open_; }
    OpenError LastOpenError() const override { return {}; }
    std::size_t BytesWaiting() override {
        std::size_t n = 0;
        for (const Arrival& a : rx_) {
            if (a.atMs > clock_.NowMs()) break;
            ++n;
        }
        return open_ ? n : 0;
    }
    bool ReadByte(std::uint8_t& b) override {
        if (!open_ || rx_.empty() || rx_.front().atMs > clock_.NowMs()) return false;
        b = rx_.front().b;
        rx_.pop_front();
        ++read;
        return true;
    }
    bool Write(const std::uint8_t* data, std::size_t count) override {
        if (!open_) return false;
        writes.emplace_back(data, data + count);
        if (replies_.empty()) return true;
        std::uint32_t at = clock_.NowMs();
        for (const auto& [gap, bytes] : replies_.front()) {
            at += gap;
            for (char c : bytes) rx_.push_back({at, static_cast<std::uint8_t>(c)});
        }
        replies_.pop_front();
        return true;
    }
    // Whole frames: each write is one request, answered by the next reply.
    std::size_t WritePiece() const override { return 0; }
    bool WaitReadable(std::uint32_t ms) override {
        ++waits;
        if (BytesWaiting() > 0) return true;
        std::uint32_t step = ms;
        if (open_ && !rx_.empty()) {
            const std::uint32_t until = rx_.front().atMs - clock_.NowMs();
            if (until < step) step = until;
        }
        clock_.Advance(step);
        return BytesWaiting() > 0;
    }
    void SetDTR(bool) override {}
    void SetRTS(bool) override {}
    bool GetCTS() override { return false; }
    std::vector<std::string> ListPorts() override { return {"COM1"}; }

    std::vector<ByteVec> writes;
    unsigned long read = 0, waits = 0;

private:
    fuzz::FuzzClock& clock_;
    std::deque<std::vector<std::pair<std::uint32_t, std::string>>> replies_;
    std::deque<Arrival> rx_;
    bool open_ = false;
};

// The request bytes 1..n a frame on the wire carries; nullopt when the
// framing, the stuffing or the check bytes are wrong.
std::optional<ByteVec> DecodeRequest(const ByteVec& wire) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Reader in(data, size);
    const std::uint8_t flags = in.Byte();
    const std::uint16_t attempts = static_cast<std::uint16_t>((flags & 3) + 1);
    const bool progressShown = (flags & 4) != 0;
    const std::uint16_t speed = static_cast<std::uint16_t>((flags >> 3) & 3);
    const bool stopLater = (flags & 0x20) != 0;
    const std::uint32_t budget = 20u + 10u * in.Byte();
    const std::uint16_t n = in.U16();
    const std::uint8_t step = in.Byte();
    fuzz::FuzzClock clock(in.U16());

    std::deque<std::vector<std::pair<std::uint32_t, std::string>>> replies(1);
    std::uint32_t gap = 0;
    while (!in.Empty()) {
        const std::uint8_t ctl = in.Byte();
        if (ctl < 0x80) {
            replies.back().emplace_back(gap, in.Bytes(ctl + 1u));
            gap = 0;
        } else if (ctl < 0xC0) {
            gap += (ctl - 0x80u) * 10u;
        } else {
            replies.emplace_back();
            gap = 0;
        }
    }

    ScriptedPort port(clock, std::move(replies));
    fuzz::QuietWindow window;
    TAMRSPort rs(port, clock, window);
    rs.selectedPort = "COM1";
    bool stop = false;
    PanelLink link(rs, clock, stop);
    link.pump = [&] {
        window.pump();
        if (stopLater && window.pumps >= 40) stop = true;
    };
    int progressCalls = 0;
    link.progress = [&](int done, int total) {
        ++progressCalls;
        FUZZ_CHECK(done >= 0 && total == static_cast<int>(budget));
    };
    link.speed = speed;
    link.ApplySpeed();
    // Request bytes 1..n (a request of more than the longest is never sent).
    auto byteAt = [step](std::size_t i) { return static_cast<std::uint8_t>((i * step + 1) & 0xFF); };
    Request request(byteAt(1));
    for (std::size_t i = 2; i <= std::min<std::size_t>(n, kMaxRequest + 1); ++i) request.Put8(byteAt(i));

    const std::uint32_t before = clock.NowMs();
    const bool ok = link.Exchange(attempts, request, budget, progressShown);
    const std::uint32_t spent = clock.NowMs() - before;
    FUZZ_TRACE("ok %d code %02X count %zu writes %zu read %lu spent %u ms\n", ok, link.LastAnswer().code, link.LastAnswer().data.size(),
               port.writes.size(), port.read, spent);

    // Every request that went out is a well-formed frame of request bytes 1..n.
    const bool sendable = n >= 3 && n <= kMaxRequest && link.speed <= kSpeed115200;
    for (const ByteVec& w : port.writes) {
        FUZZ_CHECK(sendable);
        const auto req = DecodeRequest(w);
        FUZZ_CHECK(req.has_value());
        FUZZ_CHECK(req->size() == n);
        for (std::size_t i = 0; i < n; ++i) FUZZ_CHECK((*req)[i] == request[i]);
    }
    FUZZ_CHECK(port.writes.size() <= attempts);
    if (!progressShown) FUZZ_CHECK(progressCalls == 0);
    // Every wait is bounded: each attempt waits at most its budget of line
    // silence (plus one idle round), however the bytes are spread.
    FUZZ_CHECK(spent <= attempts * (budget + 10u));
    if (ok) {
        FUZZ_CHECK(!port.writes.empty());
        FUZZ_CHECK(link.LastAnswer().data.size() >= 1 && link.LastAnswer().data.size() <= 256);
        FUZZ_CHECK(port.read >= link.LastAnswer().data.size() + 4);
    }
    return 0;
}
