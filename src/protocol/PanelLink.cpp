// The link layer to the Starter: request frames out, answer frames in.
#include "protocol/PanelLink.h"

#include <algorithm>

#include "platform/SerialPort.h"
#include "protocol/Patterns.h"

namespace velmor {

namespace {
constexpr std::uint16_t kDivisors[3] = {12, 2, 1};
}  // namespace

std::uint8_t FrameSum(const std::uint8_t* p, std::size_t n) {
    std::uint8_t s = 0x93;
    for (std::size_t i = 0; i < n; ++i) s = static_cast<std::uint8_t>(s + p[i]);
    return s;
}

std::uint8_t FrameXor(const std::uint8_t* p, std::size_t n) {
    std::uint8_t x = 0x78;
    for (std::size_t i = 0; i < n; ++i) x = static_cast<std::uint8_t>(x ^ p[i]);
    return x;
}

bool PanelLink::ApplySpeed() {
    const bool ok = speed <= kSpeed115200 && rs.RSinit(kDivisors[speed], 'N');
    if (!ok) portLost = true;
    if (onSpeedApplied) onSpeedApplied(speed, ok);
    return ok;
}

bool PanelLink::StepSpeed() {
    speed = speed >= kSpeed115200 ? kSpeed9600 : static_cast<std::uint16_t>(speed + 1);
    return ApplySpeed();
}

void PanelLink::SendByte(std::uint8_t b, bool stuff) {
    rs.RSadd(b);
    if (stuff && b == 0xFF) rs.RSadd(static_cast<std::uint8_t>(0x00));
}

void PanelLink::SendFrame(const Request& request) {
    const std::uint16_t n = request.size();
    if (n < 3 || n > kMaxRequest) return;
    const std::uint8_t* req = request.data();  // request bytes 1..n
    SendByte(0xFF, false);
    SendByte(0xFF, false);
    SendByte(static_cast<std::uint8_t>(n - 3), false);
    for (std::uint16_t i = 0; i < 3; ++i) SendByte(req[i], true);
    // From byte 4 on the request travels last byte first.
    for (std::uint16_t i = n; i >= 4; --i) SendByte(req[i - 1], true);
    SendByte(FrameSum(req, n), true);
    SendByte(FrameXor(req, n), true);
    SendByte(0xFF, false);
    rs.RSflush();
}

namespace {

// Reads one answer byte by byte into the answer buffer: N, code, N data
// bytes (N = 0 stands for 256), S, X.
class AnswerReader {
public:
    explicit AnswerReader(std::array<std::uint8_t, 258>& answer) : answer_(answer) {}

    void Take(std::uint8_t b) {
        switch (st_) {
            case St::Count:
                answer_[0] = b;
                st_ = St::Code;
                break;
            case St::Code:
                answer_[1] = b;
                remaining_ = DataCount();
                pos_ = 2;
                st_ = St::Data;
                break;
            case St::Data:
                answer_[pos_++] = b;
                if (--remaining_ == 0) st_ = St::Sum;
                break;
            case St::Sum:
                rxSum_ = b;
                st_ = St::Xor;
                break;
            case St::Xor:
                rxXor_ = b;
                st_ = St::Done;
                break;
            case St::Done:
                break;
        }
    }
    // How many bytes the answer still lacks, as far as it is known.
    std::size_t Rest() const {
        switch (st_) {
            case St::Count: return 5;  // N, code, at least one data byte, S, X
            case St::Code: return 1 + DataCount() + 2;
            case St::Data: return remaining_ + 2;
            case St::Sum: return 2;
            case St::Xor: return 1;
            case St::Done: return 1;
        }
        return 1;
    }
    bool Done() const { return st_ == St::Done; }
    // The check bytes cover the code and the data.
    bool ChecksMatch() const {
        const std::uint8_t* covered = answer_.data() + 1;
        const std::size_t len = pos_ - 1;
        return rxSum_ == FrameSum(covered, len) && rxXor_ == FrameXor(covered, len);
    }

private:
    enum class St { Count, Code, Data, Sum, Xor, Done };
    std::size_t DataCount() const { return answer_[0] == 0 ? 256u : answer_[0]; }

