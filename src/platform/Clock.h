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

    std::uint16_t Tick16() { return static_cast<std::uint16_t>(NowMs() & 0xFFFFu); }
};

// (now - then) modulo 65536, as every wait of the tool counts time.
inline std::uint16_t TickDiff(std::uint16_t now, std::uint16_t then) {
    return static_cast<std::uint16_t>(now - then);
}

}  // namespace velmor
