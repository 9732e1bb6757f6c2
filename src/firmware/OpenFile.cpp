/*
 * Takes a firmware file chosen earlier or in the dialog, checks it and fills the session context
 * with its contents, reporting the outcome in the window. OpenFile runs the steps in order: the
 * size picks the ST kind, the main section is read and checked through TSMFileStream, the file is
 * reopened as a plain stream for the ST image, and the identification is decoded from the checked
 * main image. A failed step sets `refused`, and the later steps are skipped. The helpers write
 * straight into ctx, so image data there is replaced before the verdict is known.
 */
#include "firmware/OpenFile.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "firmware/CheckValues.h"
#include "firmware/FileStream.h"
#include "firmware/Identification.h"
#include "firmware/ScrambleTables.h"
#include "firmware/StImage.h"
#include "firmware/TSMFileStream.h"
#include "protocol/Helpers.h"
#include "session/Context.h"

namespace velmor {

namespace {

// Leaves out the four check bytes at 0x5FFFC-0x5FFFF, because they are compared with values
// computed over the bytes before them.
constexpr std::int32_t kMainImageSize = 393212;  // 0x5FFFC
constexpr std::int64_t kMainSection = 0x60000;   // image and its three check fields
constexpr std::int32_t kBlockSize = 512;
constexpr int kOpenAttempts = 4;

// The size of a firmware file decides which ST image it carries.
bool KindFromSize(std::int64_t size, StKind& kind) {
    // A size with an ST image is the main section, the kind's layout length and a 4-byte
    // running-key value: for A, 0x60000 + 0xF000 + 4 = 0x6F004.
    switch (size) {
        case 0x60000: kind = StKind::None; return true;
        case 0x6F004: kind = StKind::A; return true;
        case 0x7F604: kind = StKind::B; return true;
        case 0x67604: kind = StKind::C; return true;
        default: return false;
    }
}

// The ST image kind a panel type (mapped model code) needs; false for codes
// that name no panel.
bool KindForPanelType(std::uint8_t type, StKind& kind) {
    // Types 6, 7 and 8 share kind C. From 9 up, 0xFF included, the result is false and `kind`
    // keeps its old value.
    if (type <= 3) kind = StKind::None;
    else if (type == 4) kind = StKind::A;
    else if (type == 5) kind = StKind::B;
    else if (type <= 8) kind = StKind::C;
    else return false;
    return true;
}

void SetKindFlags(FileState& f, StKind kind) {
    // All three flags are assigned on every call, so at most one is set afterwards and None clears
    // them all.
    f.stKindA = kind == StKind::A;
    f.stKindB = kind == StKind::B;
    f.stKindC = kind == StKind::C;
}

std::string FullName(const std::string& chosen) {
    std::error_code ec;
    // The error_code overload reports failure without a filesystem exception; the name is then
    // used as chosen. lexically_normal works on the text alone, so "a/../b.cax" becomes "b.cax"
    // without a look at the disk.
    const auto p = std::filesystem::absolute(std::filesystem::path(chosen), ec);
    if (ec) return chosen;
    return p.lexically_normal().string();
}

std::string DialogPreset(const Context& ctx) {
    if (!ctx.file.selectedFileName.empty()) return ctx.file.selectedFileName;
    std::string folder = ctx.settings.programFolder;
    const char sep = static_cast<char>(std::filesystem::path::preferred_separator);
    if (!folder.empty() && folder.back() != sep && folder.back() != '/') folder += sep;
    return folder + "*.cax";
}

// Opens a file for reading, with up to four attempts and a short random
// pause after each failed one (another program may still hold the file).
template <class Stream>
std::unique_ptr<Stream> OpenForReading(Context& ctx, const std::string& name) {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        auto s = std::make_unique<Stream>(name, FileStream::fmOpenRead);
        if (s->IsOpen()) return s;
        // The pause also follows the fourth failure, just before nullptr is returned.
        WaitMs(ctx, static_cast<std::uint16_t>(120 + ctx.Random(120)));
    }
    return nullptr;
}

// Reads the main image through the descrambling stream into the image buffer
// and checks it against its three check fields. False when the image does not
// check out, a read fell short or the user stopped.
bool CheckMainImage(Context& ctx, TSMFileStream& stream) {
    bool ok = true;
    CheckValues v;
    std::array<std::uint8_t, kBlockSize> block{};
    std::int32_t remaining = kMainImageSize;
    do {
        // Also the offset of the block in the image. The loop takes 768 blocks: 767 of 512 bytes
        // and a last one of 392704 to 393212, which is 508 bytes.
        const std::int32_t done = kMainImageSize - remaining;
        ctx.window.AMprogress(done, kMainImageSize, 1);
        const std::int32_t n = std::min(remaining, kBlockSize);
        ctx.window.pump();
        const std::int32_t got = stream.Read(block.data(), n);
        if (got != n) ok = false;
        ImageStore(ctx, static_cast<std::uint32_t>(done), block.data(), static_cast<std::uint16_t>(got));
        v.Add(block.data(), static_cast<std::size_t>(got));
        // Counts the bytes asked for, not those received, so a short read cannot keep the loop
        // from ending; `ok` already records the failure.
        remaining -= n;
    } while (remaining > 0 && !ctx.stopFlag);
    if (ctx.stopFlag) ok = false;

    // After a full run the stream stands at 0x5FFFC, so these reads must follow the loop directly
    // and in this order: sum (low byte first), X, Y. They go through the same descrambling as the
    // image.
    std::uint8_t sum[2] = {0, 0}, x = 0, y = 0;
    const std::int32_t gotSum = stream.Read(sum, 2);
    ImageStore(ctx, 0x5FFFC, sum, static_cast<std::uint16_t>(gotSum));
    const std::int32_t gotX = stream.Read(&x, 1);
    ImageStore(ctx, 0x5FFFE, &x, static_cast<std::uint16_t>(gotX));
    const std::int32_t gotY = stream.Read(&y, 1);
    ImageStore(ctx, 0x5FFFF, &y, static_cast<std::uint16_t>(gotY));
    if (gotSum != 2 || gotX != 1 || gotY != 1) return false;
    const std::uint16_t s = static_cast<std::uint16_t>(sum[0] | (sum[1] << 8));
    return ok && s == v.S && x == v.X && y == v.Y;
}

// Descrambles the ST image (running key) from the plain stream into the ST
// image buffer and checks the running-key value and the ST image check word.
bool LoadStImage(Context& ctx, FileStream& stream, StKind kind) {
    const StKindLayout* layout = LayoutOf(kind);
    if (layout == nullptr) return false;
    const std::uint32_t length = layout->length;
    // The ST part is not scrambled with the tables of TSMFileStream, hence the plain stream, which
    // has to skip the main section first.
    if (stream.Seek(kMainSection, FileStream::Origin::Beginning) != kMainSection) return false;
    std::vector<std::uint8_t> raw(length);
    const bool complete = stream.Read(raw.data(), static_cast<std::int32_t>(length)) ==
                          static_cast<std::int32_t>(length);
    std::uint32_t k1 = scramble::kRunningKeyK1;
    std::uint32_t k2 = scramble::kRunningKeyK2;
    // Only the store is limited to the buffer. The loop still runs over the whole length, because
    // the key and the final k2 depend on every byte.
    const std::size_t room = std::min<std::size_t>(length, ctx.stImage.size());
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::uint8_t c = raw[i];
        const std::uint8_t d = static_cast<std::uint8_t>(c ^ (k1 & 0xFF));
        if (i < room) ctx.stImage[i] = d;
        // k2 gathers the plain bytes, and k1 then takes in k2, the index and the scrambled byte.
        // Each step feeds the key of the next byte, so changing the order of these additions and
        // rotations garbles everything after the first byte.
        k2 += d;
        RotateLong(k2);
        k1 += k2;
        RotateLong(k1);
        k1 += i;
        RotateLong(k1);
        k1 += c;
        RotateLong(k1);
    }
    std::uint8_t tail[4] = {0, 0, 0, 0};
    const bool tailRead = stream.Read(tail, 4) == 4;
    stream.Close();
    // The stored value has its low byte first: 78 56 34 12 reads as 0x12345678. It must equal k2
    // as it stands after the last byte.
    const std::uint32_t value = static_cast<std::uint32_t>(tail[0]) | (static_cast<std::uint32_t>(tail[1]) << 8) |
                                (static_cast<std::uint32_t>(tail[2]) << 16) |
                                (static_cast<std::uint32_t>(tail[3]) << 24);
    if (!complete || !tailRead || value != k2) return false;
    return StImageCheck(ctx);
}

}  // namespace

