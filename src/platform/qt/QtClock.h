#pragma once
#include "platform/Clock.h"

namespace velmor {

// The real clock: a monotonic millisecond count and sleeps in the operating
// system.
class QtClock : public Clock {
public:
    std::uint32_t NowMs() override;
    void SleepMs(std::uint32_t ms) override;
    // Sleeps on Linux already end within well under a millisecond.
    void BeginFineTimer() override {}
    void EndFineTimer() override {}
};

}  // namespace velmor
