#pragma once
// The ST command as the session sends it: a wrong answer shows the debug box
// (in every mode, unattended runs included); Yes cancels the operation.
#include <cstdint>
#include <vector>

#include "protocol/Commands.h"
#include "session/AskBox.h"
#include "session/Context.h"

namespace velmor {

inline std::vector<std::uint8_t> STCommand(Context& ctx, const std::vector<std::uint8_t>& data, std::uint8_t seconds,
                                           std::uint8_t expectedAnswer, std::uint8_t expectedCount, bool progress) {
    return STCommand(ctx.link, data, seconds, expectedAnswer, expectedCount, progress,
                     [&ctx](const std::string& text) { return AskBox(ctx.window, text, BoxType::Confirmation, false); });
}

inline std::vector<std::uint8_t> STCommand(Context& ctx, const StRequest& request) {
    return STCommand(ctx, request.data, request.seconds, st::AnswerTo(request.data.at(0)), request.answerCount,
                     request.progress);
}

}  // namespace velmor
