// The ST microcontroller stage of panel types 4 to 8.
//
// Every ST command travels through the panel's Starter (0x90) to the ST
// starter, which answers with its reply bytes. The stage shows the versions
// of the ST starter and of the ST programs in panel and file, keeps the
// panel's FSK values in the file's image, decides from the version texts and
// the block checksums whether the programs differ and, when they do, programs
// the ST: programming mode, read-out protection and options (kinds B and C),
// erase, blank check, the blocks that are not blank, verification by
// checksums.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "firmware/StImage.h"
#include "base/Texts.h"
#include "session/Context.h"
#include "session/FileCheck.h"
#include "session/Helpers.h"
#include "session/ServiceGlue.h"
#include "session/Stages.h"
#include "session/StCommandBox.h"
#include "session/StProgram.h"
#include "session/Status.h"

namespace velmor {

namespace {

using Reply = std::vector<std::uint8_t>;

// An unattended run gives up on options that never read back as wanted after
// this many reads; a working ST reads them right at the second.
constexpr int kUnattendedOptionReads = 32;

constexpr std::uint8_t kProtected = 0xAA;  // read-out protection on
constexpr std::uint8_t kOptionsB[] = {0x03, 0xFC, 0x00, 0xFF, 0x0D, 0xF2, 0x01,
                                      0xFE, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF};
constexpr std::uint8_t kOptionsC[] = {0x14, 0x09, 0x0F, 0x09, 0x00, 0x00};

// What the stage does differently per kind (the image layout itself comes
// from the firmware side).
struct StKindUse {
    std::uint32_t length;           // bytes programmed, compared and verified
    std::uint32_t fskRead;          // ST address of the FSK read (kinds A and B)
    std::uint8_t optionWrite;       // opcode of the option write (0: kind A)
    const std::uint8_t* optionSet;  // the options wanted
    std::size_t optionCount;
};

const StKindUse& UseOf(StKind kind) {
    static const StKindUse a{0xE000, 0xEF80, 0, nullptr, 0};
    static const StKindUse b{0x1F600, 0x27FA0, st::kOptionsB, kOptionsB, sizeof kOptionsB};
    static const StKindUse c{0x7600, 0, st::kOptionsC, kOptionsC, sizeof kOptionsC};
    return kind == StKind::A ? a : kind == StKind::B ? b : c;
}

// The checksum in the answer to st::Checksum, low byte first.
std::uint16_t ChecksumIn(const Reply& r) { return static_cast<std::uint16_t>(r[2] << 8 | r[1]); }

// What every step of the stage uses: the context, the kind and its layout,
// and the ST commands with their answers.
struct StCommands {
    Context& ctx;
    Window& w;
    StKind kind;
    const StKindLayout& layout;
    const StKindUse& use;

    // An ST command that failed: the ST update failed (or could not run),
    // and the panel must be updated again; a stop ends it as a stop during
    // any command does.
    StageOutcome Error() {
        StatusError(w);
        return ctx.asked.stop ? StageOutcome::NoConnection : StageOutcome::UpdateFailed;
    }

    Reply Send(const StRequest& request) { return STCommand(ctx, request); }

    // True when the ST gave the answer of `request` with these bytes after its code.
    bool Answered(const StRequest& request, std::initializer_list<std::uint8_t> rest = {}) {
        const Reply r = Send(request);
        return !r.empty() && r[0] == st::AnswerTo(request.data[0]) &&
               std::equal(r.begin() + 1, r.end(), rest.begin(), rest.end());
    }

    // Image bytes of the block at offset o.
    const std::uint8_t* Block(std::uint32_t o) const { return ctx.input.stImage.data() + o; }

    void Progress(std::uint32_t o) {
        w.AMprogress(static_cast<int>(o / kStBlock), static_cast<int>(use.length / kStBlock - 1), 0);
    }
};

// Erase, blank check, programming and verification of the ST, run once
// more after a verification that failed.
struct StUpdate : StCommands {
    enum class OptionsEnd { Right, Failed, Stopped, GaveUp };

