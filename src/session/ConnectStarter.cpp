// Connecting: handshakes at every speed until the Starter answers, with the
// prompt blinking between bold and green bold for up to two minutes.
#include <string>

#include "protocol/Frames.h"
#include "session/Context.h"
#include "session/Stages.h"

namespace velmor {

namespace {
constexpr const char* kPrompt = "Run Service mode -> Restarts -> STARTER";  // 39 characters
constexpr std::uint32_t kConnectMs = 120000;
constexpr int kFaultLimit = 8;
}  // namespace

bool ConnectStarter(Context& ctx) {
    Window& w = ctx.window;
    w.AMadd("Connecting");
    int faults = 0;
    bool blink = false;
    bool connected = false;
    std::uint32_t elapsed = 0;
    std::uint16_t last = ctx.clock.Tick16();
    do {
        const int r = Handshake(ctx);
        if (r == 0) {
            connected = true;
        } else if (r == 2 && ++faults >= kFaultLimit) {
            w.AMstatus("bad FLASH version", 0, 0);
            return false;
        }
        if (!connected) {
            blink = !blink;
            w.AMstatus(kPrompt, 0, blink ? 8 : 10);
        }
        const std::uint16_t now = ctx.clock.Tick16();
        elapsed += TickDiff(now, last);
        last = now;
    } while (!connected && elapsed <= kConnectMs && !ctx.stopFlag);

    w.AMstatus(std::string(39, ' '), 0, 0);
    if (connected) {
        w.AMstatus("   ok", 0, 0);
        return true;
    }
    if (!ctx.stopFlag) w.AMstatus("NO RS connection", 0, 9);
    ctx.exitCode = exitcode::kNoConnection;
    return false;
}

}  // namespace velmor
