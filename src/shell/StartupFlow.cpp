#include "shell/StartupFlow.h"

#include <cstdio>
#include <string>

#include "platform/Console.h"

#include "session/Context.h"
#include "session/FileCheck.h"
#include "session/ServiceGlue.h"
#include "session/Session.h"
#include "shell/Help.h"
#include "shell/RunEnd.h"

namespace velmor {

CommandLine TakeCommandLine(Context& ctx, const std::vector<std::string>& arguments) {
    ctx.SeedRandom();
    ctx.exitCode = exitcode::kNothing;
    ctx.panel.regMaskLetter = 0;
    CommandLine cl = ParseCommandLine(
        arguments, [&ctx] { return PermissionCheck(ctx, permission::kIsNowInDravo, false); },
        [&ctx] { return ServiceMode(ctx); });
    ctx.input.SetOptions(cl.options);
    // VELMOR_READBACK=1: every verification reads its pages back as well.
    ctx.input.readBackAsked = EnvironmentText("VELMOR_READBACK") == "1";
    return cl;
}

void RunUnattended(Context& ctx, ShellWindow& shell, const CommandLine& cl) {
    BeginUnattendedRun(ctx.statusList);
    shell.SetUnattended();
    ctx.rs.selectedPort = cl.port;
    shell.ShowWindow();
    AllDisable(shell, ctx.window, ctx.asked.stop);
    ctx.link.fastLinkAllowed = true;
    ctx.programMode = true;
    ctx.input.file.selectedFileName = cl.file;
    CORVANTuniversal(ctx, Launch::Unattended);
    ctx.rs.RSdone();
    // A script reads why the port did not open on standard error.
    if (!ctx.record.sessions.empty() && !ctx.record.sessions.back().portError.empty()) {
        const std::string line = ctx.record.sessions.back().portError + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
}

bool RunStartPath(Context& ctx, ShellWindow& shell, const CommandLine& cl) {
    switch (cl.path) {
        case RunPath::EndAtOnce: {
            // No session runs: the option cannot be used, which a script
            // must hear (exit code 1) and a person can read.
            SetExitCode(ctx, StageOutcome::OptionRefused);
            const std::string& fsk = cl.args[static_cast<std::size_t>(cl.count + 1)];
            const std::string text = fsk + ": the FSK values must be 0x00-0x3F each\n";
            std::fwrite(text.data(), 1, text.size(), stderr);
            return false;
        }

        case RunPath::Help:
            WriteToConsole(HelpText(ctx.input.edition));
            ctx.exitCode = exitcode::kNothing;
            return false;

        case RunPath::Overwrite:
            shell.ShowWindow();
            return true;

        case RunPath::OpenFile:
            shell.ShowWindow();
            AllDisable(shell, ctx.window, ctx.asked.stop);
            ctx.input.file.selectedFileName = cl.file;
            OpenFile(ctx, false);
            AllEnable(ctx, shell);
            return true;

        case RunPath::Unattended:
            RunUnattended(ctx, shell, cl);
            return false;

        case RunPath::Interactive:
            shell.ShowWindow();
            AllDisable(shell, ctx.window, ctx.asked.stop);
            shell.SetStopEnabled(false);
            shell.ShowAbout();
            AllEnable(ctx, shell);
            return true;
    }
    return false;
}

int NoScreen(int exitCode) {
    static const char kText[] = "No screen to show the window on: the program ends.\n";
    std::fwrite(kText, 1, sizeof kText - 1, stderr);
    return exitCode;
}

}  // namespace velmor
