#include "Uart.h"

#include <bit>

namespace panelsim {

namespace {

bool HasParity(char parity) { return parity == 'E' || parity == 'O' || parity == 'e' || parity == 'o'; }

std::uint8_t ParityBit(std::uint8_t b, char parity) {
    const bool oddOnes = (std::popcount(b) & 1) != 0;
    const bool even = parity == 'E' || parity == 'e';
    // Even parity makes the count of ones even, odd parity makes it odd.
    return even ? (oddOnes ? 1 : 0) : (oddOnes ? 0 : 1);
}

}  // namespace

int FrameBits(char parity) { return HasParity(parity) ? 11 : 10; }

double CharTimeUs(std::uint32_t baud, char parity) {
    if (baud == 0) return 0.0;
    return FrameBits(parity) * 1e6 / baud;
}

std::vector<RxByte> Resample(const std::uint8_t* data, std::size_t count, std::uint32_t txBaud, char txParity,
                             std::uint32_t rxBaud, char rxParity) {
    std::vector<RxByte> out;
    if (count == 0) return out;
    const bool txPar = HasParity(txParity);
    const bool rxPar = HasParity(rxParity);
    if (txBaud == rxBaud && txPar == rxPar && (!txPar || ParityBit(0, txParity) == ParityBit(0, rxParity))) {
        const double t = CharTimeUs(txBaud, txParity);
        out.reserve(count);
        for (std::size_t i = 0; i < count; ++i) out.push_back({data[i], t * static_cast<double>(i + 1)});
        return out;
    }
    if (txBaud == 0 || rxBaud == 0) return out;

    // The sender's waveform, one entry per bit time: start 0, data LSB first,
    // parity, stop 1; the idle line after it is 1.
    std::vector<std::uint8_t> bits;
    bits.reserve(count * 11);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = data[i];
        bits.push_back(0);
        for (int j = 0; j < 8; ++j) bits.push_back((b >> j) & 1);
        if (txPar) bits.push_back(ParityBit(b, txParity));
        bits.push_back(1);
    }

    // Exact time in units of 1 / (2 * txBaud * rxBaud) seconds: a sender bit
    // lasts 2 * rxBaud units, a receiver bit 2 * txBaud units.
    const std::int64_t ts = 2 * static_cast<std::int64_t>(rxBaud);
    const std::int64_t tr = 2 * static_cast<std::int64_t>(txBaud);
    const double usPerUnit = 1e6 / (2.0 * static_cast<double>(txBaud) * static_cast<double>(rxBaud));
    const std::int64_t n = static_cast<std::int64_t>(bits.size());
    auto level = [&](std::int64_t t) -> std::uint8_t {
        if (t < 0) return 1;
        const std::int64_t k = t / ts;
        return k < n ? bits[static_cast<std::size_t>(k)] : 1;
    };

    std::int64_t cursor = 0;
    for (;;) {
        // The receiver waits for the line to be low.
        std::int64_t k = cursor / ts;
        std::int64_t start = -1;
        if (k < n && bits[static_cast<std::size_t>(k)] == 0) {
            start = cursor;
        } else {
            for (++k; k < n; ++k)
                if (bits[static_cast<std::size_t>(k)] == 0) {
                    start = k * ts;
                    break;
                }
        }
        if (start < 0) break;
        const std::int64_t mid = start + tr / 2;
        if (level(mid) != 0) {  // a glitch, not a start bit
            cursor = mid;
            continue;
        }
        std::uint8_t value = 0;
        for (int j = 0; j < 8; ++j)
            if (level(start + (1 + j) * tr + tr / 2)) value = static_cast<std::uint8_t>(value | (1u << j));
        const std::int64_t stopAt = start + (9 + (rxPar ? 1 : 0)) * tr + tr / 2;
        const bool stopHigh = level(stopAt) != 0;
        out.push_back({value, static_cast<double>(stopAt) * usPerUnit});
        if (!stopHigh && value == 0) {
            // A break: one 0x00, then the receiver waits for the line to rise.
            std::int64_t j = stopAt / ts;
            while (j < n && bits[static_cast<std::size_t>(j)] == 0) ++j;
            cursor = j * ts;
        } else {
            cursor = stopAt;
        }
    }
    return out;
}

bool LineFaults::Chance(double rate) {
    if (rate <= 0.0) return false;
    if (rate >= 1.0) return true;
    // 32 random bits against the rate: the same sequence on every platform.
    return static_cast<double>(rng_()) < rate * 4294967296.0;
}

void LineFaults::Apply(std::vector<RxByte>& bytes) {
    if (!Active()) return;
    std::vector<RxByte> kept;
    kept.reserve(bytes.size());
    for (RxByte b : bytes) {
        if (Chance(cfg_.drop)) {
            ++dropped;
            continue;
        }
        if (Chance(cfg_.noise)) {
            b.value = static_cast<std::uint8_t>(b.value ^ (1u << (rng_() % 8)));
            ++flipped;
        }
        kept.push_back(b);
    }
    bytes.swap(kept);
}

}  // namespace panelsim
