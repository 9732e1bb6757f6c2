/*
 * Moves bytes between a host port and the panel as timed events, driven by the clock value the
 * caller passes in. HostWrite queues a burst. Advance puts it on the wire, hands the resampled
 * bytes one by one to Panel::Receive, queues the resulting answer, and then spreads that answer
 * into toHost_, where TakeByte and TakeAll pick it up. The queues share nowUs_, and the byte
 * queues stay sorted by time, so looking at the front of each is enough to find what comes next.
 */
#include "LinkEngine.h"

#include <algorithm>
#include <cmath>

namespace panelsim {

LinkEngine::LinkEngine(Panel& panel, const LinkConfig& cfg)
    : panel_(panel), cfg_(cfg), toPanelFaults_(cfg.faults), toHostFaults_(cfg.faults) {
    // The two directions draw from different streams of the same seed.
    LineFaultConfig other = cfg.faults;
    other.seed = cfg.faults.seed ^ 0x9E3779B9u;
    toHostFaults_.Configure(other);
}

void LinkEngine::Configure(const LinkConfig& cfg) {
    // Bytes and bursts already queued keep the times they were given; the new timing applies to
    // what is queued or started after this.
    cfg_ = cfg;
    toPanelFaults_.Configure(cfg.faults);
    LineFaultConfig other = cfg.faults;
    other.seed = cfg.faults.seed ^ 0x9E3779B9u;
    toHostFaults_.Configure(other);
}

void LinkEngine::InsertSorted(std::deque<Timed>& q, Timed t) {
    // upper_bound places a byte behind those with the same time. Without line timing a whole burst
    // shares one time, and this is what keeps its bytes in order.
    auto it = std::upper_bound(q.begin(), q.end(), t.atUs, [](std::int64_t a, const Timed& x) { return a < x.atUs; });
    q.insert(it, t);
}

void LinkEngine::SetHost(bool open, std::uint32_t baud, char parity, std::int64_t nowUs) {
    // Events due up to now still run with the old port state, so an answer that left before the
    // change is judged by the old speed.
    Advance(nowUs);
    // A port that is opened or closed loses what waited in its buffer.
    while (!toHost_.empty() && toHost_.front().atUs <= nowUs_) toHost_.pop_front();
    hostOpen_ = open;
    if (open) {
        hostBaud_ = baud;
        hostParity_ = parity;
    }
}

void LinkEngine::HostWrite(const std::uint8_t* data, std::size_t count, std::int64_t nowUs) {
    Advance(nowUs);
    if (count == 0) return;
    Burst b;
    b.startUs = nowUs_;
    if (cfg_.lineTiming) {
        // A burst waits until the previous one has left. With 1000 us per character, 10 bytes
        // written at 0 hold the line until 10000, so a write at 4000 starts at 10000.
        b.startUs = std::max(nowUs_, hostTxFreeUs_);
        hostTxFreeUs_ = b.startUs + static_cast<std::int64_t>(std::llround(count * CharTimeUs(hostBaud_, hostParity_)));
    }
    b.bytes.assign(data, data + count);
    b.baud = hostBaud_;
    b.parity = hostParity_;
    hostBursts_.push_back(std::move(b));
    Advance(nowUs_);
}

void LinkEngine::StartHostBurst(const Burst& burst) {
    stats_.bytesToPanel += burst.bytes.size();
    stats_.wireUsToPanel += static_cast<double>(burst.bytes.size()) * CharTimeUs(burst.baud, burst.parity);
    // The panel's speed is read once, at the start of the burst, and holds for the whole of it.
    const std::uint32_t panelBaud = panel_.Baud(burst.startUs);
    if (panelBaud != burst.baud || (burst.parity != 'N' && burst.parity != 'n')) ++stats_.mismatchedBursts;
    auto rx = Resample(burst.bytes.data(), burst.bytes.size(), burst.baud, burst.parity, panelBaud, 'N');
    toPanelFaults_.Apply(rx);
    for (const RxByte& r : rx) {
        const std::int64_t at = cfg_.lineTiming ? burst.startUs + static_cast<std::int64_t>(std::llround(r.atUs))
                                                : burst.startUs;
        InsertSorted(toPanel_, {at, r.value});
    }
}

void LinkEngine::DeliverToPanel(const Timed& t) {
    auto answer = panel_.Receive(t.b, t.atUs);
    if (!answer) return;
    Burst b;
    // The processing time counts from the byte that completed the request: a busyMs of 20 starts
    // the answer 20000 us later.
    b.startUs = t.atUs + static_cast<std::int64_t>(answer->busyMs) * 1000;
    b.bytes = std::move(answer->wire);
    b.baud = 0;  // the panel's speed when the answer leaves
    panelBursts_.push_back(std::move(b));
}

void LinkEngine::StartPanelBurst(const Burst& burst) {
    const std::uint32_t panelBaud = panel_.Baud(burst.startUs);
    stats_.bytesToHost += burst.bytes.size();
    const double charUs = CharTimeUs(panelBaud, 'N');
    stats_.wireUsToHost += static_cast<double>(burst.bytes.size()) * charUs;
    // Set even when the host port is closed, because the panel stays deaf until AnswerSent is
    // called.
    answerOutUs_ = burst.startUs + (cfg_.lineTiming ? static_cast<std::int64_t>(std::llround(burst.bytes.size() * charUs)) : 0);
    if (!hostOpen_) {
        stats_.lostWhileClosed += burst.bytes.size();
        return;
    }
    if (panelBaud != hostBaud_ || (hostParity_ != 'N' && hostParity_ != 'n')) ++stats_.mismatchedBursts;
    auto rx = Resample(burst.bytes.data(), burst.bytes.size(), panelBaud, 'N', hostBaud_, hostParity_);
    toHostFaults_.Apply(rx);
    for (const RxByte& r : rx) {
        const std::int64_t at = cfg_.lineTiming ? burst.startUs + static_cast<std::int64_t>(std::llround(r.atUs))
                                                : burst.startUs;
        InsertSorted(toHost_, {at, r.value});
    }
}

void LinkEngine::Advance(std::int64_t nowUs) {
    // An earlier time than the last one does not move the clock back.
    if (nowUs > nowUs_) nowUs_ = nowUs;
    // A handled event can create another that is already due, so the choice is made afresh after
    // each one.
    for (;;) {
        // The earliest due event; on equal times an answer leaves first, then
        // its end takes effect, then the host's bytes go on.
        int pick = -1;
        std::int64_t best = 0;
        auto consider = [&](int which, std::int64_t at) {
            if (at <= nowUs_ && (pick < 0 || at < best)) {
                pick = which;
                best = at;
            }
        };
        if (!panelBursts_.empty()) consider(0, panelBursts_.front().startUs);
        if (answerOutUs_) consider(1, *answerOutUs_);
        if (!hostBursts_.empty()) consider(2, hostBursts_.front().startUs);
        if (!toPanel_.empty()) consider(3, toPanel_.front().atUs);
        if (pick < 0) break;
        switch (pick) {
        case 0: {
            const Burst b = std::move(panelBursts_.front());
            panelBursts_.pop_front();
            StartPanelBurst(b);
            break;
        }
        case 1:
            answerOutUs_.reset();
            // The panel gets the event's own time rather than nowUs_, so a large step of the clock
            // does not stretch its restart or switch.
            panel_.AnswerSent(best);
            break;
        case 2: {
            const Burst b = std::move(hostBursts_.front());
            hostBursts_.pop_front();
            StartHostBurst(b);
            break;
        }
        default: {
            const Timed t = toPanel_.front();
            toPanel_.pop_front();
            DeliverToPanel(t);
            break;
        }
        }
    }
}

std::optional<std::int64_t> LinkEngine::NextEventUs() const {
    std::optional<std::int64_t> next;
    auto take = [&](std::int64_t at) {
        if (at > nowUs_ && (!next || at < *next)) next = at;
    };
    if (!panelBursts_.empty()) take(panelBursts_.front().startUs);
    if (answerOutUs_) take(*answerOutUs_);
    if (!hostBursts_.empty()) take(hostBursts_.front().startUs);
    if (!toPanel_.empty()) take(toPanel_.front().atUs);
    // Arrival at the host needs no work in Advance, but a waiting reader must wake for it.
    for (const Timed& t : toHost_)
        if (t.atUs > nowUs_) {
            take(t.atUs);
            break;
        }
    return next;
}

std::size_t LinkEngine::Readable() const {
    std::size_t n = 0;
    for (const Timed& t : toHost_) {
        if (t.atUs > nowUs_) break;
        ++n;
    }
    return n;
}

bool LinkEngine::TakeByte(std::uint8_t& b) {
    if (toHost_.empty() || toHost_.front().atUs > nowUs_) return false;
    b = toHost_.front().b;
    toHost_.pop_front();
    return true;
}

std::vector<std::uint8_t> LinkEngine::TakeAll() {
    std::vector<std::uint8_t> out;
    std::uint8_t b;
    while (TakeByte(b)) out.push_back(b);
    return out;
}

}  // namespace panelsim
