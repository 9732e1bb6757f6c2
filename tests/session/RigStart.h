#pragma once
// How the rigs of the session tests start a session: one sequence for all.
#include "session/Context.h"
#include "session/LinkSpeed.h"
#include "session/Outcomes.h"
#include "session/Stages.h"

namespace velmor::test {

// The first stages as CORVANTuniversal runs them: the session start (file
// check and port), the connection and the identification passes, each
// outcome setting the exit code.
inline StageOutcome RunToIdentification(Context& ctx, Launch launch) {
    StageOutcome o = SessionStart(ctx, launch);
    if (o == StageOutcome::Continue) o = ConnectStarter(ctx);
    if (o == StageOutcome::Continue) o = IdentifyPanel(ctx);
    SetExitCode(ctx, o);
    return o;
}

// A rig without a firmware file: the port COM1 opened (a fast link allowed
// or not), the Starter reached and the panel identified in a Test session.
// True when all three went through.
inline bool ConnectAndIdentify(Context& ctx, bool unattended, bool fastLink = true) {
    ctx.rs.selectedPort = "COM1";
    ctx.link.fastLinkAllowed = fastLink;
    ctx.decisions.unattended = unattended;
    ctx.programMode = false;
    return OpenLink(ctx) && ConnectStarter(ctx) == StageOutcome::Continue &&
           IdentifyPanel(ctx) == StageOutcome::Continue;
}

}  // namespace velmor::test
