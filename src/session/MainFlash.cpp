// Erase, program and verify the main flash (Test mode: verify only).
//
// The main program area is sectors 0-5 (0x00000-0x5FFFF). Erasing writes the
// identification page right after sector 1, programming sends every page
// that is not blank, and verification asks the panel for the check values of
// every 512-byte block instead of reading the flash back; bytes are read one
// by one only inside a block already known to differ. Flash chips 1 and 4
// keep a copy of their first 16 KiB at 0x60000, which a second pass checks.
#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "firmware/CheckValues.h"
#include "protocol/Commands.h"
#include "session/Helpers.h"
#include "protocol/Texts.h"
#include "session/Context.h"
#include "session/Stages.h"

namespace velmor {

namespace {

constexpr std::uint32_t kMainAreaSize = 0x60000;
constexpr std::uint32_t kSectorSize = 0x10000;
constexpr std::uint8_t kMainSectors = 6;
constexpr std::uint32_t kPageSize = 256;
constexpr std::uint32_t kBlockSize = 512;
constexpr std::uint32_t kIdentPage = 0x12000;
constexpr std::uint32_t kCopyArea = 0x60000;  // the copy of the first 16 KiB (chips 1 and 4)
constexpr std::uint32_t kCopyBlocks = 32;     // 16 KiB
constexpr int kProgramDisplayStep = 6;
constexpr int kVerifyDisplayStep = 13;

using Block = std::array<std::uint8_t, kBlockSize>;

bool HasCopyArea(const Context& ctx) { return ctx.panel.flashChip == 1 || ctx.panel.flashChip == 4; }

// Line 2 of the panel's keypad display; an unattended run sends nothing.
void ShowOnPanel(Context& ctx, const std::string& line2) {
    if (!ctx.unattended) DisplayText(ctx.link, "", line2, false);
}

// "Erasing     " + p right-aligned in 3 + "%": 16 characters.
std::string PercentLine(const char* title12, int p) { return title12 + DecText(p, 3) + "%"; }

// Shows a percentage on the panel when it reached the threshold, which then
// rises by `step` up to 100 (so 100 % is always shown).
void ShowAtThreshold(Context& ctx, const char* title12, int p, int& threshold, int step) {
    if (ctx.unattended || p < threshold) return;
    ShowOnPanel(ctx, PercentLine(title12, p));
    threshold = std::min(threshold + step, 100);
}

// What a failed sector erase or page write ends the session with.
StageOutcome WriteFailed(Context& ctx, Outcome o) {
    if (o == Outcome::NoAnswer) {
        if (!ctx.stopFlag) ctx.window.AMstatus("NO RS connection", 0, attr::kError);
        return StageOutcome::NoConnection;
    }
    ctx.window.AMstatus("ERROR", 0, attr::kError);
    return StageOutcome::Ended;
}

Page ImagePage(Context& ctx, std::uint32_t address) {
    Page page;
    page.fill(0xFF);
    ImageFetch(ctx, address, page.data(), kPageSize);
    return page;
}

CheckValues ImageBlockCheck(Context& ctx, std::uint32_t address) {
    Block block;
    block.fill(0xFF);
    ImageFetch(ctx, address, block.data(), kBlockSize);
    return ComputeBlockCheck(block.data(), block.size());
}

bool Blank(const Page& page) {
    for (std::uint8_t b : page)
        if (b != 0xFF) return false;
    return true;
}

StageOutcome Erase(Context& ctx) {
    Window& w = ctx.window;
    w.AMadd("FLASH erasing");
    // From here on the panel no longer holds what it held.
    ctx.panelChanged = true;
    for (std::uint8_t s = 0; s < kMainSectors; ++s) {
        w.AMprogress(s, kMainSectors - 1, 1);
        ShowOnPanel(ctx, PercentLine("Erasing     ", s * 100 / (kMainSectors - 1)));
        Outcome o = SectorErase(ctx.link, s);
        if (o != Outcome::Done) return WriteFailed(ctx, o);
        if (s == 1) {
            // The identification page goes in as soon as its sector is
            // empty; the programming loop leaves it alone.
            o = PageWrite(ctx.link, kIdentPage, ImagePage(ctx, kIdentPage));
            if (o != Outcome::Done) return WriteFailed(ctx, o);
        }
    }
    w.AMstatus("   ok", 0, attr::kNormal);
    return StageOutcome::Continue;
}

StageOutcome Program(Context& ctx) {
    Window& w = ctx.window;
    w.AMadd("FLASH programming");
    int threshold = 0;
    std::uint32_t a = 0;
    for (; a < kMainAreaSize && !ctx.stopFlag; a += kPageSize) {
        if (a == kIdentPage) continue;
        const int p = static_cast<int>((a * 100 + kMainAreaSize / 2) / kMainAreaSize);
        w.AMprogress(p, 0, 1);
        ShowAtThreshold(ctx, "Programming ", p, threshold, kProgramDisplayStep);
        const Page page = ImagePage(ctx, a);
        if (Blank(page)) continue;
        const Outcome o = PageWrite(ctx.link, a, page);
        if (o != Outcome::Done) return WriteFailed(ctx, o);
    }
    // A loop that Stop cut short does not claim a finished programming; the
    // verification that follows fails at its first command.
    if (a >= kMainAreaSize) w.AMstatus("   ok", 0, attr::kNormal);
    return StageOutcome::Continue;
}

// The end of a verification that found a difference: the error on the panel
// and the status line, then the lines that tell the technician what to do.
StageOutcome Mismatch(Context& ctx, const std::string& panelText, const std::string& status) {
    Window& w = ctx.window;
    ShowOnPanel(ctx, panelText);
    w.AMstatus(status, 0, attr::kError);
    w.AMadd("");
    if (ctx.programMode) {
        w.AMadd("Programming error !!!");
        w.AMadd("Try again.");
    }
    return StageOutcome::Ended;
}

// The first differing byte of the block at `a`, read back byte by byte;
// empty when none differs or a read failed.
std::optional<std::uint32_t> LocateDifference(Context& ctx, std::uint32_t a) {
    Block want;
    want.fill(0xFF);
    ImageFetch(ctx, a, want.data(), kBlockSize);
    for (std::uint32_t i = 0; i < kBlockSize && !ctx.stopFlag; ++i) {
        std::uint8_t b = 0;
        if (!ByteRead(ctx.link, a + i, b)) return std::nullopt;
        if (b != want[i]) return a + i;
    }
    return std::nullopt;
}

StageOutcome Verify(Context& ctx) {
    Window& w = ctx.window;
    w.AMadd("Verification");
    const bool copyArea = HasCopyArea(ctx);
    const std::uint32_t k = copyArea ? 94 : 100;
    int threshold = 0;

    // First pass: every block of the main program area against the file.
    bool mismatch = false;
    std::uint32_t a = 0;
    for (; a < kMainAreaSize && !ctx.stopFlag; a += kBlockSize) {
        const int p = static_cast<int>((a * k + kMainAreaSize / 2) / kMainAreaSize);
        ShowAtThreshold(ctx, "Verifying   ", p, threshold, kVerifyDisplayStep);
        w.AMprogress(p, 0, 1);
        const CheckValues want = ImageBlockCheck(ctx, a);
        CheckValues got;
        if (!BlockCheck(ctx.link, a, got)) {
            // The link is gone (or Stop was pressed: then only the
            // percentage is blanked).
            if (ctx.stopFlag)
                w.AMstatus("", 4, attr::kNormal);
            else
                w.AMstatus("NO RS connection", 0, attr::kError);
            return StageOutcome::NoConnection;
        }
        if (!(got == want)) {
            mismatch = true;
            break;
        }
    }
    if (mismatch) {
        if (const std::optional<std::uint32_t> e = LocateDifference(ctx, a))
            return Mismatch(ctx, "Error   @0x" + HexText(*e, 5), "ERROR @0x" + HexText(*e, 5));
        return Mismatch(ctx, "Error  ", "ERROR");
    }
    if (a < kMainAreaSize) {
        // Stop between two blocks: the flash was not verified to the end, and
        // the next command would fail at once.
        w.AMstatus("", 4, attr::kNormal);
        return StageOutcome::NoConnection;
    }
    if (!copyArea) {
        w.AMstatus("   ok", 0, attr::kNormal);
        return StageOutcome::Continue;
    }

    // Second pass: the first 16 KiB against their copy from 0x60000.
    for (std::uint32_t n = 0; n < kCopyBlocks; ++n) {
        const int p = static_cast<int>(n * 6 / 31 + 94);
        ShowAtThreshold(ctx, "Verifying   ", p, threshold, kVerifyDisplayStep);
        w.AMprogress(p, 0, 1);
        CheckValues low, copy;
        if (!BlockCheck(ctx.link, n * kBlockSize, low) || !BlockCheck(ctx.link, kCopyArea + n * kBlockSize, copy)) {
            if (!ctx.stopFlag) w.AMstatus("NO RS connection", 0, attr::kError);
            return StageOutcome::NoConnection;
        }
        if (!(low == copy)) {
            const std::string where = "@0x6" + HexText(n * kBlockSize, 4);
            return Mismatch(ctx, "Error   " + where, "ERROR " + where);
        }
    }
    w.AMstatus("   ok", 0, attr::kNormal);
    return StageOutcome::Continue;
}

}  // namespace

StageOutcome MainFlash(Context& ctx) {
    // Equal programs and the ST-only option leave the main flash alone.
    if (ctx.options.stOnly || ctx.programsEqual) return StageOutcome::Continue;
    if (!ctx.programMode) {
        // Test: different programs are already told by the two program
        // lines; equal ones are verified block by block.
        if (ctx.panel.programText != ctx.file.programText) return StageOutcome::Ended;
        return Verify(ctx);
    }
    StageOutcome o = Erase(ctx);
    if (o != StageOutcome::Continue) return o;
    o = Program(ctx);
    if (o != StageOutcome::Continue) return o;
    return Verify(ctx);
}

}  // namespace velmor