    // Reads the options until they read back protected and as wanted,
    // setting the protection and writing the options where they are not.
    OptionsEnd OptionLoop() {
        for (int reads = 1;; ++reads) {
            const Reply r = Send(st::OptionRead(use.optionCount));
            if (r.size() != 2 + use.optionCount || r[0] != st::AnswerTo(st::kOptionRead))
                return ctx.asked.stop ? OptionsEnd::Stopped : OptionsEnd::Failed;
            const bool protectionRight = r[1] == kProtected;
            const bool optionsRight = std::equal(r.begin() + 2, r.end(), use.optionSet, use.optionSet + use.optionCount);
            if (protectionRight && optionsRight) return OptionsEnd::Right;
            if (ctx.asked.stop) return OptionsEnd::Stopped;
            // A technician can stop a loop that never ends; a script cannot.
            if (ctx.decisions.unattended && reads >= kUnattendedOptionReads) return OptionsEnd::GaveUp;
            if (!protectionRight) {
                if (!Answered(st::Protection(kProtected)))
                    return ctx.asked.stop ? OptionsEnd::Stopped : OptionsEnd::Failed;
                w.AMstatus("protected", 0, attr::kNormal);
                w.AMadd("");
            }
            if (!optionsRight) {
                if (!Answered(st::OptionWrite(use.optionWrite, use.optionSet, use.optionCount)))
                    return ctx.asked.stop ? OptionsEnd::Stopped : OptionsEnd::Failed;
                w.AMstatus("written", 0, attr::kNormal);
                w.AMadd("");
            }
        }
    }

    // The blocks in the order they are programmed. Between the erase and the
    // write of the block that holds them, the panel's FSK values exist only
    // in the image: that block goes first after the blank check, so that a
    // power cut during the long programming leaves them in the ST for the
    // next session to read. (The same block carries the version record and
    // the check word; a partly programmed ST therefore shows the file's
    // version text, and the next session finds the difference by the block
    // checksums.)
    std::vector<std::uint32_t> ProgrammingOrder() const {
        std::vector<std::uint32_t> order;
        order.reserve(use.length / kStBlock);
        const std::uint32_t first = layout.hasFsk ? layout.fskPlus / kStBlock * kStBlock : use.length;
        if (first < use.length) order.push_back(first);
        for (std::uint32_t o = 0; o < use.length; o += kStBlock)
            if (o != first) order.push_back(o);
        return order;
    }

    // Kind A's write access to its program area, on before the erase and
    // off after the programming.
    bool SetWriteAccess(bool on) {
        if (!Answered(st::WriteAccess(on))) return false;
        ctx.link.WaitMs(125);
        return true;
    }

    // "ST erasing" (kinds B and C: "ST options" first): the programming mode,
    // then kind A's write access or the protection and options of kinds B
    // and C, then the erase.
    StageOutcome Erase() {
        w.AMadd(kind == StKind::A ? "ST erasing" : "ST options");
        bool ok = Answered(st::Unlock(), {0x00});
        if (kind == StKind::A) {
            if (ok) ok = SetWriteAccess(true);
        } else {
            if (ok) {
                switch (OptionLoop()) {
                    case OptionsEnd::Right: StatusOk(w); break;
                    case OptionsEnd::Failed: ok = false; break;
                    case OptionsEnd::Stopped: return StageOutcome::NoConnection;
                    case OptionsEnd::GaveUp:
                        StatusError(w);
                        return StageOutcome::UpdateFailed;
                }
            }
            w.AMadd("ST erasing");
        }
        if (ok) ok = Answered(st::Erase(kProtected), {0x00});
        if (!ok) return Error();
        StatusOk(w);
        return StageOutcome::Continue;
    }

    StageOutcome BlankCheck() {
        w.AMadd("ST blank checking");
        if (!Answered(st::BlankCheck(), {0x00})) return Error();
        StatusOk(w);
        return StageOutcome::Continue;
    }

    // The blocks that are not blank, in their programming order.
    StageOutcome Program() {
        w.AMadd("ST programming");
        bool error = false;
        const std::vector<std::uint32_t> order = ProgrammingOrder();
        for (std::size_t k = 0; k < order.size() && !error && !ctx.asked.stop; ++k) {
            const std::uint32_t o = order[k];
            Progress(static_cast<std::uint32_t>(k * kStBlock));
            const std::uint8_t* block = Block(o);
            if (std::all_of(block, block + kStBlock, [this](std::uint8_t b) { return b == layout.blank; })) continue;
            error = !Answered(st::Program(kind, layout.stStart + o, block), {0x00});
            if (!error) ++ctx.record.counts.stBlocks;
        }
        if (kind == StKind::A && !error && !ctx.asked.stop) error = !SetWriteAccess(false);
        if (ctx.asked.stop) return StageOutcome::NoConnection;
        if (error) {
            StatusError(w, kPercentWidth);
            return StageOutcome::UpdateFailed;
        }
        StatusOk(w, kPercentWidth);
        return StageOutcome::Continue;
    }

