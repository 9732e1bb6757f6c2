#include "session/StarterUpdate.h"

#include <algorithm>
#include <array>
#include <optional>

#include "firmware/CheckValues.h"
#include "firmware/FlashMap.h"
#include "protocol/Commands.h"
#include "protocol/Patterns.h"
#include "session/AskBox.h"
#include "session/Context.h"
#include "session/ServiceGlue.h"
#include "session/Status.h"
#include "starter/ImageAssembly.h"

namespace velmor {

namespace {

// The Starter's code: the image's first 8 KiB, copied to 0x70000 by the switch.
constexpr auto kStarterCode = static_cast<std::uint32_t>(kImageCheckOffset);
constexpr std::uint8_t kFirstSector = 0;
constexpr int kPages = static_cast<int>(kStarterImageSize / kPageSize);  // 33
constexpr int kSwitchTries = 17;
constexpr int kHandshakeTries = 49;
constexpr std::uint16_t kBeforeRestartMs = 750;
constexpr std::uint16_t kAfterRestartMs = 250;

constexpr const char* kUpdateQuestion =
    "Update starter ?\n\nIf you want to press 'Yes', make sure that there will be\n"
    "no interrupt in AC and DC panel supply.";

// What the writing of the updater and the switch use of the session.
struct Updating {
    PanelLink& link;
    Window& window;
    bool& stop;
    bool unattended;
};

void LanguageConflict(Updating& u) {
    if (u.stop) return;
    u.window.AMadd("");
    u.window.AMstatus("Language versions conflict !!!", 0, attr::kError);
}

// A question of a window session; an unattended session goes on.
bool Confirmed(Updating& u, const std::string& text) {
    return u.unattended || AskBox(u.window, text, BoxType::Confirmation, false);
}

// Writes the 33 pages at 0 and, each after its first write succeeded, at
// 0x60000. The last page carries the image check value, which makes the
// panel boot into the updater; the updater switches only when its copy at
// 0x60000 is whole. So that page goes to 0x60000 first: power lost between
// its two writes then leaves a panel that boots its program (whose menu
// starts the old Starter), never an updater that refuses the switch. False
// with the status written when a write failed.
bool WritePages(Updating& u, const StarterImage& image, bool& linkLost) {
    for (int n = 0; n < kPages; ++n) {
        ProgressOf(u.window, n, kPages - 1);
        Page page;
        std::copy_n(image.begin() + n * kPageSize, page.size(), page.begin());
        const auto offset = static_cast<std::uint32_t>(n) * kPageSize;
        const bool copyFirst = n == kPages - 1;
        const std::uint32_t first = copyFirst ? kCopyArea + offset : offset;
        const std::uint32_t second = copyFirst ? offset : kCopyArea + offset;
        Outcome o = PageWrite(u.link, first, page);
        if (o == Outcome::Done) o = PageWrite(u.link, second, page);
        if (o == Outcome::NoAnswer) {
            NoRsConnection(u.window, u.stop);
            linkLost = true;
            return false;
        }
        if (o != Outcome::Done) {
            StatusError(u.window);
            return false;
        }
    }
    return true;
}

enum class SwitchAnswer { Accepted, Refused, Silent };

// The switch request: 0xA5 with the switch pattern, up to four sends with
// two seconds of silence each. The updater answers 0x91 and then copies the
// new Starter; a Starter (the new one, after the switch) refuses it.
SwitchAnswer AskToSwitch(PanelLink& link) {
    if (!link.Exchange(4, Request(0xA5).PutPattern(patterns::kSwitch), 2000, false)) return SwitchAnswer::Silent;
    return link.LastAnswer().code == answer::kAck ? SwitchAnswer::Accepted : SwitchAnswer::Refused;
}

// True when the Starter area holds the code of the image: its 16 blocks of
// 512 bytes give the block check values of the image's first 8 KiB.
bool StarterAreaHoldsImage(PanelLink& link, const StarterImage& image) {
    for (std::uint32_t at = 0; at < kStarterCode; at += kBlockSize) {
        CheckValues panel;
        if (!BlockCheck(link, kStarterBase + at, panel)) return false;
        if (!(panel == ComputeBlockCheck(image.data() + at, kBlockSize))) return false;
    }
    return true;
}

// Whether the 8448 bytes from `base` hold the image, by block check values
// (the bytes after the image in its last block are erased); with
// `readBack` every page is read back byte for byte as well. None when the
// panel gave no answer.
std::optional<bool> AreaHoldsUpdater(PanelLink& link, std::uint32_t base, const StarterImage& image, bool readBack) {
    for (std::uint32_t at = 0; at < kStarterImageSize; at += kBlockSize) {
        std::array<std::uint8_t, kBlockSize> block;
        block.fill(0xFF);
        std::copy_n(image.begin() + at, std::min<std::size_t>(kBlockSize, kStarterImageSize - at), block.begin());
        std::optional<bool> same = BlockCheckIs(link, base + at, ComputeBlockCheck(block.data(), block.size()));
        for (std::uint32_t p = at; readBack && same == true && p < at + kBlockSize && p < kStarterImageSize; p += kPageSize)
            same = PageReadsAs(link, base + p, image.data() + p);
        if (!same || !*same) return same;
    }
    return true;
}

enum class UpdaterCheck { Same, Differs, LinkLost };

// Both copies of the updater as written, against the image. A page write
// garbled past its frame check would otherwise run as the updater after the
// restart. The check values cannot see two opposite bit errors an even
// distance apart in one write: when the line lost or garbled frames while
// the updater was written (`readBack`), its pages are read back byte for
// byte as well.
UpdaterCheck CheckUpdater(PanelLink& link, const StarterImage& image, bool readBack) {
    for (const std::uint32_t base : {0u, kCopyArea}) {
        const std::optional<bool> same = AreaHoldsUpdater(link, base, image, readBack);
        if (!same) return UpdaterCheck::LinkLost;
        if (!*same) return UpdaterCheck::Differs;
    }
    return UpdaterCheck::Same;
}

// An ending that did not install the new Starter: exit code 4, told by a
// box in a window session and by the status list in every session.
StarterUpdateEnd NotInstalled(Updating& u, StarterUpdateResult result) {
    if (!u.unattended) AskBox(u.window, "Errors - try again.", BoxType::Information, true);
    u.window.AMadd("");
    u.window.AMstatus("Errors - try again.", 0, attr::kError);
    return {result, StageOutcome::StarterFailed};
}

// The updater is written but is not to run while the old Starter still
// answers: sector 0 is erased, so that neither the panel's next power-up
// nor a later session's switch request installs it.
void EraseUpdater(Updating& u) {
    if (SectorErase(u.link, kFirstSector) == Outcome::Done) return;
    u.window.AMadd("");
    u.window.AMstatus("Starter updater left in panel !!!", 0, attr::kError);
}

// After the restart: the updater now running in the program area is asked
// to switch, then the new Starter must answer the handshake. The 0x91 of the
// switch can be lost on the line while the switch is carried out: the next
// tries then reach the new Starter, which refuses the request or, while it
// is being copied, nothing answers. So a try that is refused, or unanswered
// after an earlier try, is followed by a handshake: the updater answers
// none, a Starter that answers is the new one once its area holds the image
// (a panel that never restarted still runs the old Starter). At most 17
// switch tries and 49 handshakes in all; a stop ends both.
bool SwitchToNewStarter(Updating& u, const StarterImage& image) {
    PanelLink& link = u.link;
    (void)link.ReceiveFrame(0, false);  // whatever the old Starter still sent
    link.speed = kSpeed9600;            // the updater talks at 9600 bit/s
    link.ApplySpeed();

    int handshakes = 0;
    auto handshake = [&] {
        ++handshakes;
        return link.Handshake() == HandshakeResult::Connected;
    };

    bool accepted = false;
    for (int i = 0; i < kSwitchTries && !accepted && !u.stop; ++i) {
        if (link.speed != kSpeed9600) {  // a handshake stepped it
            link.speed = kSpeed9600;
            link.ApplySpeed();
        }
        const SwitchAnswer a = AskToSwitch(link);
        accepted = a == SwitchAnswer::Accepted;
        const bool maybeSwitched = a == SwitchAnswer::Refused || (a == SwitchAnswer::Silent && i > 0);
        if (accepted || !maybeSwitched || handshakes >= kHandshakeTries || u.stop) continue;
        if (handshake()) return StarterAreaHoldsImage(link, image);
    }
    if (!accepted) return false;

    bool connected = false;
    while (!connected && handshakes < kHandshakeTries && !u.stop) connected = handshake();
    return connected;
}

// Erases sector 0 and the copy sector, writes the updater, and checks it before the
// panel restarts into it; one that differs is erased and written once more
// (the old Starter stays in place until the switch, so a failure here leaves
// it). Empty when the updater is in place.
std::optional<StarterUpdateEnd> LoadUpdater(Updating& u, const StarterImage& image) {
    for (int attempt = 0;; ++attempt) {
        const std::uint32_t faultsBefore = u.link.faults;
        Outcome erased = SectorErase(u.link, kFirstSector);
        if (erased == Outcome::Done) erased = SectorErase(u.link, kCopySector);
        if (erased != Outcome::Done) {
            StatusError(u.window);
            return NotInstalled(u, StarterUpdateResult::Failed);
        }
        bool linkLost = false;
        if (!WritePages(u, image, linkLost)) {
            if (linkLost) return StarterUpdateEnd{StarterUpdateResult::Failed, StageOutcome::NoConnection};
            return NotInstalled(u, StarterUpdateResult::Failed);
        }
        const UpdaterCheck c = CheckUpdater(u.link, image, u.link.faults != faultsBefore);
        if (c == UpdaterCheck::Same) return std::nullopt;
        if (c == UpdaterCheck::LinkLost) {
            return StarterUpdateEnd{StarterUpdateResult::Failed, NoConnection(u.window, u.stop)};
        }
        if (attempt == 1) {
            StatusError(u.window);
            EraseUpdater(u);
            return NotInstalled(u, StarterUpdateResult::Failed);
        }
    }
}

}  // namespace

std::string OutputsQuestion(std::uint8_t panelType) {
    switch (panelType) {
        case 0: case 1: case 4: case 5:
            return "For the updating time\nOUT1 and OUT2 outputs will be switched off.\n\nContinue ?";
        default:
            return "For the updating time\nOUT1..OUT8, +KPD, +EX1 and +EX2 outputs will be switched off.\n\n"
                   "Continue ?";
    }
}

std::optional<bool> UpdaterInSector0(PanelLink& link, const Edition& edition, std::uint8_t flashChip) {
    // The two images of the panel's chip: standard and B5 (a model
    // conversion writes the other model's).
    std::optional<StarterImage> images[] = {AssembleStarterImage(edition, flashChip, 0),
                                            AssembleStarterImage(edition, flashChip, 8)};
    if (!images[0] && !images[1]) return false;  // no image for this chip: none was ever written
    Page first;
    if (!PageRead(link, 0, first)) return std::nullopt;
    for (std::optional<StarterImage>& image : images) {
        if (!image) continue;
        bool same = true;
        for (std::size_t i = 0; i < first.size() && same; ++i)
            same = (i >= kImageRegOffset && i < kImageRegOffset + 12) || first[i] == (*image)[i];
        if (!same) continue;
        // The REG record the updater was written with, and with it its
        // check value; then the whole image by block check values.
        StarterReg reg;
        std::copy_n(first.begin() + kImageRegOffset, reg.size(), reg.begin());
        PatchReg(*image, reg);
        const std::optional<bool> held = AreaHoldsUpdater(link, 0, *image, false);
        if (!held || *held) return held;
    }
    return false;
}

StarterUpdateEnd StarterUpdate(Context& ctx, bool languageChange) {
    Window& w = ctx.window;
    Updating u{ctx.link, ctx.window, ctx.asked.stop, ctx.decisions.unattended};
    const bool useFile = ctx.decisions.permissionEndpoint == PermissionEndpoint::IssFile;

    // The image of the chip and the model. Chips 1-4 have none: the update
    // is refused in order, before anything is written.
    std::optional<StarterImage> image = AssembleStarterImage(ctx.input.edition, ctx.panel.flashChip, ctx.panel.panelType);
    if (!image || !CheckImageValue(*image)) {
        w.AMadd("");
        w.AMstatus("STARTER ERROR", 0, attr::kError);
        return NotInstalled(u, StarterUpdateResult::Refused);
    }
    PatchReg(*image, ctx.panel.reg);

    if (languageChange && !PermissionCheck(ctx, permission::kAreYouHere, useFile)) {
        LanguageConflict(u);
        return NotInstalled(u, StarterUpdateResult::Refused);
    }
    if (!Confirmed(u, "Starter must be updated to version 5.2 " + ctx.input.edition.code + "."))
        return NotInstalled(u, StarterUpdateResult::Refused);

    ctx.decisions.panelWritten = true;
    w.AMadd("Starter updater loading");
    if (std::optional<StarterUpdateEnd> end = LoadUpdater(u, *image)) return *end;

    // From here on sector 0 holds the updater, which the panel runs at its
    // next restart or power-up. Every ending before the restart erases it
    // again, so the permission for a language change after the restart is
    // asked before it: nothing in that exchange depends on the restart.
    if (!Confirmed(u, kUpdateQuestion)) {
        EraseUpdater(u);
        return NotInstalled(u, StarterUpdateResult::Refused);
    }
    WaitMs(ctx.link, kBeforeRestartMs);
    if (!Confirmed(u, OutputsQuestion(ctx.panel.panelType))) {
        EraseUpdater(u);
        return NotInstalled(u, StarterUpdateResult::Refused);
    }
    if (languageChange && !PermissionCheck(ctx, permission::kPleaseLetMeGo, useFile)) {
        LanguageConflict(u);
        EraseUpdater(u);
        return NotInstalled(u, StarterUpdateResult::Refused);
    }

    // A restart that never reached the panel counts as a failed update: the
    // updater is not running, and taking it as done would send the session
    // round to write the Starter area again.
    bool updated = Restart(ctx.link);
    if (updated) {
        WaitMs(ctx.link, kAfterRestartMs);
        updated = SwitchToNewStarter(u, *image);
    }

    StatusOk(w);
    if (!updated) return NotInstalled(u, StarterUpdateResult::Failed);
    ctx.decisions.forcedProgramming = true;  // the main program must be written in full
    return {StarterUpdateResult::Updated, StageOutcome::Continue};
}

}  // namespace velmor
