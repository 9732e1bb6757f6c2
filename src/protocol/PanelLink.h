#pragma once
// The conversation with the panel's Starter: the port component, the clock,
// the window pump, the stop flag, the last answer and the link speed state. Frames go out and answers come in here; nothing here shows a
// box, writes a status line or sets an exit code: what the session must know
// comes back as a result or through the speed report.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <span>

#include "components/RSPort.h"
#include "platform/Clock.h"

namespace velmor {

// Answer codes of the Starter.
namespace answer {
constexpr std::uint8_t kAck = 0x91;         // accepted, no data expected
constexpr std::uint8_t kDone = 0x92;        // done, with data where the command returns some
constexpr std::uint8_t kError = 0x93;       // refused: "Error"
constexpr std::uint8_t kBadCommand = 0x94;  // refused: "bad command"
}  // namespace answer

constexpr std::uint16_t kMaxRequest = 259;

// Link speed states: 0 = 9600, 1 = 57600, 2 = 115200 bit/s.
constexpr std::uint16_t kSpeed9600 = 0;
constexpr std::uint16_t kSpeed57600 = 1;
constexpr std::uint16_t kSpeed115200 = 2;

// Result of a handshake.
enum class HandshakeResult : int { Connected = 0, NoAnswer = 1, StarterFault = 2 };

// What the commands of a session share: the Starter version byte (opcodes
// and the tag check), the session tag and its countdown, the write-failure
// flag of the settings writes.
struct StarterState {
    std::uint8_t version = 0;  // two BCD digits, 0x52 = 5.2
    std::array<std::uint8_t, 4> tag{};
    std::uint8_t tagCountdown = 0;
    bool writeFailure = false;
};

// One request to the Starter: the opcode, then the bytes put in order (request
// bytes 1..n of the frame). Bytes put past the longest request are dropped,
// and such a request is never sent.
class Request {
public:
    explicit Request(std::uint8_t opcode) { Put8(opcode); }

    Request& Put8(std::uint8_t b) {
        if (n_ < bytes_.size()) bytes_[n_] = b;
        if (n_ <= bytes_.size()) ++n_;
        return *this;
    }
    // Low byte first.
    Request& Put16(std::uint16_t v) { return Put8(static_cast<std::uint8_t>(v)).Put8(static_cast<std::uint8_t>(v >> 8)); }
    Request& Put24(std::uint32_t v) {
        return Put16(static_cast<std::uint16_t>(v)).Put8(static_cast<std::uint8_t>(v >> 16));
    }
    Request& Put(std::span<const std::uint8_t> bytes) {
        for (std::uint8_t b : bytes) Put8(b);
        return *this;
    }
    template <std::size_t N>
    Request& PutPattern(const std::array<std::uint8_t, N>& pattern) {
        return Put(pattern);
    }

    // The number of request bytes, the opcode included (past kMaxRequest
    // when too many were put).
    std::uint16_t size() const { return n_; }
    // Request byte i + 1 (the opcode is byte 0 here).
    std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }
    const std::uint8_t* data() const { return bytes_.data(); }

private:
    std::array<std::uint8_t, 259> bytes_{};
    std::uint16_t n_ = 0;
};

// A view of the last valid answer: its count byte N as received (0 stands
// for 256 data bytes), its code and its data.
struct Answer {
    std::uint8_t count = 0;
    std::uint8_t code = 0;
    std::span<const std::uint8_t> data;
};

// Check bytes of a frame, the same in both directions:
// S = 0x93 + sum of the bytes, X = 0x78 xor the bytes.
std::uint8_t FrameSum(const std::uint8_t* p, std::size_t n);
std::uint8_t FrameXor(const std::uint8_t* p, std::size_t n);

class PanelLink {
public:
    // stopFlag: the session's stop flag (the context's asked.stop), read by
    // every wait and set by the window through the pump; `stop` here.
    PanelLink(TAMRSPort& port, Clock& time, bool& stopFlag) : rs(port), clock(time), stop(stopFlag) {}
    PanelLink(const PanelLink&) = delete;
    PanelLink& operator=(const PanelLink&) = delete;