    std::array<std::uint8_t, 258>& answer_;
    St st_ = St::Count;
    std::size_t remaining_ = 0;
    std::size_t pos_ = 2;
    std::uint8_t rxSum_ = 0, rxXor_ = 0;
};

}  // namespace

void PanelLink::IdleRound(std::uint32_t budget, std::uint32_t elapsed, std::size_t rest) {
    // Let the window run, then sleep until the rest of the answer came, as
    // far as it is known, for at most one round (10 ms, or 40 ms on a device
    // whose wait serves the window's events) and never past the budget: the
    // bytes of a long answer are taken in a few rounds rather than one round
    // each.
    if (!rs.WaitServesWindowEvents()) Pump();
    const std::uint32_t left = budget > elapsed ? budget - elapsed : 1;
    rs.WaitReadable(std::min(rs.WaitRound(), left), rest);
}

bool PanelLink::ReceiveFrame(std::uint32_t budget, bool progressShown) {
    AnswerReader reader(answer_);
    TickCounter silence(clock);
    do {
        std::uint8_t b = 0;
        if (rs.RSread(b)) {
            silence.Touch();
            reader.Take(b);
        } else {
            IdleRound(budget, silence.Elapsed(), reader.Rest());
        }
        silence.Round();
        if (progressShown && progress) progress(static_cast<int>(silence.Elapsed()), static_cast<int>(budget));
    } while (silence.Elapsed() < budget && !reader.Done() && !stop);

    if (!reader.Done() || !reader.ChecksMatch()) return false;
    ++validAnswers;
    return true;
}

bool PanelLink::Exchange(std::uint16_t attempts, const Request& request, std::uint32_t budget, bool progressShown) {
    std::uint16_t attempt = 0;
    bool ok = false;
    do {
        // Before the third and later sends: re-open at the same speed, which
        // drops whatever is left on the line.
        if (attempt >= 2) ApplySpeed();
        if (Drain() != 0) ++faults;
        if (attempt > 0) ++counts.retries;
        ++attempt;
        SendFrame(request);
        ok = ReceiveFrame(budget, progressShown);
        if (!ok) ++faults;
    } while (!ok && attempt < attempts);
    return ok;
}

std::size_t PanelLink::Drain() {
    // Bounded: a line that never falls silent cannot hold the send back.
    constexpr std::size_t kMostDrained = 4096;
    std::size_t n = 0;
    std::uint8_t b = 0;
    while (n < kMostDrained && rs.RSread(b)) ++n;
    return n;
}

HandshakeResult PanelLink::Handshake() {
    if (!Exchange(2, Request(0x0D).PutPattern(patterns::kHandshake), 700, false)) {
        StepSpeed();
        return HandshakeResult::NoAnswer;
    }
    if (LastAnswer().code != answer::kDone) return HandshakeResult::NoAnswer;
    if (answer_[2] != 0) {
        StepSpeed();
        return HandshakeResult::StarterFault;
    }
    if (speed == kSpeed9600 && fastLinkAllowed) {
        if (!Exchange(1, Request(0x14).PutPattern(patterns::kSpeedChange), 1000, false) || LastAnswer().code != answer::kDone)
            return HandshakeResult::NoAnswer;
        if (answer_[2] == 0) {
            speed = kSpeed115200;
        } else if (answer_[2] == 1) {
            speed = kSpeed57600;
        } else {
            return HandshakeResult::NoAnswer;
        }
        ApplySpeed();
    }
    return HandshakeResult::Connected;
}

void PanelLink::WaitMs(std::uint16_t ms) {
    TickCounter counter(clock);
    for (;;) {
        Pump();
        if (counter.Round() >= ms || stop) break;
        // Sleep in the OS until the next round; short enough to keep the
        // window responsive.
        clock.SleepMs(std::min<std::uint32_t>(10, ms - counter.Elapsed()));
    }
}

}  // namespace velmor
