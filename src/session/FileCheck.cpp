// The firmware file check: the file-open dialog, the loader, and what the
// technician sees of it (status lines, boxes, the description, the exit
// code), with the version and edition rules the file must meet.
#include "session/FileCheck.h"

#include <string>
#include <utility>

#include "firmware/Loader.h"
#include "base/Texts.h"
#include "platform/FileSystem.h"
#include "session/AskBox.h"
#include "session/Context.h"
#include "session/Helpers.h"
#include "session/Status.h"

namespace velmor {

namespace {

// The chosen name completed to a full, normalised name (UTF-8, as every name
// in the core).
std::string FullName(const std::string& chosen) { return FullFileName(chosen); }

std::string DialogPreset(const FileState& file, const Settings& settings) {
    if (!file.selectedFileName.empty()) return file.selectedFileName;
    std::string folder = settings.programFolder;
    const char sep = PathSeparator();
    if (!folder.empty() && folder.back() != sep && folder.back() != '/') folder += sep;
    return folder + "*.cax";
}

// The loader fills the run's own buffers: they are lent for the load and
// come back however it ends.
struct LentBuffers {
    explicit LentBuffers(Inputs& in) : input(in), image(std::move(in.image), std::move(in.stImage)) {}
    ~LentBuffers() {
        input.image = std::move(image.main);
        input.stImage = std::move(image.st);
    }
    LentBuffers(const LentBuffers&) = delete;
    LentBuffers& operator=(const LentBuffers&) = delete;

    Inputs& input;
    FirmwareImage image;
};

// What the file state learns from a load, as far as the load got.
void TakeFileState(FileState& file, bool& blgFlag, const FirmwareImage& image, LoadFault fault) {
    SetStKind(file, image.kind);
    const bool identified = fault == LoadFault::None || fault == LoadFault::UnknownMarker ||
                            fault == LoadFault::NoPanel || fault == LoadFault::KindMismatch;
    if (!identified) return;
    file.isOrvik = image.isOrvik;
    blgFlag = image.blg;
    if (fault == LoadFault::UnknownMarker || fault == LoadFault::NoPanel) return;
    file.panelType = image.panelType;
    if (fault != LoadFault::None) return;
    file.programVersion = image.programVersion;
    file.languageCode = image.languageCode;
    file.programText = image.programText;
}

// The check that refused the file and what said so, for the run's record.
void NoteRefusal(RunRecord::Notes& notes, const char* check, const std::string& text) {
    notes.refusalCheck = check;
    notes.refusalText = Cut255(text);
}

// A refusal told by a box that ends the session.
FileOpen RefusedByBox(Context& ctx, FileOpen r, const char* check, const std::string& text, bool show = true) {
    NoteRefusal(ctx.record.notes, check, text);
    EndingBox(ctx, text, OutcomeOf(r), show);
    return r;
}

}  // namespace

FileOpen LoadFile(Context& ctx, bool showDialog) {
    std::string chosen = ctx.input.file.selectedFileName;
    if (showDialog || chosen.empty()) {
        std::string name = DialogPreset(ctx.input.file, ctx.input.settings);
        if (!ctx.window.FileOpenDialog(name)) return FileOpen::NotChosen;
        chosen = name;
    }
    ctx.window.SetDescription("");
    ctx.window.AMclear();
    const std::string fullName = FullName(chosen);

    LoadControl control(ctx.asked.stop);
    control.openFailed = [&ctx] { WaitMs(ctx.link, static_cast<std::uint16_t>(120 + ctx.Random(120))); };
    control.opened = [&ctx] { ctx.window.AMadd("File checking"); };
    control.block = [&ctx](std::int32_t done, std::int32_t total) {
        ProgressOf(ctx.window, done, total);
        ctx.window.pump();
    };

    LoadFault fault = LoadFault::None;
    {
        LentBuffers lent(ctx.input);
        fault = LoadFirmware(fullName, lent.image, control);
        if (fault != LoadFault::NotOpened) TakeFileState(ctx.input.file, ctx.blgFlag, lent.image, fault);
    }

    if (fault == LoadFault::NotOpened || fault == LoadFault::NotReopened) {
        // The first opening names the file in round brackets, the second in
        // square ones.
        const bool first = fault == LoadFault::NotOpened;
        return RefusedByBox(ctx, FileOpen::NotFound, RefusingCheck(fault),
                            "Selected file does not exist.\n" + std::string(first ? "(" : "[") + fullName +
                                (first ? ")" : "]"));
    }

    if (fault != LoadFault::None) {
        StatusError(ctx.window);
        ctx.window.AMadd("");
        ctx.window.AMadd("ATTENTION:  selected file is not");
        ctx.window.AMadd("            a CORVANT program file !!!");
        NoteRefusal(ctx.record.notes, RefusingCheck(fault),
                    "ATTENTION:  selected file is not\n            a CORVANT program file !!!");
        return FileOpen::NotProgramFile;
    }

    StatusOk(ctx.window);
    ctx.window.SetStatusPanel(0, Cut255(" " + fullName));
    ctx.window.SetDescription(ctx.input.file.programText);
    if (ctx.input.file.programVersion.compare(0, 3, "121") > 0) {
        ctx.window.SetDescriptionEnabled(false);
        ctx.input.file.selectedFileName.clear();
        return RefusedByBox(ctx, FileOpen::VersionRefused, "version", "Program works with  1.00 - 1.21  versions only !",
                            !ctx.asked.stop);
    }
    if (ctx.input.file.languageCode != ctx.input.edition.languageCode && ctx.input.file.languageCode != 0x01) {
        ctx.window.SetDescriptionEnabled(false);
        ctx.input.file.selectedFileName.clear();
        return RefusedByBox(ctx, FileOpen::LanguageRefused, "language",
                            "This VELMOR program works only with " + ctx.input.edition.languageName + " version !");
    }
    ctx.window.SetDescriptionEnabled(true);
    ctx.input.file.selectedFileName = fullName;
    return FileOpen::Accepted;
}

bool OpenFile(Context& ctx, bool showDialog) {
    const FileOpen r = LoadFile(ctx, showDialog);
    SetExitCode(ctx, OutcomeOf(r));
    return r == FileOpen::Accepted;
}

bool StImageCheck(Inputs& input) {
    return StImageCheck(input.stImage.data(), input.stImage.size(), StKindOf(input.file));
}

}  // namespace velmor
