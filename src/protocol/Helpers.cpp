#include "protocol/Helpers.h"

#include <algorithm>
#include <cstring>

#include "session/Context.h"

namespace velmor {

bool AskBox(Context& ctx, const std::string& text, BoxType type, bool okOnly) {
    const bool yes = ctx.window.AskBox(Cut255(text), type, okOnly);
    return okOnly ? false : yes;
}

void WaitMs(Context& ctx, std::uint16_t ms) {
    std::uint32_t elapsed = 0;
    std::uint16_t last = ctx.clock.Tick16();
    for (;;) {
        ctx.window.pump();
        const std::uint16_t now = ctx.clock.Tick16();
        elapsed += std::min<std::uint16_t>(TickDiff(now, last), 55);
        last = now;
        if (elapsed >= ms || ctx.stopFlag) break;
        // Sleep in the OS until the next round; short enough to keep the
        // window responsive.
        ctx.clock.SleepMs(std::min<std::uint32_t>(10, ms - elapsed));
    }
}

std::string HexText(std::uint32_t value, int digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (int i = digits - 1; i >= 0; --i) {
        const int shift = 4 * i;
        s += shift >= 32 ? '0' : kDigits[(value >> shift) & 0xF];
    }
    return s;
}

std::string DecText(long long value, std::uint16_t width) {
    std::string s = std::to_string(value);
    if (s.size() < width) s.insert(0, width - s.size(), ' ');
    return s;
}

bool BitSet(long long value, int bit) {
    if (bit < 0 || bit > 31) return false;
    return ((static_cast<unsigned long long>(value) >> bit) & 1u) != 0;
}

void ImageStore(Context& ctx, std::uint32_t offset, const std::uint8_t* src, std::uint16_t count) {
    if (offset >= ctx.image.size()) return;
    const std::size_t n = std::min<std::size_t>(count, ctx.image.size() - offset);
    std::memcpy(ctx.image.data() + offset, src, n);
}

void ImageFetch(Context& ctx, std::uint32_t offset, std::uint8_t* dst, std::uint16_t count) {
    if (offset >= ctx.image.size()) return;
    const std::size_t n = std::min<std::size_t>(count, ctx.image.size() - offset);
    std::memcpy(dst, ctx.image.data() + offset, n);
}

}  // namespace velmor
