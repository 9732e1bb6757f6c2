#include "shell/Commands.h"

#include "protocol/Commands.h"
#include "session/Context.h"
#include "session/FileCheck.h"
#include "session/Helpers.h"
#include "session/LinkSpeed.h"
#include "session/ServiceGlue.h"
#include "session/Session.h"
#include "session/Status.h"

namespace velmor {

void AllDisable(Context& ctx, ShellWindow& shell) {
    shell.SetCommandsEnabled(false);
    shell.SetStopEnabled(true);
    shell.TakeKeyboard();
    ctx.window.pump();
    ctx.asked.stop = false;
}

void AllEnable(Context& ctx, ShellWindow& shell) {
    shell.SetCommandsEnabled(true);
    shell.SetStopEnabled(false);
    ctx.window.pump();
    if (!ctx.decisions.portReady || ctx.asked.stop) {
        shell.ClearPortChoice();
        ctx.rs.selectedPort.clear();
    }
    ctx.window.SetStatusPanel(1, " " + ctx.rs.selectedPort);
}

void OpenCommand(Context& ctx, ShellWindow& shell) {
    if (shell.Busy()) return;
    AllDisable(ctx, shell);
    OpenFile(ctx, true);
    AllEnable(ctx, shell);
}

namespace {

void Session(Context& ctx, ShellWindow& shell, bool program) {
    if (shell.Busy()) return;
    AllDisable(ctx, shell);
    ctx.programMode = program;
    CORVANTuniversal(ctx, Launch::Window);
    ctx.rs.RSdone();
    AllEnable(ctx, shell);
}

void AskAbort(Context& ctx) {
    if (AskBox(ctx.window, "Abort ?", BoxType::Confirmation, false)) ctx.asked.stop = true;
}

}  // namespace

void ProgramCommand(Context& ctx, ShellWindow& shell) { Session(ctx, shell, true); }

void TestCommand(Context& ctx, ShellWindow& shell) { Session(ctx, shell, false); }

void RestartCommand(Context& ctx, ShellWindow& shell) {
    if (shell.Busy()) return;
    AllDisable(ctx, shell);
    ctx.decisions.portLost = false;
    ctx.decisions.portReady = OpenLink(ctx);
    if (ctx.decisions.portReady) {
        ctx.window.AMadd("Restarting panel");
        const bool ok = Restart(ctx.link);
        ctx.rs.RSdone();
        // The port may not have opened again on the way (exit code 2).
        SetExitCode(ctx, WithPortLost(ctx, StageOutcome::Ended));
        if (!ctx.asked.stop) {
            if (ok) StatusOk(ctx.window);
            else StatusError(ctx.window);
        }
    }
    AllEnable(ctx, shell);
}

void StopCommand(Context& ctx, ShellWindow& shell) {
    if (!shell.StopEnabled()) return;
    AskAbort(ctx);
}

void KeyCommand(Context& ctx, ShellWindow& shell, int k) {
    if (!shell.StopEnabled()) return;
    switch (k) {
        case key::kEnter:
            if (ServiceMode(ctx)) ctx.asked.forceStarterUpdate = true;
            break;
        case key::kCtrlS:
            AskAbort(ctx);
            break;
        case key::kEsc:
            if (ServiceMode(ctx)) ctx.asked.skipStarterCheck = true;
            break;
        default:
            break;
    }
}

std::string BoxLines(const std::string& text) {
    std::string t;
    t.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            t += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            t += text[i];
        }
    }
    return t;
}

}  // namespace velmor