    // Every block's checksum against the image's.
    StageOutcome Verify() {
        w.AMadd("ST verification");
        bool error = false;
        for (std::uint32_t o = 0; o < use.length && !error && !ctx.asked.stop; o += kStBlock) {
            Progress(o);
            // An answer garbled past the Starter's frame check can carry
            // another checksum: a block that seems to differ is asked again
            // once before it counts.
            const std::uint16_t want = StBlockChecksum(Block(o), kStBlock);
            error = true;
            for (int ask = 0; ask < 2 && error && !ctx.asked.stop; ++ask) {
                const Reply r = Send(st::Checksum(kind, layout.stStart + o));
                error = r.size() != 3 || r[0] != st::AnswerTo(st::kChecksum) || ChecksumIn(r) != want;
            }
        }
        if (ctx.asked.stop) return StageOutcome::NoConnection;
        if (error) {
            StatusError(w, kPercentWidth);
            verificationFailed = true;
            return StageOutcome::UpdateFailed;
        }
        StatusOk(w, kPercentWidth);
        return StageOutcome::Continue;
    }

    // Erase, blank check, programming and verification, each on its line;
    // the first that does not succeed ends the update.
    StageOutcome Update() {
        ctx.decisions.panelWritten = true;
        StageOutcome o = Erase();
        if (o == StageOutcome::Continue) o = BlankCheck();
        if (o == StageOutcome::Continue) o = Program();
        if (o == StageOutcome::Continue) o = Verify();
        return o;
    }

    StageOutcome Run() {
        StageOutcome o = Update();
        if (verificationFailed && !ctx.asked.stop) o = UpdateOnceMore();
        return o;
    }

    // The second run after a verification that failed. It can only mend the
    // outcome: the ST is erased or holds a program that did not verify, so
    // unless this run ends verified the stage ends as a failed ST update,
    // whichever step it stopped at (the step shows "ERROR" on its own line,
    // a stop shows nothing).
    StageOutcome UpdateOnceMore() {
        verificationFailed = false;
        w.AMadd("ST update, second run");
        const StageOutcome o = Update();
        return o == StageOutcome::Continue ? o : StageOutcome::UpdateFailed;
    }

    bool verificationFailed = false;  // the last update ended on a block that differs
};

// The versions, the FSK values, the comparison and the decision to update.
struct StRun : StCommands {
    // True when the FSK read found the ST erased there: both values and the
    // version record beside them at the erased value. An update cut short
    // between the ST erase and the write of that block leaves this, and the
    // erased value of kind B (0x00) would otherwise pass for two valid FSK
    // values; it gets the replacement values like any unusable pair.
    bool ErasedAtFsk(const Reply& r, std::size_t at) const {
        const std::size_t version = layout.stStart + layout.versionRecord - use.fskRead;
        if (r.size() < at + version + 7) return false;
        auto blank = [&](std::size_t i) { return r[at + i] == layout.blank; };
        for (std::size_t i = 0; i < 7; ++i)
            if (!blank(version + i)) return false;
        return blank(4) && blank(5);
    }

    // The panel's FSK values (or the command line's) go into the image, and
    // the image gets its new check word.
    StageOutcome KeepFsk() {
        RunRequests& opt = ctx.input.requests;
        if (!ctx.input.options.fskOption) {
            const Reply r = Send(st::Read(kind, use.fskRead));
            if (r.empty()) return Error();
            // r1, the address bytes, then the 128 bytes read; the +FSK value
            // is their byte 4, the -FSK value byte 5.
            const std::size_t at = 1 + StAddressBytes(kind);
            std::uint8_t plus = r[at + 4], minus = r[at + 5];
            if (plus > 63 || minus > 63 || ErasedAtFsk(r, at)) {
                plus = 1;
                minus = 40;
            }
            opt.fskPlus = plus;
            opt.fskMinus = minus;
        }
        ctx.input.stImage[layout.fskPlus] = opt.fskPlus;
        ctx.input.stImage[layout.fskPlus + 1] = opt.fskMinus;
        if (ServiceMode(ctx)) {
            w.AMadd("+FSK = 0x" + HexText(opt.fskPlus, 2));
            w.AMadd("-FSK = 0x" + HexText(opt.fskMinus, 2));
        }
        StImageCheck(ctx.input);  // stores the new check word; the result says only that it changed
        return StageOutcome::Continue;
    }

