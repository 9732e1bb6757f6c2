/*
 * Sets up the session context: image buffers start as 0xFF, like erased flash, and the link
 * reports back through callbacks into the context.
 */
#include "session/Context.h"

#include "session/LinkSpeed.h"
#include "session/Status.h"

namespace velmor {

Inputs::Inputs(const Edition& e) : edition(e), image(kImageSize, 0xFF), stImage(kStImageSize, 0xFF) {}

Context::Context(Window& w, Clock& c, SerialPort& s, TcpClient& t, const Edition& e)
    : statusList(w), window(statusList), clock(c), serial(s), tcp(t), input(e), rs(s, c, statusList) {
    record.started = UtcNow();
    // These callbacks capture this, so the Context must outlive their use and stay at its address.
    link.pump = [this] { window.pump(); };
    link.progress = [this](int done, int total) { ProgressOf(window, done, total); };
    link.onSpeedApplied = [this](std::uint16_t speed, bool ok) { ReportLinkSpeed(*this, speed, ok); };
    link.random = [this](std::uint32_t n) { return Random(n); };
}

}  // namespace velmor
