#include "platform/qt/QtClock.h"

#include <QThread>
#include <chrono>

namespace velmor {

std::uint32_t QtClock::NowMs() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<std::uint32_t>(ms);  // wraps at 2^32, as the tick count does
}

void QtClock::SleepMs(std::uint32_t ms) {
    if (ms > 0) QThread::msleep(ms);
}

}  // namespace velmor
