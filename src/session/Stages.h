#pragma once
// The stages of CORVANTuniversal. Each returns how the session goes on; the
// status list says why it ended, the exit code follows from the outcome.
#include <cstdint>
#include <string>

#include "session/Outcomes.h"
#include "session/Session.h"

namespace velmor {

struct Context;
struct Options;
struct RunRequests;
struct PanelState;
struct FileState;
class Window;

// Identifier renewal, flags, the file re-check and the port.
StageOutcome SessionStart(Context& ctx, Launch launch);
// Repeated handshakes until the Starter answers (120 s, blinking prompt).
StageOutcome ConnectStarter(Context& ctx);
// Outcome of one identification pass.
enum class PassResult { Failed, Restarted, Complete, SessionEnds };
// A pass's result, with the session's outcome when the session ends.
struct PassEnd {
    PassEnd(PassResult r, StageOutcome e = StageOutcome::Ended) : result(r), ending(e) {}
    static PassEnd SessionEnds(StageOutcome e) { return {PassResult::SessionEnds, e}; }
    PassResult result;
    StageOutcome ending;
};
// One pass: chip, model, identification block, Starter version, REG record,
// session tag, Starter status, REG request, conversion requests.
PassEnd IdentificationPass(Context& ctx);
// The Starter decision that closes every pass: Complete, Restarted after a
// Starter update, or the end of the session.
PassEnd StarterDecision(Context& ctx);
// The passes with their failure count, "waiting..." and the 546-pass limit.
StageOutcome IdentifyPanel(Context& ctx);
// The display text, the program lines, the version window and downgrade
// floor, the comparison of the programs and the decision to program.
StageOutcome VersionPolicy(Context& ctx);
// The settings format conversions (only when the main flash is programmed).
StageOutcome SettingsConversions(Context& ctx);
// Erase, program and verify the main flash; Test mode verifies only.
StageOutcome MainFlash(Context& ctx);
// The main flash against the file once more, after a later write of the
// session that may have landed there: block checks (every page read back as
// well when `lineFaults` or when asked), sectors that differ written again
// within the verification's bounds, progress on the current line. Continue
// when it holds the file (`rewritten`: sectors written again); otherwise the
// error is on the current line and the session ends.
StageOutcome VerifyMainFlashAgain(Context& ctx, bool lineFaults, int& rewritten);
// The ST microcontroller stage (panel types 4-8).
StageOutcome StStage(Context& ctx);
// Communication codes restart, panel restart and the outcome (5 or 6).
StageOutcome FinishSession(Context& ctx);
// A Starter updater in the program area of a Program session (it answered
// the connection's switch request, or sector 0 holds one): the main flash is
// programmed in full in this session, which replaces it, and the ST-only
// option is set aside for this session.
void TakeOverUpdater(Context& ctx);
// A session that ends for a reason that sets no exit code while the program
// area still holds a Starter updater ends with exit code 4 and says so.
StageOutcome UpdaterLeft(Window& w, bool updaterInPanel, StageOutcome o);
// Name of a flash chip code, or "??? (n)".
std::string FlashChipName(std::uint8_t code);
bool FlashChipKnown(std::uint8_t code);
// Steps of a pass after the identification block; false when the stop flag
// ended them or the panel did not settle within two minutes (the session then
// ends with no connection).
bool ReadStarterVersion(Context& ctx, std::uint8_t starterVersion);
bool RegisterSessionTag(Context& ctx);
// The REG record the options ask for replaces the panel's (marked for a
// rewrite where it differs).
void ApplyRegRequest(const Options& options, PanelState& panel);
// The conversion requests the panel and the file allow are kept (and shown);
// the others, and the codes restart with them, are dropped.
void ValidateConversionRequests(RunRequests& requests, const PanelState& panel, const FileState& file, Window& w);

}  // namespace velmor
