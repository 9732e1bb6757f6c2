#include "session/Helpers.h"

#include <algorithm>
#include <cstring>

#include "session/Context.h"

namespace velmor {

StageOutcome EndingBox(Context& ctx, const std::string& text, StageOutcome o, bool show) {
    const std::string cut = Cut255(text);
    if (show) AskBox(ctx.window, cut, BoxType::Error, true);
    ctx.record.notes.endReason = cut;
    if (ctx.decisions.unattended) {
        // One status line per line of the box.
        std::size_t from = 0;
        for (;;) {
            const std::size_t end = cut.find_first_of("\r\n", from);
            ctx.window.AMadd(cut.substr(from, end == std::string::npos ? std::string::npos : end - from));
            if (end == std::string::npos) break;
            from = end + 1;
        }
    }
    return o;
}

}  // namespace velmor
