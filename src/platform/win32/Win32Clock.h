#pragma once
#include <cstdint>

#include "platform/Clock.h"

namespace velmor {

// The Windows build's clock: the performance counter (monotonic, steady
// across sleeps and clock changes) in milliseconds; sleeps through Sleep().
// Sleep() and the serial read time-outs are as fine as the system timer,
// about 15.6 ms unless a program asks for a finer one: a fine timer request
// asks the system for 1 ms (timeBeginPeriod) until it is given back.
class Win32Clock : public Clock {
public:
    Win32Clock();
    std::uint32_t NowMs() override;
    void SleepMs(std::uint32_t ms) override;
    void BeginFineTimer() override;
    void EndFineTimer() override;

private:
    std::int64_t frequency_ = 0;  // counts per second
};

}  // namespace velmor
