#include "VirtualLink.h"

#include <algorithm>

namespace panelsim {

VirtualSerialLink::VirtualSerialLink(Panel& panel, velmor::Clock& clock, std::string portName, const LinkConfig& cfg)
    : engine_(panel, cfg), clock_(&clock), portName_(std::move(portName)) {}

VirtualSerialLink::VirtualSerialLink(Panel& panel, std::string portName, const LinkConfig& cfg)
    : engine_(panel, cfg), portName_(std::move(portName)) {}

void VirtualSerialLink::UseClock(velmor::Clock& clock) {
    // The next reading of the new clock just sets a baseline; accMs_ is kept, so link time does
    // not jump or run back.
    clock_ = &clock;
    haveTime_ = false;
}

std::int64_t VirtualSerialLink::NowMsAcc() {
    if (!clock_) return accMs_;
    const std::uint32_t ms = clock_->NowMs();
    // From 0xFFFFFFF0 to 0x00000010 the unsigned difference is 32 ms.
    if (haveTime_) accMs_ += static_cast<std::uint32_t>(ms - lastMs_);  // wraps like the tick count
    haveTime_ = true;
    lastMs_ = ms;
    return accMs_;
}

std::int64_t VirtualSerialLink::NowUs() { return NowMsAcc() * 1000; }

bool VirtualSerialLink::Open(const std::string& name, std::uint32_t baud, char parity) {
    if (!clock_ || name != portName_) {
        // The panel is on its own port only.
        openError_ = {velmor::OpenFailure::NoSuchPort, "no such port on this link"};
        return false;
    }
    openError_ = {};
    open_ = true;
    baud_ = baud;
    parity_ = parity;
    ++opens_;
    engine_.SetHost(true, baud, parity, NowUs());
    return true;
}

void VirtualSerialLink::Close() {
    if (!open_) return;
    open_ = false;
    engine_.SetHost(false, baud_, parity_, NowUs());
}

std::size_t VirtualSerialLink::BytesWaiting() {
    if (!open_) return 0;
    engine_.Advance(NowUs());
    return engine_.Readable();
}

bool VirtualSerialLink::ReadByte(std::uint8_t& b) {
    if (!open_) return false;
    engine_.Advance(NowUs());
    return engine_.TakeByte(b);
}

bool VirtualSerialLink::Write(const std::uint8_t* data, std::size_t count) {
    if (!open_) return false;
    written_.insert(written_.end(), data, data + count);
    engine_.HostWrite(data, count, NowUs());
    return true;
}

bool VirtualSerialLink::WaitReadable(std::uint32_t ms) {
    if (!clock_) return false;
    if (!open_) {
        if (ms) clock_->SleepMs(ms);
        return false;
    }
    const std::int64_t deadlineMs = NowMsAcc() + ms;
    // Every round sleeps at least 1 ms, so ms + 1 rounds reach the deadline
    // even with a clock that lags behind its sleeps.
    for (std::uint32_t round = 0; round <= ms + 1; ++round) {
        const std::int64_t nowMs = NowMsAcc();
        engine_.Advance(nowMs * 1000);
        if (engine_.Readable() > 0) return true;
        if (nowMs >= deadlineMs) return false;
        std::int64_t sleep = deadlineMs - nowMs;
        if (auto next = engine_.NextEventUs()) {
            // With now at 1 ms and an event at 2300 us this gives 2299 / 1000 = 2 ms; rounding
            // down would wake before the event. The clamp turns an overdue event into 1 ms, and
            // the upper bound is at least 1 because the deadline has not passed.
            const std::int64_t untilNext = (*next - nowMs * 1000 + 999) / 1000;  // whole ms, rounded up
            sleep = std::clamp<std::int64_t>(untilNext, 1, sleep);
        }
        clock_->SleepMs(static_cast<std::uint32_t>(sleep));
    }
    // A last look after the final sleep, for a byte that became due during it.
    engine_.Advance(NowUs());
    return engine_.Readable() > 0;
}

bool VirtualSerialLink::GetCTS() {
    if (!open_) return false;
    const std::int64_t now = NowUs();
    engine_.Advance(now);
    return engine_.GetPanel().Cts(now);
}

}  // namespace panelsim
