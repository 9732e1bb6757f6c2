#pragma once
// The serial line between the host and the panel: what a UART receives when
// the sender's bit rate or parity differs from its own, how long bytes take on
// the wire, and the random faults of a bad line (bit errors, lost bytes).
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace panelsim {

// Bits one character takes on the wire: start, 8 data, parity if any, stop.
int FrameBits(char parity);

// Microseconds one character takes at `baud`.
double CharTimeUs(std::uint32_t baud, char parity);

struct RxByte {
    std::uint8_t value = 0;
    // When the receiver has the byte (its stop bit sampled), in microseconds
    // from the start of the first transmitted start bit.
    double atUs = 0.0;
};

// The characters a receiver at rxBaud/rxParity takes out of `data` sent back
// to back at txBaud/txParity (8 data bits, one stop bit). With equal settings
// the bytes come through unchanged; otherwise the receiver samples the
// sender's waveform at its own bit times and delivers what it sees: fewer or
// more bytes, other values, a single 0x00 for a line held low beyond a whole
// character (a break). Deterministic.
std::vector<RxByte> Resample(const std::uint8_t* data, std::size_t count, std::uint32_t txBaud, char txParity,
                             std::uint32_t rxBaud, char rxParity);

// Bit errors and lost bytes of a bad line. Rates are per byte: `noise` is the
// chance that a byte gets one bit flipped, `drop` the chance that it is lost.
struct LineFaultConfig {
    double noise = 0.0;
    double drop = 0.0;
    std::uint32_t seed = 1;
};

class LineFaults {
public:
    explicit LineFaults(const LineFaultConfig& cfg = {}) : cfg_(cfg), rng_(cfg.seed) {}
    void Configure(const LineFaultConfig& cfg) {
        cfg_ = cfg;
        rng_.seed(cfg.seed);
    }
    bool Active() const { return cfg_.noise > 0.0 || cfg_.drop > 0.0; }
    // Applies the faults to the bytes of one burst in place.
    void Apply(std::vector<RxByte>& bytes);

    std::uint64_t flipped = 0;  // bytes that got a bit error
    std::uint64_t dropped = 0;  // bytes lost

private:
    bool Chance(double rate);
    LineFaultConfig cfg_;
    std::mt19937 rng_;
};

}  // namespace panelsim
