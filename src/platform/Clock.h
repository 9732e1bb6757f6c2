#pragma once
#include <cstdint>

namespace velmor {

// Millisecond time source. The tool measures with the low 16 bits of the
// tick count (differences modulo 65536) and sleeps in the operating system,
// never in a hot loop.
class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary start; wraps at 2^32.
    virtual std::uint32_t NowMs() = 0;
    // Blocks the calling thread for about ms milliseconds.
    virtual void SleepMs(std::uint32_t ms) = 0;
    // Asks for sleeps that end within about 1 ms of their time while a
    // caller samples a line every millisecond or two (the restart watch);
    // requests nest, each one is given back. A system whose sleeps are that
    // fine anyway does nothing here. Use FineTimer rather than these.
    virtual void BeginFineTimer() {}
    virtual void EndFineTimer() {}

    std::uint16_t Tick16() { return static_cast<std::uint16_t>(NowMs() & 0xFFFFu); }
};

// A fine timer for the scope of one object.
class FineTimer {
public:
    explicit FineTimer(Clock& clock) : clock_(clock) { clock_.BeginFineTimer(); }
    ~FineTimer() { clock_.EndFineTimer(); }
    FineTimer(const FineTimer&) = delete;
    FineTimer& operator=(const FineTimer&) = delete;

private:
    Clock& clock_;
};

// (now - then) modulo 65536, as every wait of the tool counts time.
inline std::uint16_t TickDiff(std::uint16_t now, std::uint16_t then) {
    return static_cast<std::uint16_t>(now - then);
}

// Time as every wait of the tool counts it: differences of the 16-bit tick
// count, at most `cap` ms counted per round, so time spent in a modal box or
// a blocked message pump never uses up a time-out.
class TickCounter {
public:
    explicit TickCounter(Clock& clock, std::uint16_t cap = 55)
        : clock_(clock), cap_(cap), last_(clock.Tick16()) {}
    // Counts the time since the last round; returns the total.
    std::uint32_t Round() {
        const std::uint16_t now = clock_.Tick16();
        const std::uint16_t slice = TickDiff(now, last_);
        elapsed_ += slice < cap_ ? slice : cap_;
        last_ = now;
        return elapsed_;
    }
    // Restarts the current round (a byte arrived: line time costs nothing).
    void Touch() { last_ = clock_.Tick16(); }
    std::uint32_t Elapsed() const { return elapsed_; }

private:
    Clock& clock_;
    std::uint16_t cap_;
    std::uint16_t last_;
    std::uint32_t elapsed_ = 0;
};

}  // namespace velmor
