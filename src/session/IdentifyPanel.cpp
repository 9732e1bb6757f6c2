// The identification passes: flash chip, panel model and the program in the
// panel. A pass that fails (no Starter language, no identify answer) is run
// again; the Starter shows "waiting..." at the second failure.
#include <array>
#include <optional>
#include <string>

#include "firmware/FlashMap.h"
#include "firmware/Identification.h"
#include "protocol/Commands.h"
#include "session/Context.h"
#include "session/Stages.h"
#include "session/Status.h"

namespace velmor {

namespace {

// Failed passes in a row that are tolerated: the test is "greater than", so the 547th ends the
// identification.
constexpr int kPassLimit = 546;

const std::array<const char*, 9> kChipNames = {
    "ATMEL AT29C040A", "AMD Am29F040",       "Macronix MX29F040",
    "Winbond W29C040", "ST M29F040B",        "AMIC A29040B",
    "EON EN29F040A",   "MACRONIX MX29F040C", "MICROCHIP SST39SF040"};

// Reads the 18 bytes of the identification text from the panel's flash.
bool ReadIdentText(PanelLink& link, IdentText& text) {
    for (std::size_t i = 0; i < kIdentTextSize; ++i) {
        const std::uint32_t address = i < 17 ? kIdentAddress + static_cast<std::uint32_t>(i) : kIdentBetaAddress;
        if (!ByteRead(link, address, text[i])) return false;
    }
    return true;
}

void DescribePanelProgram(PanelState& panel, bool blgFlag, const IdentText& text) {
    const Identification id = DecodeIdentification(text, blgFlag);
    if (id.orvik) panel.isOrvik = true;
    if (id.recognised) {
        panel.programVersion = ProgramVersion(id);
        panel.programText = ProgramText(id, blgFlag);
        panel.programLanguage = id.language;
        panel.beta = id.beta;
    } else {
        panel.programVersion = std::string(1, '\xFF');
        panel.programLanguage = panel.starterLanguage;
        panel.beta = 0;
        panel.programText = "??? ";
        panel.programText += LanguageAbbreviation(panel.starterLanguage, blgFlag);
    }
}

// The Starter's identify answer names no state, chip or panel type that
// this program can work with: a Starter failure (exit code 4).
PassEnd StarterUnusable() { return PassEnd::SessionEnds(StageOutcome::StarterFailed); }

}  // namespace

bool FlashChipKnown(std::uint8_t code) { return code >= 1 && code <= kChipNames.size(); }

std::string FlashChipName(std::uint8_t code) {
    if (FlashChipKnown(code)) return kChipNames[code - 1];
    return "??? (" + std::to_string(code) + ")";
}

PassEnd IdentificationPass(Context& ctx) {
    Window& w = ctx.window;
    if (!ByteRead(ctx.link, kStarterLanguageAddress, ctx.panel.starterLanguage)) return PassResult::Failed;
    const std::optional<IdentifyAnswer> id = Identify(ctx.link);
    if (!id) return PassResult::Failed;
    switch (id->code) {
        case answer::kDone: break;
        case answer::kAck: w.AMstatus("ERROR (ok)", 0, attr::kError); return StarterUnusable();
        case answer::kError: w.AMstatus("ERROR (Error)", 0, attr::kError); return StarterUnusable();
        case answer::kBadCommand: w.AMstatus("ERROR (bad command)", 0, attr::kError); return StarterUnusable();
        default: w.AMstatus("ERROR (bad answer)", 0, attr::kError); return StarterUnusable();
    }
    const std::uint8_t chip = id->chip;
    const std::uint8_t type = id->type;
    ctx.panel.flashChip = chip;
    if (!FlashChipKnown(chip)) {
        w.AMstatus(FlashChipName(chip), 0, attr::kError);
        return StarterUnusable();
    }
    w.AMstatus(FlashChipName(chip), 0, attr::kNormal);

    w.AMadd("Panel type");
    ctx.panel.panelType = type;
    if (type > 8) {
        w.AMstatus(ModelName(type), 0, attr::kError);
        return StarterUnusable();
    }
    w.AMstatus(ModelName(type), 0, attr::kNormal);

    IdentText text{};
    if (!ReadIdentText(ctx.link, text)) return PassEnd::SessionEnds(NoConnection(ctx));
    DescribePanelProgram(ctx.panel, ctx.blgFlag, text);

    // Stopped, or the panel never settled in two minutes.
    if (!ReadStarterVersion(ctx, id->starterVersion) || !RegisterSessionTag(ctx))
        return PassEnd::SessionEnds(StageOutcome::NoConnection);

    ctx.blgFlag = false;
    const std::uint8_t sv = ctx.link.starter.version;
    std::string status;
    status += static_cast<char>(0x30 + (sv >> 4));
    status += '.';
    status += static_cast<char>(0x30 + (sv & 0x0F));
    status += ' ';
    status += LanguageAbbreviation(ctx.panel.starterLanguage, false);
    status += RegTextAndLetter(ctx.panel.reg).text;
    w.AMstatus(status, 0, attr::kNormal);

    ApplyRegRequest(ctx.input.options, ctx.panel);
    ValidateConversionRequests(ctx.input.requests, ctx.panel, ctx.input.file, w);
    // The Starter check and update decision closes the pass.
    return StarterDecision(ctx);
}

StageOutcome IdentifyPanel(Context& ctx) {
    ctx.window.AMadd("FLASH type");
    int failures = 0;
    for (;;) {
        const PassEnd pass = IdentificationPass(ctx);
        const PassResult r = pass.result;
        if (r == PassResult::Complete) return StageOutcome::Continue;
        if (r == PassResult::SessionEnds) return UpdaterLeft(ctx.window, ctx.decisions.updaterInPanel, pass.ending);
        if (r == PassResult::Restarted) {
            failures = 1;
            ctx.window.AMadd("FLASH type");
        } else {
            ++failures;
        }
        if (failures == 2) ctx.window.AMstatus("waiting...", 0, attr::kNormal);
        if (failures > kPassLimit || ctx.asked.stop) return NoConnection(ctx);
    }
}

}  // namespace velmor
