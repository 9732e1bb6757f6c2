#pragma once
// The tests' own view of the wire format, written from the frame layout and
// independent of both the tool's protocol code and the emulator's parser.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "LinkEngine.h"
#include "Panel.h"

namespace panelsim::test {

using Bytes = std::vector<std::uint8_t>;

// A request: the opcode followed by a fixed pattern.
template <std::size_t N>
Bytes With(std::uint8_t op, const std::array<std::uint8_t, N>& p) {
    Bytes r{op};
    r.insert(r.end(), p.begin(), p.end());
    return r;
}

// FF FF L, bytes 1-3, bytes n..4, S, X (stuffed), FF.
inline Bytes Frame(const Bytes& req) {
    const std::size_t n = req.size();
    std::uint8_t s = 0x93, x = 0x78;
    for (std::uint8_t b : req) {
        s = static_cast<std::uint8_t>(s + b);
        x ^= b;
    }
    Bytes w{0xFF, 0xFF, static_cast<std::uint8_t>((n - 3) & 0xFF)};
    auto put = [&](std::uint8_t b) {
        w.push_back(b);
        if (b == 0xFF) w.push_back(0x00);
    };
    for (std::size_t i = 0; i < 3 && i < n; ++i) put(req[i]);
    for (std::size_t i = n; i > 3; --i) put(req[i - 1]);
    put(s);
    put(x);
    w.push_back(0xFF);
    return w;
}

struct Reply {
    std::uint8_t code = 0;
    Bytes data;
};

// Parses N, code, data, S, X; nullopt when incomplete or the checks fail.
inline std::optional<Reply> ParseReply(const Bytes& w) {
    if (w.size() < 2) return std::nullopt;
    const std::size_t n = w[0] == 0 ? 256 : w[0];
    if (w.size() != n + 4) return std::nullopt;
    std::uint8_t s = 0x93, x = 0x78;
    for (std::size_t i = 1; i < n + 2; ++i) {
        s = static_cast<std::uint8_t>(s + w[i]);
        x ^= w[i];
    }
    if (w[n + 2] != s || w[n + 3] != x) return std::nullopt;
    return Reply{w[1], Bytes(w.begin() + 2, w.begin() + 2 + static_cast<std::ptrdiff_t>(n))};
}

// Feeds a whole frame to a panel at one instant; the answer's wire bytes.
inline std::optional<Bytes> Feed(Panel& p, const Bytes& wire, std::int64_t& nowUs) {
    std::optional<Bytes> out;
    for (std::uint8_t b : wire)
        if (auto a = p.Receive(b, nowUs)) {
            out = a->wire;
            nowUs += static_cast<std::int64_t>(a->busyMs) * 1000;
            p.AnswerSent(nowUs);
        }
    nowUs += 1000;
    return out;
}

inline std::optional<Reply> Ask(Panel& p, const Bytes& req, std::int64_t& nowUs) {
    auto w = Feed(p, Frame(req), nowUs);
    if (!w) return std::nullopt;
    return ParseReply(*w);
}

}  // namespace panelsim::test
