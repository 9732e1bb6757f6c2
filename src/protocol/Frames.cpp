// The link layer to the Starter: request frames out, answer frames in.
#include "protocol/Frames.h"

#include <algorithm>

#include "link/LinkSpeed.h"
#include "protocol/Patterns.h"
#include "session/Context.h"

namespace velmor {

// Starts from 0x93 and wraps at 8 bits: bytes 0x61, 0x10 give 0x04. With the seeds of both sums
// not zero, a frame of nothing but zeros fails the check.
std::uint8_t FrameSum(const std::uint8_t* p, std::size_t n) {
    std::uint8_t s = 0x93;
    for (std::size_t i = 0; i < n; ++i) s = static_cast<std::uint8_t>(s + p[i]);
    return s;
}

// The same bytes 0x61, 0x10 give 0x78 ^ 0x61 ^ 0x10 = 0x09.
std::uint8_t FrameXor(const std::uint8_t* p, std::size_t n) {
    std::uint8_t x = 0x78;
    for (std::size_t i = 0; i < n; ++i) x = static_cast<std::uint8_t>(x ^ p[i]);
    return x;
}

// With `stuff` a 0xFF is followed by 0x00, which sets it apart from the bare 0xFF bytes that open
// and close a frame.
void SendByte(Context& ctx, std::uint8_t b, bool stuff) {
    ctx.rs.RSadd(b);
    if (stuff && b == 0xFF) ctx.rs.RSadd(static_cast<std::uint8_t>(0x00));
}

void SendFrame(Context& ctx, std::uint16_t n) {
    if (n < 3 || n > kMaxRequest) return;
    const std::uint8_t* req = ctx.request.data() + 1;  // request bytes 1..n
    SendByte(ctx, 0xFF, false);
    SendByte(ctx, 0xFF, false);
    // The number of bytes after the first three; a page write of 259 gives 256, which goes out as
    // 0.
    SendByte(ctx, static_cast<std::uint8_t>(n - 3), false);
    for (std::uint16_t i = 1; i <= 3; ++i) SendByte(ctx, ctx.request[i], true);
    // From byte 4 on the request travels last byte first.
    for (std::uint16_t i = n; i >= 4; --i) SendByte(ctx, ctx.request[i], true);
    // Taken over the request in buffer order; neither sum depends on the order of the bytes, so
    // sending them reversed makes no difference.
    SendByte(ctx, FrameSum(req, n), true);
    SendByte(ctx, FrameXor(req, n), true);
    SendByte(ctx, 0xFF, false);
    ctx.rs.RSflush();
}

// Bytes go straight into ctx.answer, so after false it can hold part of a frame mixed with older
// bytes. It needs room for 258 bytes: count, code and up to 256 of data.
bool ReceiveFrame(Context& ctx, std::uint32_t budget, bool progress) {
    enum class St { Count, Code, Data, Sum, Xor, Done };
    St st = St::Count;
    std::uint32_t remaining = 0;
    std::size_t pos = 2;
    std::uint8_t rxSum = 0, rxXor = 0;
    std::uint32_t elapsed = 0;
    std::uint16_t last = ctx.clock.Tick16();
    do {
        std::uint8_t b = 0;
        if (ctx.rs.RSread(b)) {
            last = ctx.clock.Tick16();
            switch (st) {
                case St::Count:
                    ctx.answer[0] = b;
                    st = St::Code;
                    break;
                case St::Code:
                    ctx.answer[1] = b;
                    // A count of 0 means 256, so every complete frame has at least one data byte
                    // and answer[2] is always from this answer.
                    remaining = ctx.answer[0] == 0 ? 256u : ctx.answer[0];
                    pos = 2;
                    st = St::Data;
                    break;
                case St::Data:
                    ctx.answer[pos++] = b;
                    if (--remaining == 0) st = St::Sum;
                    break;
                case St::Sum:
                    rxSum = b;
                    st = St::Xor;
                    break;
                case St::Xor:
                    rxXor = b;
                    st = St::Done;
                    break;
                case St::Done:
                    break;
            }
        } else {
            // Idle round: let the window run, then sleep until a byte comes
            // (at most 10 ms).
            ctx.window.pump();
            ctx.rs.WaitReadable(10);
        }
        const std::uint16_t now = ctx.clock.Tick16();
        // Reading a byte resets `last`, so in effect only idle time adds up, over the whole frame.
        // One pass counts for at most 55, so a long stall in the window's pump does not use up the
        // budget.
        elapsed += std::min<std::uint16_t>(TickDiff(now, last), 55);
        last = now;
        if (progress) ctx.window.AMprogress(static_cast<int>(elapsed), static_cast<int>(budget), 1);
    } while (elapsed < budget && st != St::Done && !ctx.stopFlag);

    if (st != St::Done) return false;
    const std::uint8_t* covered = ctx.answer.data() + 1;  // code and data
    // Both sums cover code and data but not the count: 3 data bytes leave pos at 5 and give 4
    // covered bytes.
    const std::size_t len = pos - 1;
    return rxSum == FrameSum(covered, len) && rxXor == FrameXor(covered, len);
}

// Sends at least once, even with attempts 0. The request buffer is not changed between attempts.
bool Exchange(Context& ctx, std::uint16_t attempts, std::uint16_t n, std::uint32_t budget, bool progress) {
    std::uint16_t attempt = 0;
    bool ok = false;
    do {
        // Before the third and later sends: re-open at the same speed, which
        // drops whatever is left on the line.
        if (attempt >= 2) ApplyLinkSpeed(ctx);
        ++attempt;
        SendFrame(ctx, n);
        ok = ReceiveFrame(ctx, budget, progress);
    } while (!ok && attempt < attempts);
    return ok;
}

namespace {

template <std::size_t N>
std::uint16_t PutRequest(Context& ctx, std::uint8_t opcode, const std::array<std::uint8_t, N>& pattern) {
    ctx.request[1] = opcode;
    std::copy(pattern.begin(), pattern.end(), ctx.request.begin() + 2);
    return static_cast<std::uint16_t>(N + 1);
}

}  // namespace

int Handshake(Context& ctx) {
    const std::uint16_t n = PutRequest(ctx, 0x0D, patterns::kHandshake);
    if (!Exchange(ctx, 2, n, 700, false)) {
        // No valid answer at this speed: move on to another, so that the caller's next handshake
        // tries that one.
        StepLinkSpeed(ctx);
        return 1;
    }
    if (ctx.answer[1] != answer::kDone) return 1;
    if (ctx.answer[2] != 0) {
        StepLinkSpeed(ctx);
        return 2;
    }
    if (ctx.linkSpeed == 0 && ctx.fastLinkAllowed) {
        const std::uint16_t m = PutRequest(ctx, 0x14, patterns::kSpeedChange);
        // Asked once only; on failure linkSpeed stays 0 and the result is 1, although the
        // handshake itself was answered.
        if (!Exchange(ctx, 1, m, 1000, false) || ctx.answer[1] != answer::kDone) return 1;
        if (ctx.answer[2] == 0) {
            ctx.linkSpeed = 2;
        } else if (ctx.answer[2] == 1) {
            ctx.linkSpeed = 1;
        } else {
            return 1;
        }
        // Only now, since the answer to the speed request still had to be received at the old
        // speed.
        ApplyLinkSpeed(ctx);
    }
    return 0;
}

}  // namespace velmor
