/*
 * Counts recorded calls by prefix for the spy client, and gives the scaled clock its time and its
 * shortened sleeps.
 */
#include "ServiceDoubles.h"

#include <algorithm>
#include <thread>

namespace velmor::test {

int SpyTcp::Count(const std::string& prefix) const {
    int n = 0;
    for (const auto& c : calls)
        if (c.rfind(prefix, 0) == 0) ++n;
    return n;
}

std::uint32_t ScaledClock::NowMs() {
    const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
    return 200000u + static_cast<std::uint32_t>(real.count()) * factor_;
}

void ScaledClock::SleepMs(std::uint32_t ms) {
    // The floor is 200 us: at factor 10, 1 ms gives 100 and becomes 200.
    const auto us = std::max<std::uint32_t>(ms * 1000u / factor_, 200u);
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

}  // namespace velmor::test
