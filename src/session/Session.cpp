#include "session/Session.h"

#include <functional>
#include <initializer_list>

#include "session/Context.h"
#include "session/LinkSpeed.h"
#include "session/Outcomes.h"
#include "session/SessionRecord.h"
#include "session/Stages.h"

namespace velmor {

void SetExitCode(Context& ctx, StageOutcome o) {
    const int code = ExitCodeOf(o);
    // A negative code leaves the earlier exit code standing.
    if (code < 0) return;
    ctx.exitCode = code;
    // The letter is ORed into bits 8 to 15: 0x41 adds 0x4100.
    if (o == StageOutcome::Unchanged || o == StageOutcome::Written)
        ctx.exitCode |= static_cast<int>((ctx.panel.regMaskLetter & 0xFF) << 8);
}

void CORVANTuniversal(Context& ctx, Launch launch) {
    using Stage = std::function<StageOutcome(Context&)>;
    struct Named {
        const char* name;
        Stage run;
    };
    const std::initializer_list<Named> stages = {
        {"SessionStart", [launch](Context& c) { return SessionStart(c, launch); }},
        {"ConnectStarter", ConnectStarter},
        {"IdentifyPanel", IdentifyPanel},
        {"VersionPolicy", VersionPolicy},
        {"SettingsConversions", SettingsConversions},
        {"MainFlash", MainFlash},
        {"StStage", StStage},
        {"FinishSession", FinishSession},
    };
    SessionRecorder recorder(ctx, launch == Launch::Unattended);
    for (const Named& stage : stages) {
        recorder.StageBegins();
        const StageOutcome o = WithPortLost(ctx.link, stage.run(ctx));
        SetExitCode(ctx, o);
        recorder.StageEnded(stage.name, o);
        if (o != StageOutcome::Continue) {
            // A port that did not open again on the way says why, after
            // the texts of the stage that met it.
            ShowPortError(ctx);
            return;
        }
    }
}

}  // namespace velmor
