// The identification passes: flash chip, panel model and the program in the
// panel. A pass that fails (no Starter language, no identify answer) is run
// again; the Starter shows "waiting..." at the second failure.
#include <array>
#include <string>

#include "firmware/Identification.h"
#include "protocol/Commands.h"
#include "protocol/Frames.h"
#include "session/Context.h"
#include "session/Stages.h"

namespace velmor {

namespace {

constexpr std::uint32_t kStarterLanguageAddress = 0x71FF9;
constexpr int kPassLimit = 546;

const std::array<const char*, 9> kChipNames = {
    "ATMEL AT29C040A", "AMD Am29F040",       "Macronix MX29F040",
    "Winbond W29C040", "ST M29F040B",        "AMIC A29040B",
    "EON EN29F040A",   "MACRONIX MX29F040C", "MICROCHIP SST39SF040"};

void NoConnection(Context& ctx) {
    if (!ctx.stopFlag) ctx.window.AMstatus("NO RS connection", 0, 9);
    ctx.exitCode = exitcode::kNoConnection;
}

// Reads the 18 bytes of the identification text from the panel's flash.
bool ReadIdentText(Context& ctx, IdentText& text) {
    for (std::size_t i = 0; i < kIdentTextSize; ++i) {
        const std::uint32_t address = i < 17 ? kIdentAddress + static_cast<std::uint32_t>(i) : kIdentBetaAddress;
        if (!ByteRead(ctx, address, text[i])) return false;
    }
    return true;
}

void DescribePanelProgram(Context& ctx, const IdentText& text) {
    const Identification id = DecodeIdentification(text, ctx.blgFlag);
    if (id.orvik) ctx.panel.isOrvik = true;
    if (id.recognised) {
        ctx.panel.programVersion = ProgramVersion(id);
        ctx.panel.programText = ProgramText(id, ctx.blgFlag);
        ctx.panel.programLanguage = id.language;
        ctx.panel.beta = id.beta;
    } else {
        ctx.panel.programVersion = std::string(1, '\xFF');
        ctx.panel.programLanguage = ctx.panel.starterLanguage;
        ctx.panel.beta = 0;
        ctx.panel.programText = "??? ";
        ctx.panel.programText += LanguageAbbreviation(ctx.panel.starterLanguage, ctx.blgFlag);
    }
}

}  // namespace

bool FlashChipKnown(std::uint8_t code) { return code >= 1 && code <= kChipNames.size(); }

std::string FlashChipName(std::uint8_t code) {
    if (FlashChipKnown(code)) return kChipNames[code - 1];
    return "??? (" + std::to_string(code) + ")";
}

PassResult IdentificationPass(Context& ctx) {
    Window& w = ctx.window;
    if (!ByteRead(ctx, kStarterLanguageAddress, ctx.panel.starterLanguage)) return PassResult::Failed;
    if (!Identify(ctx)) return PassResult::Failed;

    // The answer buffer is reused by the next commands: keep what identify said.
    const std::uint8_t code = ctx.answer[1];
    const std::uint8_t chip = ctx.answer[2];
    const std::uint8_t type = ctx.answer[3];
    const std::uint8_t starterVersion = ctx.answer[4];
    switch (code) {
        case answer::kDone: break;
        case answer::kAck: w.AMstatus("ERROR (ok)", 0, 9); return PassResult::SessionEnds;
        case answer::kError: w.AMstatus("ERROR (Error)", 0, 9); return PassResult::SessionEnds;
        case answer::kBadCommand: w.AMstatus("ERROR (bad command)", 0, 9); return PassResult::SessionEnds;
        default: w.AMstatus("ERROR (bad answer)", 0, 9); return PassResult::SessionEnds;
    }

    ctx.panel.flashChip = chip;
    if (!FlashChipKnown(chip)) {
        w.AMstatus(FlashChipName(chip), 0, 9);
        return PassResult::SessionEnds;
    }
    w.AMstatus(FlashChipName(chip), 0, 0);

    w.AMadd("Panel type");
    ctx.panel.panelType = type;
    if (type > 8) {
        w.AMstatus(ModelName(type), 0, 9);
        return PassResult::SessionEnds;
    }
    w.AMstatus(ModelName(type), 0, 0);

    IdentText text{};
    if (!ReadIdentText(ctx, text)) {
        NoConnection(ctx);
        return PassResult::SessionEnds;
    }
    DescribePanelProgram(ctx, text);

    if (!ReadStarterVersion(ctx, starterVersion)) return PassResult::SessionEnds;
    if (!RegisterSessionTag(ctx)) return PassResult::SessionEnds;

    ctx.blgFlag = false;
    const std::uint8_t sv = ctx.panel.starterVersion;
    std::string status;
    status += static_cast<char>(0x30 + (sv >> 4));
    status += '.';
    status += static_cast<char>(0x30 + (sv & 0x0F));
    status += ' ';
    status += LanguageAbbreviation(ctx.panel.starterLanguage, false);
    status += RegTextAndLetter(ctx.panel.reg).text;
    w.AMstatus(status, 0, 0);

    ApplyRegRequest(ctx);
    ValidateConversionRequests(ctx);
    // The Starter check and update decision closes the pass; until it is
    // built every pass that gets here is complete.
    return PassResult::Complete;
}

bool IdentifyPanel(Context& ctx) {
    ctx.window.AMadd("FLASH type");
    int failures = 0;
    for (;;) {
        const PassResult r = IdentificationPass(ctx);
        if (r == PassResult::Complete) return true;
        if (r == PassResult::SessionEnds) return false;
        if (r == PassResult::Restarted) {
            failures = 1;
            ctx.window.AMadd("FLASH type");
        } else {
            ++failures;
        }
        if (failures == 2) ctx.window.AMstatus("waiting...", 0, 0);
        if (failures > kPassLimit || ctx.stopFlag) {
            NoConnection(ctx);
            return false;
        }
    }
}

}  // namespace velmor
