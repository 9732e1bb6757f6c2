/*
 * Overloads that take the session context and hand its window, link or image buffer on to the
 * function of the same name, so session code need not pick the member itself.
 */
#include "session/Helpers.h"

#include <algorithm>
#include <cstring>

#include "session/Context.h"

namespace velmor {

bool AskBox(Context& ctx, const std::string& text, BoxType type, bool okOnly) {
    return AskBox(ctx.window, text, type, okOnly);
}

void WaitMs(Context& ctx, std::uint16_t ms) { ctx.link.WaitMs(ms); }

void ImageStore(Context& ctx, std::uint32_t offset, const std::uint8_t* src, std::uint16_t count) {
    ImageStore(ctx.input.image, offset, src, count);
}

void ImageFetch(Context& ctx, std::uint32_t offset, std::uint8_t* dst, std::uint16_t count) {
    ImageFetch(ctx.input.image, offset, dst, count);
}

}  // namespace velmor
