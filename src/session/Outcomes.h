#pragma once
// How a stage of the session ends, and the one table that turns it into the
// process exit code.
#include <cstdint>

namespace velmor {

struct Context;

// Process exit codes (bits 0-7; bits 8-15 carry the REG mask letter).
namespace exitcode {
constexpr int kNothing = 0;
constexpr int kFileRefused = 1;
constexpr int kPortFailed = 2;
constexpr int kNoConnection = 3;
constexpr int kStarter = 4;
constexpr int kCompletedUnchanged = 5;
constexpr int kCompletedWritten = 6;
}  // namespace exitcode

enum class StageOutcome {
    Continue,       // the next stage runs
    Ended,          // the technician declined (a No, a cancelled dialog): the exit code stays as it is
    FileRefused,    // 1: the firmware file did not open or failed its checks
    FileUnusable,   // 1: the file is refused here: its version, its language, the panel's type, the
                    //    version window or the downgrade floor
    OptionRefused,  // 1: an option of the command line cannot be used (an invalid FSK value)
    PortFailed,     // 2: the serial port did not open at the selected speed
    NoConnection,   // 3: no connection, the link was lost, a stop during a command
    StarterFailed,  // 4: Starter older than 5.2, a failed Starter update, an ST program that did not verify
    UpdateFailed,   // 4: the update failed; the panel must be updated again
    Unchanged,      // 5: completed, nothing in the panel was written
    Written,        // 6: completed, the panel was written
};

// The exit code of an outcome; -1 where the outcome leaves it as it is.
constexpr int ExitCodeOf(StageOutcome o) {
    switch (o) {
        case StageOutcome::FileRefused:
        case StageOutcome::FileUnusable:
        case StageOutcome::OptionRefused: return exitcode::kFileRefused;
        case StageOutcome::PortFailed: return exitcode::kPortFailed;
        case StageOutcome::NoConnection: return exitcode::kNoConnection;
        case StageOutcome::StarterFailed: return exitcode::kStarter;
        case StageOutcome::UpdateFailed: return exitcode::kStarter;
        case StageOutcome::Unchanged: return exitcode::kCompletedUnchanged;
        case StageOutcome::Written: return exitcode::kCompletedWritten;
        case StageOutcome::Continue:
        case StageOutcome::Ended: return -1;
    }
    return -1;
}

// How an attempt to open the firmware file ended.
enum class FileOpen {
    Accepted,
    NotChosen,        // the file dialog was cancelled
    NotFound,         // the file does not open
    NotProgramFile,   // it failed its checks
    VersionRefused,   // a version this program does not handle
    LanguageRefused,  // a language this edition does not handle
};
// How an attempt to open the serial port ended.
enum class PortOpen {
    Opened,
    NotChosen,  // the port dialog was cancelled or chose nothing
    NotOpened,  // the port did not open at the link speed
};

// The outcome each of them gives a session, or a window command: only a
// cancelled dialog leaves the exit code as it is. A file refused for its
// version or language gives 1 as any refused file does, in a session and
// in the window's Open alike.
constexpr StageOutcome OutcomeOf(FileOpen r) {
    switch (r) {
        case FileOpen::Accepted: return StageOutcome::Continue;
        case FileOpen::NotFound:
        case FileOpen::NotProgramFile: return StageOutcome::FileRefused;
        case FileOpen::VersionRefused:
        case FileOpen::LanguageRefused: return StageOutcome::FileUnusable;
        case FileOpen::NotChosen: return StageOutcome::Ended;
    }
    return StageOutcome::Ended;
}
constexpr StageOutcome OutcomeOf(PortOpen r) {
    switch (r) {
        case PortOpen::Opened: return StageOutcome::Continue;
        case PortOpen::NotChosen: return StageOutcome::Ended;
        case PortOpen::NotOpened: return StageOutcome::PortFailed;
    }
    return StageOutcome::Ended;
}

// Sets the exit code of the outcome; a completed session carries the REG
// mask letter in bits 8-15.
void SetExitCode(Context& ctx, StageOutcome o);

}  // namespace velmor
