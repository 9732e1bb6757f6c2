#pragma once
// Block check values: the three values S, X and Y over a run of bytes in
// address order. The panel's Starter computes them for a 512-byte block of
// its flash; the tool computes them from the file image (per block for the
// comparison and verification, over the whole image for the file check).
#include <cstddef>
#include <cstdint>

namespace velmor {

struct CheckValues {
    static constexpr std::uint16_t kStartS = 0xB094;
    static constexpr std::uint8_t kStartX = 0x7A;
    static constexpr std::uint8_t kStartY = 0x3E;

    std::uint16_t S = kStartS;  // 16-bit sum
    std::uint8_t X = kStartX;   // exclusive-or byte
    std::uint8_t Y = kStartY;   // add-and-swap byte

    void Add(std::uint8_t v) {
        S = static_cast<std::uint16_t>(S + v);
        X = static_cast<std::uint8_t>(X ^ v);
        const std::uint8_t t = static_cast<std::uint8_t>(Y + v);
        Y = static_cast<std::uint8_t>((t << 4) | (t >> 4));
    }
    void Add(const std::uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) Add(p[i]);
    }
    void Reset() { *this = CheckValues{}; }

    friend bool operator==(const CheckValues&, const CheckValues&) = default;
};

// The check values of one run of bytes, from the start values.
inline CheckValues ComputeBlockCheck(const std::uint8_t* p, std::size_t n) {
    CheckValues v;
    v.Add(p, n);
    return v;
}

}  // namespace velmor
