#include "session/Session.h"

#include <functional>
#include <initializer_list>

#include "session/Context.h"
#include "session/LinkSpeed.h"
#include "session/Outcomes.h"
#include "session/Stages.h"

namespace velmor {

void SetExitCode(Context& ctx, StageOutcome o) {
    const int code = ExitCodeOf(o);
    if (code < 0) return;
    ctx.exitCode = code;
    if (o == StageOutcome::Unchanged || o == StageOutcome::Written)
        ctx.exitCode |= static_cast<int>((ctx.panel.regMaskLetter & 0xFF) << 8);
}

void CORVANTuniversal(Context& ctx, Launch launch) {
    using Stage = std::function<StageOutcome(Context&)>;
    const std::initializer_list<Stage> stages = {
        [launch](Context& c) { return SessionStart(c, launch); },
        ConnectStarter,
        IdentifyPanel,
        VersionPolicy,
        SettingsConversions,
        MainFlash,
        StStage,
        FinishSession,
    };
    for (const Stage& stage : stages) {
        const StageOutcome o = WithPortLost(ctx, stage(ctx));
        SetExitCode(ctx, o);
        if (o != StageOutcome::Continue) return;
    }
}

}  // namespace velmor
