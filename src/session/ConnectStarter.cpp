// Connecting: handshakes at every speed until the Starter answers, with the
// prompt blinking between bold and green bold for up to two minutes.
#include <string>

#include "session/Context.h"
#include "session/Stages.h"

namespace velmor {

namespace {
constexpr const char* kPrompt = "Run Service mode -> Restarts -> STARTER";  // 39 characters
constexpr std::uint32_t kConnectMs = 120000;
constexpr int kFaultLimit = 8;
}  // namespace

StageOutcome ConnectStarter(Context& ctx) {
    Window& w = ctx.window;
    w.AMadd("Connecting");
    int faults = 0;
    bool blink = false;
    bool connected = false;
    // Real time: a handshake round is short, its whole time counts.
    TickCounter elapsed(ctx.clock, 0xFFFF);
    do {
        const HandshakeResult r = ctx.link.Handshake();
        if (r == HandshakeResult::Connected) {
            connected = true;
        } else if (r == HandshakeResult::StarterFault && ++faults >= kFaultLimit) {
            w.AMstatus("bad FLASH version", 0, attr::kNormal);
            return StageOutcome::Ended;
        }
        if (!connected) {
            blink = !blink;
            w.AMstatus(kPrompt, 0, blink ? attr::kBold : attr::kGreenBold);
        }
        elapsed.Round();
    } while (!connected && elapsed.Elapsed() <= kConnectMs && !ctx.stopFlag);
    w.AMstatus(std::string(39, ' '), 0, attr::kNormal);
    if (connected) {
        w.AMstatus("   ok", 0, attr::kNormal);
        return StageOutcome::Continue;
    }
    if (!ctx.stopFlag) w.AMstatus("NO RS connection", 0, attr::kError);
    return StageOutcome::NoConnection;
}

}  // namespace velmor
