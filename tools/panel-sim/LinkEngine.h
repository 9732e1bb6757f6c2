#pragma once
// The wire between a host UART and the panel, as a sequence of timed events:
// the host's bursts leave, their bytes reach the panel (resampled at the
// panel's speed, with line faults), the panel's answers leave after its
// processing time and reach the host (resampled at the host's speed). With
// line timing every byte takes the time of its bit rate; without it bytes
// arrive at once. Time is in microseconds, given by the caller; the engine
// never sleeps. Used by VirtualSerialLink (in-process) and the panel-sim
// executable (pseudo-terminal).
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "Panel.h"
#include "Uart.h"

namespace panelsim {

struct LinkConfig {
    bool lineTiming = false;
    LineFaultConfig faults;  // applied to both directions
};

struct LinkStats {
    std::uint64_t bytesToPanel = 0;  // bytes the host sent
    std::uint64_t bytesToHost = 0;   // bytes the panel sent
    double wireUsToPanel = 0.0;      // their time on the wire at the sender's speed
    double wireUsToHost = 0.0;
    std::uint64_t mismatchedBursts = 0;  // bursts sent while the two speeds differed
    std::uint64_t lostWhileClosed = 0;   // panel bytes that found the host port closed
};

class LinkEngine {
public:
    LinkEngine(Panel& panel, const LinkConfig& cfg = {});

    void Configure(const LinkConfig& cfg);
    const LinkConfig& Config() const { return cfg_; }

    // The host UART: opened (or re-opened) with its speed and parity, or
    // closed. Opening or closing discards the bytes that wait for the host.
    void SetHost(bool open, std::uint32_t baud, char parity, std::int64_t nowUs);
    bool HostOpen() const { return hostOpen_; }
    std::uint32_t HostBaud() const { return hostBaud_; }

    // The host writes bytes in one piece.
    void HostWrite(const std::uint8_t* data, std::size_t count, std::int64_t nowUs);

    // Runs every event due at or before nowUs.
    void Advance(std::int64_t nowUs);
    // Time of the earliest event still to come (after Advance), if any.
    std::optional<std::int64_t> NextEventUs() const;

    // Bytes that have reached the host by the last Advance.
    std::size_t Readable() const;
    bool TakeByte(std::uint8_t& b);
    // Every byte that has reached the host by the last Advance.
    std::vector<std::uint8_t> TakeAll();

    const LinkStats& Stats() const { return stats_; }
    Panel& GetPanel() { return panel_; }
    std::uint64_t FlippedBytes() const { return toPanelFaults_.flipped + toHostFaults_.flipped; }
    std::uint64_t DroppedBytes() const { return toPanelFaults_.dropped + toHostFaults_.dropped; }

private:
    struct Burst {
        std::int64_t startUs = 0;
        std::vector<std::uint8_t> bytes;
        std::uint32_t baud = 0;
        char parity = 'N';
    };
    struct Timed {
        std::int64_t atUs = 0;
        std::uint8_t b = 0;
    };
    static void InsertSorted(std::deque<Timed>& q, Timed t);
    void StartHostBurst(const Burst& burst);
    void DeliverToPanel(const Timed& t);
    void StartPanelBurst(const Burst& burst);

    Panel& panel_;
    LinkConfig cfg_;
    LineFaults toPanelFaults_, toHostFaults_;
    bool hostOpen_ = false;
    std::uint32_t hostBaud_ = 9600;
    char hostParity_ = 'N';
    std::int64_t nowUs_ = 0;
    std::int64_t hostTxFreeUs_ = 0;

    std::deque<Burst> hostBursts_;   // written by the host, not yet on the wire
    std::deque<Timed> toPanel_;      // on the wire towards the panel
    std::deque<Burst> panelBursts_;  // answers being prepared
    std::optional<std::int64_t> answerOutUs_;
    std::deque<Timed> toHost_;       // on the wire towards the host, or arrived
    LinkStats stats_;
};

}  // namespace panelsim
