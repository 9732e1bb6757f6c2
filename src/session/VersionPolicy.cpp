// After the identification: the panel display, the program lines, the
// version window, the downgrade floor, the comparison of the programs and
// the decision whether to program.
//
// What the next stages read: after Continue the main flash is programmed
// (settings conversions, erase, program, verify) exactly when
// ProgramsMainFlash(ctx) holds, that is in Program mode, without the ST-only
// option, with the programs-equal flag clear. Otherwise the main flash stage
// takes its no-programming path.
#include <cstdint>
#include <string>

#include "firmware/CheckValues.h"
#include "firmware/FlashMap.h"
#include "protocol/Commands.h"
#include "session/Helpers.h"
#include "session/AskBox.h"
#include "session/Context.h"
#include "session/ServiceGlue.h"
#include "session/Stages.h"
#include "session/VersionPolicy.h"
#include "session/Status.h"

namespace velmor {

namespace {

constexpr const char* kTypeMismatch = "Program in file does not match panel type !";
constexpr std::uint32_t kTopBlock = kMainAreaSize - kBlockSize;  // the comparison starts at the top

const std::string kNoProgram(1, '\xFF');  // the panel's program was not recognised

std::string Number(const std::string& version) { return version.substr(0, 3); }

// "Program in panel" and "Program in file", padded to one column.
void ProgramLines(Window& w, std::string panel, std::string file) {
    if (panel.size() < file.size()) panel.resize(file.size(), ' ');
    if (file.size() < panel.size()) file.resize(panel.size(), ' ');
    w.AMadd("Program in panel");
    w.AMstatus(panel, 0, attr::kNormal);
    w.AMadd("Program in file");
    w.AMstatus(file, 0, attr::kNormal);
}

// The overwrite option (with its permission), the type check, the version
// window and the downgrade floor. Continue, or the end of the session.
StageOutcome VersionChecks(Context& ctx) {
    RunRequests& o = ctx.input.requests;
    if (o.overwrite && !PermissionCheck(ctx, permission::kPleaseLetMeGo, false)) o.overwrite = false;
    if (!o.overwrite && ctx.panel.panelType != ctx.input.file.panelType)
        return EndingBox(ctx, kTypeMismatch, StageOutcome::FileUnusable);

    const std::string& panelVersion = ctx.panel.programVersion;
    const std::string& fileVersion = ctx.input.file.programVersion;
    if ((panelVersion != kNoProgram && Number(panelVersion) > "121") || Number(fileVersion) > "121") {
        return EndingBox(ctx, "Program works with  1.00 - 1.21  versions only !", StageOutcome::FileUnusable,
                         !ctx.asked.stop);
    }
    if (Number(fileVersion) <= "114" && RegMaskPresent(ctx.panel.reg))
        return EndingBox(ctx, "Firmware for this alarm panel can not be downgraded below version  1.15  !",
                         StageOutcome::FileUnusable, !ctx.asked.stop);
    return StageOutcome::Continue;
}

// True when the panel's block at `address` has the check values `want`;
// `ok` is false when the panel gave none.
bool SameBlock(PanelLink& link, std::uint32_t address, const CheckValues& want, bool& ok) {
    CheckValues got;
    ok = BlockCheck(link, address, got);
    return ok && got == want;
}

// What the comparison of the programs uses of the session.
struct Comparison {
    Window& window;
    PanelLink& link;
    const PanelState& panel;
    const FileState& file;
    const Bytes& image;
    Decisions& decisions;
    const bool& stop;
};

// "Programs comparison": versions and languages first, then the block check
// values of the panel against the file, top block first, stopping at the
// first difference.
StageOutcome ComparePrograms(Comparison& c) {
    Window& w = c.window;
    const std::string& panelVersion = c.panel.programVersion;
    const std::string& fileVersion = c.file.programVersion;
    w.AMadd("Programs comparison");

    const bool sameVersion = fileVersion == panelVersion;
    const bool sameLanguage = c.file.languageCode == c.panel.programLanguage;
    c.decisions.programsEqual = sameVersion && sameLanguage;
    bool newer = (sameVersion && !sameLanguage) || panelVersion == kNoProgram || fileVersion > panelVersion;
    if (c.decisions.forcedProgramming) {
        c.decisions.programsEqual = false;
        newer = true;
    }

    if (!newer && panelVersion != kNoProgram && fileVersion < panelVersion) {
        w.AMstatus("older", 0, attr::kNormal);
        if (!c.decisions.forcedProgramming) {
            if (!c.decisions.unattended) {
                if (!AskBox(w, "Selected program is older than panel program.\rProgram anyway ?", BoxType::Warning,
                            false))
                    return StageOutcome::Ended;
                c.decisions.forcedProgramming = true;
            }
            c.decisions.programsEqual = false;
        }
    }

    const std::uint32_t k = MainAreaShare(c.panel.flashChip);
    std::uint32_t a = kTopBlock + kBlockSize;
    while (c.decisions.programsEqual && !c.stop && a > 0) {
        a -= kBlockSize;
        ProgressPercent(w, static_cast<int>(((kTopBlock - a) * k + kMainAreaSize / 2 - 2) / kMainAreaSize));
        std::uint8_t block[kBlockSize];
        ImageFetch(c.image, a, block, kBlockSize);
        bool ok = false;
        if (!SameBlock(c.link, a, ComputeBlockCheck(block, kBlockSize), ok)) {
            if (!ok) return NoConnection(w, c.stop);
            c.decisions.programsEqual = false;
            newer = true;
        }
    }
    // The bottom 16 KiB must equal their copy at 0x60000.
    for (std::uint32_t n = 0; HasCopyArea(c.panel.flashChip) && n < kCopyBlocks && c.decisions.programsEqual; ++n) {
        ProgressPercent(w, CopyAreaPercent(n));
        CheckValues bottom, copy;
        if (!BlockCheck(c.link, n * kBlockSize, bottom) || !BlockCheck(c.link, kCopyArea + n * kBlockSize, copy))
            return NoConnection(w, c.stop);
        if (bottom != copy) {
            c.decisions.programsEqual = false;
            newer = true;
        }
    }
    // A stop must not leave a comparison cut short looking like equal
    // programs: the session ends as for any stop during a command.
    if (c.stop) return StageOutcome::NoConnection;

    StatusCompared(w, c.decisions.programsEqual, newer);
    return StageOutcome::Continue;
}

// The last word before the conversions and the programming.
StageOutcome FinalDecision(Context& ctx) {
    if (!ProgramsMainFlash(ctx)) return StageOutcome::Continue;
    Window& w = ctx.window;
    if (ctx.link.starter.version < kStarter52) {
        w.AMadd("");
        w.AMstatus("Starter version < 5.2 !!!", 0, attr::kError);
        return StageOutcome::StarterFailed;
    }
    const bool convertEdition = ctx.input.requests.convertEdition;
    if (!convertEdition && ctx.panel.isOrvik != ctx.input.file.isOrvik)
        return EndingBox(ctx, kTypeMismatch, StageOutcome::FileUnusable);
    if (!ctx.decisions.unattended && !ctx.decisions.forcedProgramming && !AskBox(w, "Continue ?", BoxType::Confirmation, false))
        return StageOutcome::Ended;
    if (convertEdition && !PermissionCheck(ctx, permission::kPleaseLetMeGo, false))
        return EndingBox(ctx, kTypeMismatch, StageOutcome::FileUnusable);
    return StageOutcome::Continue;
}

}  // namespace

bool ProgramsMainFlash(const Context& ctx) {
    return ctx.programMode && !StOnly(ctx) && !ctx.decisions.programsEqual;
}

StageOutcome VersionPolicy(Context& ctx) {
    DisplayText(ctx.link, "VELMOR v1.21", ctx.decisions.unattended ? "Express mode    " : " ", true);
    ProgramLines(ctx.window, ctx.panel.programText, ctx.input.file.programText);
    if (ctx.programMode) {
        StageOutcome o = VersionChecks(ctx);
        if (o != StageOutcome::Continue) return UpdaterLeft(ctx.window, ctx.decisions.updaterInPanel, o);
        if (!StOnly(ctx)) {
            Comparison c{ctx.window,      ctx.link,       ctx.panel,    ctx.input.file,
                         ctx.input.image, ctx.decisions,  ctx.asked.stop};
            o = ComparePrograms(c);
            if (o != StageOutcome::Continue) return UpdaterLeft(ctx.window, ctx.decisions.updaterInPanel, o);
        }
    }
    return UpdaterLeft(ctx.window, ctx.decisions.updaterInPanel, FinalDecision(ctx));
}

}  // namespace velmor
