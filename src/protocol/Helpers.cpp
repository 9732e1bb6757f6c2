/*
 * Fits the session context to shared routines: the question box gets its text cut to 255
 * characters, the wait takes its time from the context's clock, and the two image copies pass on
 * to the overloads that take the buffer itself.
 */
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
        // Leaving here keeps ms - elapsed at 1 or more, so the unsigned subtraction below cannot
        // wrap.
        if (elapsed >= ms || ctx.stopFlag) break;
        // Sleep in the OS until the next round; short enough to keep the
        // window responsive.
        ctx.clock.SleepMs(std::min<std::uint32_t>(10, ms - elapsed));
    }
}

void ImageStore(Context& ctx, std::uint32_t offset, const std::uint8_t* src, std::uint16_t count) {
    ImageStore(ctx.image, offset, src, count);
}

void ImageFetch(Context& ctx, std::uint32_t offset, std::uint8_t* dst, std::uint16_t count) {
    ImageFetch(ctx.image, offset, dst, count);
}

}  // namespace velmor
