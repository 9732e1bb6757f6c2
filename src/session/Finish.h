#pragma once
// Pieces of the end of a session that are worth seeing on their own: the
// watch for the panel's restart on the CTS line.
#include <cstdint>

namespace velmor {

// After the restart request the panel's program raises CTS for a while once
// it runs. The watch may end early only when that pulse can be told apart:
// early end allowed (no codes restart, no FSK option) and CTS read low in all
// 100 samples taken before the restart. It then ends at the first low sample
// after at least 16 high ones in a row; shorter pulses count for nothing.
class RestartWatch {
public:
    static constexpr int kSamplesBefore = 100;
    static constexpr std::uint16_t kHighNeeded = 16;
    static constexpr std::uint16_t kSeen = 0xFFFF;

    RestartWatch(bool earlyEndAllowed, int lowSamplesBefore)
        : early_(earlyEndAllowed && lowSamplesBefore == kSamplesBefore) {}

    // One CTS sample of the watch; true once the restart was seen.
    bool Sample(bool cts) {
        if (high_ == kSeen) return true;
        if (cts && early_) {
            if (high_ < kHighNeeded) ++high_;
        } else {
            high_ = high_ == kHighNeeded ? kSeen : 0;
        }
        return high_ == kSeen;
    }
    bool Seen() const { return high_ == kSeen; }
    // Whether a pulse can end the watch at all, and whether one is being
    // counted now.
    bool CanEndEarly() const { return early_; }
    bool Counting() const { return early_ && high_ > 0 && high_ != kSeen; }

private:
    bool early_;
    std::uint16_t high_ = 0;
};

}  // namespace velmor
