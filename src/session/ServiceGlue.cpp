#include "session/ServiceGlue.h"

#include "session/Context.h"

namespace velmor {

bool ServiceMode(Context& ctx) {
    if (ctx.serviceModeTested) return ctx.serviceMode;
    // Set before the test, so that a false answer is kept as well and the marker is not tested
    // again.
    ctx.serviceModeTested = true;
    ctx.serviceMode = MarkerHoldsServiceCode(ctx.input.settings);
    return ctx.serviceMode;
}

void LogLine(Context& ctx, const std::string& text) {
    if (!ServiceMode(ctx)) return;
    AppendLogLine(ctx.input.settings, text);
}

bool PermissionCheck(Context& ctx, std::uint8_t kind, bool useFile) {
    if (!ServiceMode(ctx)) return false;
    const PermissionPeers peers{.window = ctx.window,
                                .clock = ctx.clock,
                                .tcp = ctx.tcp,
                                .settings = ctx.input.settings,
                                .stop = ctx.asked.stop,
                                .id = ctx.permissionId,
                                .random = [&ctx](std::uint32_t n) { return ctx.Random(n); },
                                .panelText = ctx.panel.programText,
                                .fileText = ctx.input.file.programText};
    return PermissionExchange(peers, kind, useFile);
}

void RenewPermissionId(Context& ctx) {
    RenewPermissionId(ctx.permissionId, [&ctx](std::uint32_t n) { return ctx.Random(n); });
}

}  // namespace velmor
