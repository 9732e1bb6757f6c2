#pragma once
#include <cstddef>
#include <cstdint>

namespace velmor {

struct Context;

// Answer codes of the Starter.
namespace answer {
constexpr std::uint8_t kAck = 0x91;         // accepted, no data expected
constexpr std::uint8_t kDone = 0x92;        // done, with data where the command returns some
constexpr std::uint8_t kError = 0x93;       // refused: "Error"
constexpr std::uint8_t kBadCommand = 0x94;  // refused: "bad command"
}  // namespace answer

constexpr std::uint16_t kMaxRequest = 259;

// Check bytes of a frame, the same in both directions:
// S = 0x93 + sum of the bytes, X = 0x78 xor the bytes.
std::uint8_t FrameSum(const std::uint8_t* p, std::size_t n);
std::uint8_t FrameXor(const std::uint8_t* p, std::size_t n);

// Queues b; with stuff set a 0xFF is followed by 0x00 on the wire.
void SendByte(Context& ctx, std::uint8_t b, bool stuff);
// Frames request bytes 1..n (3 <= n <= 259) and writes them in one piece:
// FF FF L, bytes 1..3, bytes n..4, S, X, FF. Other lengths send nothing.
void SendFrame(Context& ctx, std::uint16_t n);
// Parses one answer (N, code, data, S, X) into ctx.answer. The budget counts
// line silence in ms, at most 55 ms per idle round; the stop flag ends the
// wait. True only for a complete answer whose check bytes match.
bool ReceiveFrame(Context& ctx, std::uint32_t budget, bool progress);
// Up to `attempts` sends of request bytes 1..n, each followed by a receive;
// the link speed is re-applied (draining the input) before the third and
// later sends. True at the first valid answer.
bool Exchange(Context& ctx, std::uint16_t attempts, std::uint16_t n, std::uint32_t budget, bool progress);
// The handshake and, when allowed, the speed change.
// 0 = connected, 1 = no usable answer, 2 = the Starter reports a fault.
int Handshake(Context& ctx);

}  // namespace velmor
