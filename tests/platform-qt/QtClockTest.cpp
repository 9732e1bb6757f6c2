#include <gtest/gtest.h>

#include "platform/qt/QtClock.h"

namespace velmor::test {
namespace {

TEST(QtClock, SleepingMovesTheMillisecondCountForward) {
    QtClock clock;
    const std::uint32_t t0 = clock.NowMs();
    clock.SleepMs(25);
    const std::uint32_t t1 = clock.NowMs();
    EXPECT_GE(t1 - t0, 24u);  // modulo 2^32, as the tick count is used
    const std::uint16_t tick = clock.Tick16();
    EXPECT_LT(TickDiff(tick, static_cast<std::uint16_t>(t1)), 1000u);
    clock.SleepMs(0);  // returns at once
}

}  // namespace
}  // namespace velmor::test