bool OpenFile(Context& ctx, bool showDialog) {
    std::string chosen = ctx.file.selectedFileName;
    // Without the dialog, the file accepted last is loaded again. Cancelling the dialog returns
    // before the window or the file state is touched here.
    if (showDialog || chosen.empty()) {
        std::string name = DialogPreset(ctx);
        if (!ctx.window.FileOpenDialog(name)) return false;
        chosen = name;
    }
    ctx.window.SetDescription("");
    ctx.window.AMclear();
    const std::string fullName = FullName(chosen);

    auto stream = OpenForReading<TSMFileStream>(ctx, fullName);
    if (!stream) {
        AskBox(ctx, "Selected file does not exist.\n(" + fullName + ")", BoxType::Error, true);
        ctx.exitCode = exitcode::kFileRefused;
        return false;
    }

    ctx.window.AMadd("File checking");
    bool refused = false;
    // Cleared before the size is looked at, so a file of unknown size leaves no kind flag from an
    // earlier one.
    SetKindFlags(ctx.file, StKind::None);

    StKind kind = StKind::None;
    if (KindFromSize(stream->Size(), kind)) SetKindFlags(ctx.file, kind);
    else refused = true;

    if (!refused && !CheckMainImage(ctx, *stream)) refused = true;
    // Gives up the first stream before the same file is opened a second time.
    stream.reset();

    if (!refused && kind != StKind::None) {
        auto plain = OpenForReading<FileStream>(ctx, fullName);
        if (!plain) {
            // Square brackets instead of round ones tell this second opening apart from the first
            // in the message.
            AskBox(ctx, "Selected file does not exist.\n[" + fullName + "]", BoxType::Error, true);
            ctx.exitCode = exitcode::kFileRefused;
            return false;
        }
        if (!LoadStImage(ctx, *plain, kind)) refused = true;
    }

    Identification id;
    if (!refused) {
        ctx.file.isOrvik = false;
        id = DecodeIdentification(IdentTextFromImage(ctx.image.data()), ctx.blgFlag);
        if (id.orvik) ctx.file.isOrvik = true;
        // An unrecognised marker leaves model code 0xFF, which names no panel.
        StKind needed = StKind::None;
        if (!KindForPanelType(id.model, needed)) {
            refused = true;
        } else {
            // The type is stored before the kinds are compared, so it is also set when they
            // differ. Type 5 needs kind B, for example, so a 0x67604-byte file (kind C) naming it
            // is refused.
            ctx.file.panelType = id.model;
            if (needed != kind) refused = true;
        }
    }

    bool accepted = false;
    if (!refused) {
        // From here the file counts as a valid program file. The version and language tests below
        // can still turn it down, but they return false without setting exitCode.
        ctx.file.programVersion = ProgramVersion(id);
        ctx.file.languageCode = id.language;
        ctx.file.programText = ProgramText(id, ctx.blgFlag);
        ctx.window.AMstatus("   ok", 0, 0);
        ctx.window.SetStatusPanel(0, Cut255(" " + fullName));
        ctx.window.SetDescription(ctx.file.programText);
        // Compares the first three characters as text: "121" gives 0 and passes, "122" is greater
        // and is turned down.
        if (ctx.file.programVersion.compare(0, 3, "121") > 0) {
            ctx.window.SetDescriptionEnabled(false);
            ctx.file.selectedFileName.clear();
            if (!ctx.stopFlag)
                AskBox(ctx, "Program works with  1.00 - 1.21  versions only !", BoxType::Error, true);
        } else if (id.language != ctx.edition.languageCode && id.language != 0x01) {
            // Language code 0x01 passes in every edition; any other code must equal the edition's
            // own. Clearing the selected name makes the next call ask with the dialog.
            ctx.window.SetDescriptionEnabled(false);
            ctx.file.selectedFileName.clear();
            AskBox(ctx, "This VELMOR program works only with " + ctx.edition.languageName + " version !",
                   BoxType::Error, true);
        } else {
            ctx.window.SetDescriptionEnabled(true);
            ctx.file.selectedFileName = fullName;
            accepted = true;
        }
    }

    if (refused) {
        ctx.exitCode = exitcode::kFileRefused;
        ctx.window.AMstatus("ERROR", 0, 9);
        ctx.window.AMadd("");
        ctx.window.AMadd("ATTENTION:  selected file is not");
        ctx.window.AMadd("            a CORVANT program file !!!");
    }
    return accepted;
}

}  // namespace velmor
