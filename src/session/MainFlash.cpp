// Erase, program and verify the main flash (Test mode: verify only).
//
// The main program area is sectors 0-5 (0x00000-0x5FFFF). Erasing writes the
// identification page right after sector 1, programming sends every page
// that is not blank, and verification asks the panel for the check values of
// every 512-byte block instead of reading the flash back, unless the line
// lost or garbled frames while the flash was written: then every page is
// read back too. A block that differs gets its sector written again (four
// times at most) before the difference is reported, read back byte by
// byte; after any rewrite the whole flash is verified again. Flash chips 1
// and 4 keep a copy of their first 16 KiB at 0x60000, which a second pass
// checks.
#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "firmware/CheckValues.h"
#include "firmware/FlashMap.h"
#include "protocol/Commands.h"
#include "session/Helpers.h"
#include "base/Texts.h"
#include "session/Context.h"
#include "session/Stages.h"
#include "session/Status.h"

namespace velmor {

namespace {

constexpr int kProgramDisplayStep = 6;
constexpr int kVerifyDisplayStep = 13;
constexpr int kSectorRewrites = 4;  // times one sector is written again in one verification
// Whole verifications after the first; one follows each pass that wrote a
// sector again (on a noisy line each one reads every page back).
constexpr int kWholePassesAfterFirst = 3;
// Why pages were read back, as the run's record gives it.
constexpr const char* kAsked = "asked";
constexpr const char* kLineFaults = "line faults";

using Block = std::array<std::uint8_t, kBlockSize>;

// What writing and checking the main flash use of the session.
struct Flash {
    PanelLink& link;
    Window& window;
    const Bytes& image;
    WorkCounters& counts;
    RunRecord::Notes& notes;
    bool& stop;
    bool& panelWritten;
    int& sectorsRewritten;
    bool unattended;
    bool programMode;
    bool readBackAsked;
    std::uint8_t flashChip;
};

Flash FlashOf(Context& ctx) {
    return {ctx.link,         ctx.window,       ctx.input.image,
            ctx.record.counts, ctx.record.notes, ctx.asked.stop,
            ctx.decisions.panelWritten, ctx.decisions.sectorsRewritten, ctx.decisions.unattended,
            ctx.programMode,  ctx.input.readBackAsked, ctx.panel.flashChip};
}

// Line 2 of the panel's keypad display; an unattended run sends nothing.
void ShowOnPanel(Flash& f, const std::string& line2) {
    if (!f.unattended) DisplayText(f.link, "", line2, false);
}

// "Erasing     " + p right-aligned in 3 + "%": 16 characters.
std::string PercentLine(const char* title12, int p) { return title12 + DecText(p, 3) + "%"; }

// Shows a percentage on the panel when it reached the threshold, which then
// rises by `step` up to 100 (so 100 % is always shown).
void ShowAtThreshold(Flash& f, const char* title12, int p, int& threshold, int step) {
    if (f.unattended || p < threshold) return;
    ShowOnPanel(f, PercentLine(title12, p));
    threshold = std::min(threshold + step, 100);
}

// The percentage of the main program area at address `a`, of `share` %.
int MainAreaPercent(std::uint32_t a, std::uint32_t share) {
    return static_cast<int>((a * share + kMainAreaSize / 2) / kMainAreaSize);
}

// What a failed sector erase or page write ends the session with.
StageOutcome WriteFailed(Flash& f, Outcome o) {
    if (o == Outcome::NoAnswer) return NoConnection(f.window, f.stop);
    StatusError(f.window);
    return StageOutcome::UpdateFailed;
}

Page ImagePage(Flash& f, std::uint32_t address) {
    Page page;
    page.fill(0xFF);
    ImageFetch(f.image, address, page.data(), kPageSize);
    return page;
}

CheckValues ImageBlockCheck(Flash& f, std::uint32_t address) {
    Block block;
    block.fill(0xFF);
    ImageFetch(f.image, address, block.data(), kBlockSize);
    return ComputeBlockCheck(block.data(), block.size());
}

bool Blank(const Page& page) {
    for (std::uint8_t b : page)
        if (b != 0xFF) return false;
    return true;
}

StageOutcome Erase(Flash& f) {
    Window& w = f.window;
    w.AMadd("FLASH erasing");
    // From here on the panel no longer holds what it held.
    f.panelWritten = true;
    for (std::uint8_t s = 0; s < kMainSectors; ++s) {
        ProgressOf(w, s, kMainSectors - 1);
        ShowOnPanel(f, PercentLine("Erasing     ", s * 100 / (kMainSectors - 1)));
        Outcome o = SectorErase(f.link, s);
        if (o != Outcome::Done) return WriteFailed(f, o);
        if (s == 1) {
            // The identification page goes in as soon as its sector is
            // empty; the programming loop leaves it alone.
            o = PageWrite(f.link, kIdentPage, ImagePage(f, kIdentPage));
            if (o != Outcome::Done) return WriteFailed(f, o);
        }
    }
    StatusOk(w);
    return StageOutcome::Continue;
}

// Writes page `a` of the file unless it is blank.
Outcome WriteImagePage(Flash& f, std::uint32_t a) {
    const Page page = ImagePage(f, a);
    if (!Blank(page)) return PageWrite(f.link, a, page);
    ++f.counts.pagesSkipped;
    return Outcome::Done;
}

StageOutcome Program(Flash& f) {
    Window& w = f.window;
    w.AMadd("FLASH programming");
    int threshold = 0;
    std::uint32_t a = 0;
    for (; a < kMainAreaSize && !f.stop; a += kPageSize) {
        if (a == kIdentPage) continue;
        const int p = MainAreaPercent(a, 100);
        ProgressPercent(w, p);
        ShowAtThreshold(f, "Programming ", p, threshold, kProgramDisplayStep);
        const Outcome o = WriteImagePage(f, a);
        if (o != Outcome::Done) return WriteFailed(f, o);
    }
    // A loop that Stop cut short does not claim a finished programming; the
    // verification that follows fails at its first command.
    if (a >= kMainAreaSize) StatusOk(w);
    return StageOutcome::Continue;
}

// Erases sector `s` once more and writes its pages again, the
// identification page first as after the first erase. A stop leaves it
// early with Done: the caller sees the stop flag.
Outcome RewriteSector(Flash& f, std::uint8_t s) {
    Outcome o = SectorErase(f.link, s);
    if (o != Outcome::Done) return o;
    const std::uint32_t base = s * kSectorSize;
    if (kIdentPage >= base && kIdentPage < base + kSectorSize) {
        o = PageWrite(f.link, kIdentPage, ImagePage(f, kIdentPage));
        if (o != Outcome::Done) return o;
    }
    for (std::uint32_t a = base; a < base + kSectorSize && !f.stop; a += kPageSize) {
        if (a == kIdentPage) continue;
        o = WriteImagePage(f, a);
        if (o != Outcome::Done) return o;
    }
    return Outcome::Done;
}

// The end of a verification that found a difference: the error on the panel
// and the status line, then the lines that tell the technician what to do.
StageOutcome Mismatch(Flash& f, const std::string& panelText, const std::string& status) {
    Window& w = f.window;
    ShowOnPanel(f, panelText);
    w.AMstatus(status, 0, attr::kError);
    w.AMadd("");
    if (f.programMode) {
        w.AMadd("Programming error !!!");
        w.AMadd("Try again.");
    }
    // Program: the update failed. Test: the panel does not hold the file's
    // program it claims to hold. Either way it must be updated (again).
    return StageOutcome::UpdateFailed;
}

// The first differing byte of the block at `a`, read back byte by byte;
// empty when none differs or a read failed.
std::optional<std::uint32_t> LocateDifference(Flash& f, std::uint32_t a) {
    Block want;
    want.fill(0xFF);
    ImageFetch(f.image, a, want.data(), kBlockSize);
    for (std::uint32_t i = 0; i < kBlockSize && !f.stop; ++i) {
        std::uint8_t b = 0;
        if (!ByteRead(f.link, a + i, b)) return std::nullopt;
        if (b != want[i]) return a + i;
    }
    return std::nullopt;
}

enum class BlockState { Same, Differs, LinkLost };

BlockState StateOf(std::optional<bool> same) {
    if (!same) return BlockState::LinkLost;
    return *same ? BlockState::Same : BlockState::Differs;
}

// One block of the main program area against the file: its check values,
// and with `readBack` its two pages byte for byte as well. The check values
// cannot see every garbled write: two opposite bit errors of one page write,
// an even distance apart, keep the frame's check bytes and all three block
// values. `where` is the first differing byte when the read-back found it.
BlockState VerifyBlock(Flash& f, std::uint32_t a, bool readBack, std::optional<std::uint32_t>& where) {
    const BlockState s = StateOf(BlockCheckIs(f.link, a, ImageBlockCheck(f, a)));
    if (s != BlockState::Same || !readBack) return s;
    for (std::uint32_t p = a; p < a + kBlockSize; p += kPageSize) {
        std::uint32_t at = 0;
        ++f.notes.readBackPages;
        const BlockState r = StateOf(PageReadsAs(f.link, p, ImagePage(f, p).data(), &at));
        if (r == BlockState::Differs) where = at;
        if (r != BlockState::Same) return r;
    }
    return BlockState::Same;
}

// What one pass over the main program area may do about a block that
// differs, and what it did.
struct PassState {
    bool readBack = false;  // pages are read back as well
    bool mayRewrite = false;
    int rewritten = 0;      // sectors this pass wrote again
    int threshold = 0;      // the panel display's next percentage
};

// The blocks from `a` on against the file, up to the first that is not the
// same (`a` is left at it) or the end of the area; a stop ends the run
// between two blocks as the same, with `a` short of the end.
BlockState RunOfBlocks(Flash& f, PassState& pass, std::uint32_t& a, std::optional<std::uint32_t>& where) {
    const std::uint32_t k = MainAreaShare(f.flashChip);
    for (; a < kMainAreaSize && !f.stop; a += kBlockSize) {
        const int p = MainAreaPercent(a, k);
        ShowAtThreshold(f, "Verifying   ", p, pass.threshold, kVerifyDisplayStep);
        ProgressPercent(f.window, p);
        const BlockState s = VerifyBlock(f, a, pass.readBack, where);
        if (s != BlockState::Same) return s;
    }
    return BlockState::Same;
}

// Every block of the main program area against the file. A block that
// differs gets its sector written again when the pass may, and within its
// bound, and the check runs again; otherwise the difference is reported.
StageOutcome VerifyMainArea(Flash& f, PassState& pass, std::array<int, kMainSectors>& rewrites) {
    Window& w = f.window;
    // One run of the check from `from` to the end, or up to a block that
    // differs; a sector written again starts the next run.
    for (std::uint32_t from = 0;;) {
        std::uint32_t a = from;
        std::optional<std::uint32_t> where;
        const BlockState s = RunOfBlocks(f, pass, a, where);
        if (s == BlockState::Same) {
            if (a >= kMainAreaSize) return StageOutcome::Continue;
            // Stop between two blocks: the flash was not verified to the end, and
            // the next command would fail at once.
            StatusStopped(w);
            return StageOutcome::NoConnection;
        }
        if (s == BlockState::LinkLost) {
            // The link is gone (or Stop was pressed: then only the
            // percentage is blanked).
            if (f.stop)
                StatusStopped(w);
            else
                NoRsConnection(f.window, f.stop);
            return StageOutcome::NoConnection;
        }
        const std::uint8_t sector = static_cast<std::uint8_t>(a / kSectorSize);
        if (!pass.mayRewrite || rewrites[sector] == kSectorRewrites) {
            if (!where) where = LocateDifference(f, a);
            if (where) return Mismatch(f, "Error   @0x" + HexText(*where, 5), "ERROR @0x" + HexText(*where, 5));
            return Mismatch(f, "Error  ", "ERROR");
        }
        // A block that differs right after it was written is far more often
        // the line's doing (a page write garbled past its frame check) than
        // the chip's: its sector is erased and written again, and checked
        // again from its start, byte for byte from now on (from the first
        // block when that was not so yet). A chip that cannot hold the
        // program differs again and is reported. (A garbled page in the
        // first 8 KiB of sector 0 comes back in the reserved pages the
        // Starter fills from it in every later sector: each of those sectors
        // is written again in turn.)
        ++rewrites[sector];
        const Outcome o = RewriteSector(f, sector);
        if (o != Outcome::Done) return WriteFailed(f, o);
        ++pass.rewritten;
        ++f.sectorsRewritten;
        ++f.counts.sectorsRewritten;
        from = pass.readBack ? sector * kSectorSize : 0;
        pass.readBack = true;
        if (f.notes.readBackWhy.empty()) f.notes.readBackWhy = kLineFaults;
    }
}

// The first 16 KiB against their copy from 0x60000 (flash chips 1 and 4).
StageOutcome VerifyCopyArea(Flash& f, PassState& pass) {
    Window& w = f.window;
    for (std::uint32_t n = 0; n < kCopyBlocks; ++n) {
        const int p = CopyAreaPercent(n);
        ShowAtThreshold(f, "Verifying   ", p, pass.threshold, kVerifyDisplayStep);
        ProgressPercent(w, p);
        CheckValues low;
        BlockState s = BlockCheck(f.link, n * kBlockSize, low) ? BlockState::Same : BlockState::LinkLost;
        if (s == BlockState::Same) s = StateOf(BlockCheckIs(f.link, kCopyArea + n * kBlockSize, low));
        if (s == BlockState::LinkLost) return NoConnection(f.window, f.stop);
        if (s == BlockState::Differs) {
            const std::string where = "@0x6" + HexText(n * kBlockSize, 4);
            return Mismatch(f, "Error   " + where, "ERROR " + where);
        }
    }
    return StageOutcome::Continue;
}

// `lineFaults`: the line lost or garbled frames while the flash was
// written, so a garbled page write may have passed every check value: every
// page is read back as well. A clean line costs nothing extra unless the
// read-back was asked for (two opposite bit errors an even distance apart
// in one page write, and no other fault in the whole session, keep every
// check value; only the bytes show them).
//
// A sector written again is checked from its start in the same pass, but a
// page of that rewrite garbled in its address lands in another sector,
// perhaps one verified already: after a pass that wrote any sector again,
// the whole flash is verified once more (the copy of the first 16 KiB as
// well). Only a pass that wrote nothing ends the verification; the last
// whole pass writes nothing and reports what differs.
//
// `again`: the main flash was verified already and a later write may have
// landed in it (the codes restart's): the check runs on the current line,
// without the copy of the first 16 KiB (which that restart erases), and
// leaves the line's status and the count of sectors written again
// (`rewrittenOut`) to the caller.
StageOutcome Verify(Flash& f, bool lineFaults, bool again = false, int* rewrittenOut = nullptr) {
    Window& w = f.window;
    if (!again) w.AMadd("Verification");
    std::array<int, kMainSectors> rewrites{};
    int rewritten = 0;
    PassState pass;
    pass.readBack = lineFaults || f.readBackAsked;
    if (pass.readBack && f.notes.readBackWhy.empty())
        f.notes.readBackWhy = f.readBackAsked ? kAsked : kLineFaults;
    f.notes.mainVerified = false;
    // Whole passes over the main program area until one writes nothing
    // (at most kWholePassesAfterFirst after the first); pages read back in
    // one pass are read back in the next.
    for (int whole = 0;; ++whole) {
        pass = PassState{pass.readBack, f.programMode && whole < kWholePassesAfterFirst};
        const StageOutcome o = VerifyMainArea(f, pass, rewrites);
        if (o != StageOutcome::Continue) return o;
        rewritten += pass.rewritten;
        if (pass.rewritten == 0) break;
    }
    if (HasCopyArea(f.flashChip) && !again) {
        const StageOutcome o = VerifyCopyArea(f, pass);
        if (o != StageOutcome::Continue) return o;
    }
    f.notes.mainVerified = true;
    if (again) {
        if (rewrittenOut) *rewrittenOut = rewritten;
        return StageOutcome::Continue;
    }
    StatusOk(w);
    if (rewritten > 0) {
        // A chip that needs its sectors written again to hold the program is
        // worth a look even when it passes.
        w.AMadd("Sectors rewritten");
        w.AMstatus(std::to_string(rewritten), 0, attr::kNormal);
    }
    return StageOutcome::Continue;
}

}  // namespace

StageOutcome VerifyMainFlashAgain(Context& ctx, bool lineFaults, int& rewritten) {
    rewritten = 0;
    Flash f = FlashOf(ctx);
    return Verify(f, lineFaults, true, &rewritten);
}

StageOutcome MainFlash(Context& ctx) {
    // Equal programs and the ST-only option leave the main flash alone.
    if (StOnly(ctx) || ctx.decisions.programsEqual) return StageOutcome::Continue;
    if (!ctx.programMode) {
        // Test: different programs are already told by the two program
        // lines (the Test is done, nothing was written); equal ones are
        // verified block by block.
        if (ctx.panel.programText != ctx.input.file.programText) return StageOutcome::Unchanged;
        Flash f = FlashOf(ctx);
        return Verify(f, false);
    }
    Flash f = FlashOf(ctx);
    const std::uint32_t faultsBefore = ctx.link.faults;
    StageOutcome o = Erase(f);
    if (o != StageOutcome::Continue) return o;
    o = Program(f);
    if (o != StageOutcome::Continue) return o;
    return Verify(f, ctx.link.faults != faultsBefore);
}

}  // namespace velmor