    TAMRSPort& rs;
    Clock& clock;
    bool& stop;
    // Lets window events run; set by the owner (no-op when empty).
    std::function<void()> pump;
    // Progress of a receive with progress: done and total milliseconds.
    std::function<void(int done, int total)> progress;
    // Told after every attempt to put the port at the speed of the link
    // speed state, to draw it: the state and whether the port opened at it.
    std::function<void(std::uint16_t speed, bool ok)> onSpeedApplied;
    // A random number 0..n-1 (the tag check countdown); set by the owner.
    std::function<std::uint32_t(std::uint32_t n)> random;

    std::uint16_t speed = kSpeed9600;  // link speed state
    // The port did not open at the speed of some ApplySpeed since the
    // owner cleared it (at every session start, and before the window's
    // Restart): a session that ends without a code of its own ends as a
    // port failure.
    bool portLost = false;
    bool fastLinkAllowed = false;
    StarterState starter;

    // Line faults seen so far: sends that got no valid answer and answers
    // that the command refused. A stage that must know whether the line was
    // clean while it worked compares this before and after.
    std::uint32_t faults = 0;
    // Answers received whole with matching check bytes, refused or not: a
    // Starter (or something that speaks like one) is on the line.
    std::uint32_t validAnswers = 0;
    // What went over the link, counted for the run's record: requests sent
    // again after a failed or refused answer, and the page writes, page
    // reads and block checks the panel answered.
    struct Counts {
        std::uint32_t retries = 0;
        std::uint32_t pageWrites = 0;
        std::uint32_t pageReads = 0;
        std::uint32_t blockChecks = 0;
    } counts;

    // --- the answer of the last valid exchange ---
    Answer LastAnswer() const {
        const std::size_t count = answer_[0] == 0 ? 256u : answer_[0];  // N = 0 stands for 256
        return {answer_[0], answer_[1], {answer_.data() + 2, count}};
    }

    // --- speed ---
    // RSinit at the divisor of the speed state; reported to onSpeedApplied;
    // a failure sets portLost.
    bool ApplySpeed();
    // 9600 -> 57600 -> 115200 -> 9600, applied at once.
    bool StepSpeed();

    // --- frames ---
    // Queues b; with stuff set a 0xFF is followed by 0x00 on the wire.
    void SendByte(std::uint8_t b, bool stuff);
    // Frames the request's bytes 1..n (3 <= n <= 259) and flushes the frame
    // (the port component writes it in pieces, the window pumped between
    // them): FF FF L, bytes 1..3, bytes n..4, S, X, FF. Other lengths send
    // nothing.
    void SendFrame(const Request& request);
    // Parses one answer (N, code, data, S, X) into the answer buffer. The
    // budget counts line silence in ms, at most 55 ms per idle round; the
    // stop flag ends the wait. True only for a complete answer whose check
    // bytes match.
    bool ReceiveFrame(std::uint32_t budget, bool progressShown);
    // Up to `attempts` sends of the request, each followed by a
    // receive; the link speed is re-applied (draining the input) before the
    // third and later sends. Bytes that arrived before a send cannot be its
    // answer: they are drained first, and count as a line fault. True at the
    // first valid answer.
    bool Exchange(std::uint16_t attempts, const Request& request, std::uint32_t budget, bool progressShown);
    // Drops the bytes waiting in the receiver (a late answer to an earlier
    // send, the rest of a garbled one); returns how many there were.
    std::size_t Drain();
    // The handshake and, when allowed, the speed change.
    HandshakeResult Handshake();

    // --- waits ---
    // Stop-aware pumped wait: at most 55 ms counted per round, sleeping in
    // short OS waits between rounds.
    void WaitMs(std::uint16_t ms);
    void Pump() {
        if (pump) pump();
    }

private:
    // An idle round of ReceiveFrame: the window pumped, then a wait for
    // `rest` bytes of at most one round and never past the budget.
    void IdleRound(std::uint32_t budget, std::uint32_t elapsed, std::size_t rest);

    std::array<std::uint8_t, 258> answer_{};  // N, code, data
};

// The stop-aware pumped wait of the session and the Starter update.
inline void WaitMs(PanelLink& link, std::uint16_t ms) { link.WaitMs(ms); }

}  // namespace velmor
