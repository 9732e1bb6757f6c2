// Connecting: handshakes at every speed until the Starter answers, with the
// prompt blinking between bold and green bold for up to two minutes.
#include <string>
#include <vector>

#include "protocol/Patterns.h"
#include "session/Context.h"
#include "session/Stages.h"
#include "session/Status.h"

namespace velmor {

namespace {
constexpr const char* kPrompt = "Run Service mode -> Restarts -> STARTER";  // 39 characters
constexpr std::uint32_t kConnectMs = 120000;
constexpr int kFaultLimit = 8;
constexpr int kRoundsPerSwitch = 3;            // unanswered handshake rounds between two switch requests
constexpr std::uint32_t kSwitchSilenceMs = 700;  // the updater answers at once

// A Starter update cut short after its restart leaves the updater in the
// program area, and the panel boots into it: it answers no handshake, only
// the switch request at 9600 bit/s (0x91), and then copies its Starter to
// 0x70000, which answers the next handshakes at 9600 bit/s. A Starter
// refuses the request and a running program ignores it, like the handshake.
// Whatever answers at 9600 bit/s is met there by the next handshake;
// otherwise the handshakes go on at the speed they had reached. True when
// the updater answered 0x91: the panel is being changed.
bool OfferSwitch(PanelLink& link) {
    const std::uint16_t speed = link.speed;
    if (speed != kSpeed9600) {
        link.speed = kSpeed9600;
        link.ApplySpeed();
    }
    const bool answered = link.Exchange(1, Request(0xA5).PutPattern(patterns::kSwitch), kSwitchSilenceMs, false);
    if (answered || speed == kSpeed9600) return answered && link.LastAnswer().code == answer::kAck;
    link.speed = speed;
    link.ApplySpeed();
    return false;
}

// What the line did while no Starter let the session on, for the record.
LineSeen SeenOnLine(std::uint64_t bytes, int faults) {
    LineSeen l;
    l.seen = true;
    l.bytes = bytes;
    l.faults = static_cast<std::uint32_t>(faults);
    l.kind = faults > 0 ? "faults" : bytes > 0 ? "bytes" : "silent";
    return l;
}

// The lines after "NO RS connection" that tell the technician what the line
// did in the connection window. The silent line's advice is longer than the
// status list is wide: it takes two lines, cut where the menu path begins.
std::vector<std::string> LineSeenLines(const LineSeen& l) {
    if (l.kind == "faults")
        return {"the Starter answered with " + std::to_string(l.faults) + (l.faults == 1 ? " fault" : " faults")};
    if (l.kind == "bytes") return {"bytes came back, but no Starter answered: is this the panel's port?"};
    return {"no byte came back: check the cable and start the Starter", "(Service mode -> Restarts -> STARTER)"};
}
}  // namespace

StageOutcome ConnectStarter(Context& ctx) {
    Window& w = ctx.window;
    w.AMadd("Connecting");
    int faults = 0;
    // Rounds in which a Starter answered whole but did not let the session
    // on: a fault byte, a refused code, a refused speed change, a refused
    // switch request.
    int answeredFaults = 0;
    const std::uint64_t bytesBefore = ctx.rs.bytesRead();
    int unanswered = 0;
    bool switched = false;
    bool blink = false;
    bool connected = false;
    // Real time: a handshake round is short, its whole time counts.
    TickCounter elapsed(ctx.clock, 0xFFFF);
    do {
        const std::uint32_t answersBefore = ctx.link.validAnswers;
        const HandshakeResult r = ctx.link.Handshake();
        if (r == HandshakeResult::StarterFault) ++answeredFaults;
        if (r == HandshakeResult::Connected) {
            connected = true;
        } else if (r == HandshakeResult::StarterFault && ++faults >= kFaultLimit) {
            w.AMstatus("bad FLASH version", 0, attr::kNormal);
            ctx.record.notes.lineSeen = SeenOnLine(ctx.rs.bytesRead() - bytesBefore, answeredFaults);
            return StageOutcome::StarterFailed;
        }
        if (!connected) {
            blink = !blink;
            w.AMstatus(kPrompt, 0, blink ? attr::kBold : attr::kGreenBold);
        }
        // Only a Program session offers the switch: a Test writes nothing,
        // and an updater the panel boots into stays unreached there.
        bool updaterAnswered = false;
        if (r == HandshakeResult::NoAnswer && ctx.programMode && ++unanswered % kRoundsPerSwitch == 0 &&
            !ctx.asked.stop && (updaterAnswered = OfferSwitch(ctx.link)) && !switched) {
            // The new Starter is being copied into place: the panel has
            // changed, and the updater stays in the program area until the
            // main flash is programmed.
            switched = true;
            ctx.decisions.panelWritten = true;
            TakeOverUpdater(ctx);
            w.AMstatus(std::string(39, ' '), 0, attr::kNormal);
            w.AMadd("Starter updater found");
        }
        if (r == HandshakeResult::NoAnswer && !updaterAnswered && ctx.link.validAnswers != answersBefore)
            ++answeredFaults;
        elapsed.Round();
    } while (!connected && elapsed.Elapsed() <= kConnectMs && !ctx.asked.stop);
    w.AMstatus(std::string(39, ' '), 0, attr::kNormal);
    if (connected) {
        StatusOk(w);
        ctx.record.notes.connected = true;
        return StageOutcome::Continue;
    }
    const LineSeen seen = SeenOnLine(ctx.rs.bytesRead() - bytesBefore, answeredFaults);
    ctx.record.notes.lineSeen = seen;
    const StageOutcome o = NoConnection(ctx);
    if (!ctx.asked.stop)
        for (const std::string& line : LineSeenLines(seen)) w.AMadd(line);
    return o;
}

}  // namespace velmor