    // "Programs comparison": the ST's block checksums against the image's,
    // up to the first difference; in service mode Esc ends it as equal and
    // Enter as different (Esc wins).
    StageOutcome Compare(bool& differs) {
        w.AMadd("Programs comparison");
        ctx.asked.skipStarterCheck = false;
        ctx.asked.forceStarterUpdate = false;
        for (std::uint32_t o = 0; o < use.length; o += kStBlock) {
            Progress(o);
            const Reply r = Send(st::Checksum(kind, layout.stStart + o));
            if (r.empty()) {
                if (ctx.asked.stop) {
                    StatusStopped(w);
                    return StageOutcome::NoConnection;
                }
                return Error();
            }
            if (StBlockChecksum(Block(o), kStBlock) != ChecksumIn(r)) differs = true;
            if (differs || ctx.asked.stop || ctx.asked.skipStarterCheck || ctx.asked.forceStarterUpdate) break;
        }
        if (ctx.asked.forceStarterUpdate) differs = true;
        if (ctx.asked.skipStarterCheck) differs = false;
        if (ctx.asked.stop) {
            // Stopped between two blocks: the programs were not compared to
            // the end, so neither word applies.
            StatusStopped(w);
            return StageOutcome::NoConnection;
        }
        StatusCompared(w, !differs, true);
        return StageOutcome::Continue;
    }

    StageOutcome Run() {
        w.AMadd("ST starter version");
        Reply r = Send(st::StarterVersion());
        if (r.empty()) return Error();
        w.AMstatus(StVersionFromReply(r), 0, attr::kNormal);

        w.AMadd("ST program");
        r = Send(st::ProgramVersion());
        if (r.empty()) return Error();
        const std::string panelText = StVersionFromReply(r);
        w.AMstatus(panelText, 0, attr::kNormal);

        w.AMadd("ST program in file");
        const std::string fileText = StVersionFromRecord(ctx.input.stImage.data() + layout.versionRecord);
        w.AMstatus(fileText, 0, attr::kNormal);
        ctx.record.notes.stSeen = true;
        ctx.record.notes.stProgramBefore = panelText;
        ctx.record.notes.stFileVersion = fileText;

        if (ctx.input.options.fskSkip) return StageOutcome::Continue;
        if (layout.hasFsk) {
            const StageOutcome o = KeepFsk();
            if (o != StageOutcome::Continue) return o;
        }

        // The file's program is installed whenever the texts differ; a panel
        // text that is not well formed counts as older.
        const bool newer = fileText > panelText || !StVersionWellFormed(panelText);
        bool differs = fileText != panelText;
        if (!newer && !differs) {
            const StageOutcome o = Compare(differs);
            if (o != StageOutcome::Continue) return o;
        }
        if (!newer && !differs) {
            ctx.record.notes.stEqual = true;
            return StageOutcome::Continue;
        }
        if (!ctx.programMode) return StageOutcome::Unchanged;  // a Test ends where the programs differ
        // Asked only when the main program was found equal and nothing
        // forces the update.
        if (!ctx.decisions.unattended && !ctx.decisions.forcedProgramming && ctx.decisions.programsEqual &&
            !AskBox(ctx.window, "Update ST program ?", BoxType::Confirmation, false))
            return StageOutcome::Continue;
        // A block that still differs was far more often garbled on its way
        // than refused by the ST's flash: the update runs once more from the
        // unlock (the FSK values are in the image) before the error stands.
        StUpdate update{*this};
        const StageOutcome o = update.Run();
        if (o == StageOutcome::Continue) ctx.record.notes.stEqual = true;
        return o;
    }
};

}  // namespace

StageOutcome StStage(Context& ctx) {
    if (ctx.panel.panelType <= 3) return StageOutcome::Continue;
    const StKind kind = StKindOf(ctx.input.file);
    const StKindLayout* layout = LayoutOf(kind);
    if (layout == nullptr) {
        // A panel with an ST and a file without an ST image (the type check
        // was overridden): there is nothing to compare or install, and
        // nothing goes to the ST.
        ctx.window.AMadd("ST program in file");
        StatusError(ctx.window);
        return StageOutcome::FileUnusable;
    }
    StRun run{{ctx, ctx.window, kind, *layout, UseOf(kind)}};
    return run.Run();
}

}  // namespace velmor
