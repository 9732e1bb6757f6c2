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

void AllDisable(ShellWindow& shell, Window& window, bool& stop) {
    shell.SetCommandsEnabled(false);
    shell.SetStopEnabled(true);
    shell.TakeKeyboard();
    window.pump();
    stop = false;
}

void AllEnable(Context& ctx, ShellWindow& shell) {
    shell.SetCommandsEnabled(true);
    shell.SetStopEnabled(false);
    ctx.window.pump();
    if (!ctx.decisions.portReady || ctx.asked.stop) {
        shell.ClearPortChoice();
        ctx.rs.selectedPort.clear();
    }
    // Built after the port may have been forgotten; the panel then shows a single blank.
    ctx.window.SetStatusPanel(1, " " + ctx.rs.selectedPort);
}

void OpenCommand(Context& ctx, ShellWindow& shell) {
    if (shell.Busy()) return;
    AllDisable(shell, ctx.window, ctx.asked.stop);
    OpenFile(ctx, true);
    AllEnable(ctx, shell);
}

namespace {

void Session(Context& ctx, ShellWindow& shell, bool program) {
    if (shell.Busy()) return;
    AllDisable(shell, ctx.window, ctx.asked.stop);
    ctx.programMode = program;
    CORVANTuniversal(ctx, Launch::Window);
    ctx.rs.RSdone();
    AllEnable(ctx, shell);
}

void AskAbort(Window& window, bool& stop) {
    if (AskBox(window, "Abort ?", BoxType::Confirmation, false)) stop = true;
}

}  // namespace

void ProgramCommand(Context& ctx, ShellWindow& shell) { Session(ctx, shell, true); }

void TestCommand(Context& ctx, ShellWindow& shell) { Session(ctx, shell, false); }

void RestartCommand(Context& ctx, ShellWindow& shell) {
    if (shell.Busy()) return;
    AllDisable(shell, ctx.window, ctx.asked.stop);
    ctx.link.portLost = false;
    ctx.decisions.portOpenedOnce = false;
    ctx.record.notes.portError.clear();
    ctx.record.notes.portErrorShown = false;
    ctx.decisions.portReady = OpenLink(ctx);
    if (ctx.decisions.portReady) {
        ctx.window.AMadd("Restarting panel");
        const bool ok = Restart(ctx.link);
        ctx.rs.RSdone();
        // The port may not have opened again on the way (exit code 2).
        SetExitCode(ctx, WithPortLost(ctx.link, StageOutcome::Ended));
        if (!ctx.asked.stop) {
            if (ok) StatusOk(ctx.window);
            else StatusError(ctx.window);
        }
        ShowPortError(ctx);
    }
    AllEnable(ctx, shell);
}

void StopCommand(Context& ctx, ShellWindow& shell) {
    if (!shell.StopEnabled()) return;
    AskAbort(ctx.window, ctx.asked.stop);
}

void KeyCommand(Context& ctx, ShellWindow& shell, int k) {
    if (!shell.StopEnabled()) return;
    switch (k) {
        case key::kEnter:
            if (ServiceMode(ctx)) ctx.asked.forceStarterUpdate = true;
            break;
        case key::kCtrlS:
            AskAbort(ctx.window, ctx.asked.stop);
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
        // A pair counts as one break: "A\r\nB" becomes "A\nB", while "A\r\rB" keeps two. A lone
        // line feed is copied below.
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
