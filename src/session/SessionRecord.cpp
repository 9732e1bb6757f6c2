#include "session/SessionRecord.h"

#include <fstream>
#include <iterator>

#include "firmware/FlashMap.h"
#include "firmware/StImage.h"
#include "platform/FileSystem.h"
#include "platform/Sha256.h"
#include "protocol/PanelLink.h"
#include "session/Context.h"

namespace velmor {

namespace {

// A firmware file is far smaller; anything larger is not read again.
constexpr std::uint64_t kMostFileBytes = 64u << 20;

std::uint32_t BitsPerSecond(std::uint16_t speed) {
    switch (speed) {
        case kSpeed57600: return 57600;
        case kSpeed115200: return 115200;
        default: return 9600;
    }
}

const char* StKindName(StKind k) {
    switch (k) {
        case StKind::A: return "A";
        case StKind::B: return "B";
        case StKind::C: return "C";
        case StKind::None: break;
    }
    return "";
}

// The file's size and digest, read through a held regular file (never a
// FIFO or a device, which could block).
void ReadFileFacts(const std::string& name, SessionRecord& rec) {
    if (name.empty()) return;
    const RegularFile file(name);
    if (!file.Regular()) return;
    std::ifstream in(FilePath(file.OpenName()), std::ios::binary);
    if (!in) return;
    std::string bytes;
    char buf[65536];
    // A file over the limit ends the loop at most 65536 bytes past it and is then dropped, so size
    // and digest stay unset rather than describe a part.
    while (in && bytes.size() <= kMostFileBytes) {
        in.read(buf, sizeof buf);
        // The last read usually comes short and fails the stream, yet gcount still gives the bytes
        // it brought.
        bytes.append(buf, static_cast<std::size_t>(in.gcount()));
    }
    if (bytes.size() > kMostFileBytes) return;
    rec.fileSize = bytes.size();
    rec.fileSizeKnown = true;
    rec.fileSha256 = Sha256Hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace

std::string EndReason(const std::string& endReason, const StatusMirror& statusList, const SessionRecord& rec,
                      std::size_t boxesBefore) {
    // A box that ended the session says why.
    if (!endReason.empty()) return endReason;
    // Otherwise the last failure on the status list.
    for (auto l = rec.statusLines.rbegin(); l != rec.statusLines.rend(); ++l) {
        if (!l->error) continue;
        const std::string title = Trim(l->text);
        return title.empty() ? l->status : l->status.empty() ? title : title + ": " + l->status;
    }
    // Otherwise the last question of the session, with its answer (a No
    // ends a session too).
    const std::vector<BoxRecord>& boxes = statusList.Boxes();
    if (boxes.size() > boxesBefore) return boxes.back().text + " -> " + boxes.back().answer;
    return {};
}

WorkCounters CountersNow(const WorkCounters& counts, const PanelLink& link) {
    WorkCounters c = counts;
    c.pagesWritten = link.counts.pageWrites;
    c.pagesReadBack = link.counts.pageReads;
    c.blockChecks = link.counts.blockChecks;
    c.lineFaults = link.faults;
    c.retries = link.counts.retries;
    return c;
}

const char* OutcomeName(StageOutcome o) {
    switch (o) {
        case StageOutcome::Continue: return "continue";
        case StageOutcome::Ended: return "ended";
        case StageOutcome::FileRefused: return "file refused";
        case StageOutcome::FileUnusable: return "file unusable";
        case StageOutcome::OptionRefused: return "option refused";
        case StageOutcome::PortFailed: return "port failed";
        case StageOutcome::NoConnection: return "no connection";
        case StageOutcome::StarterFailed: return "starter failed";
        case StageOutcome::UpdateFailed: return "update failed";
        case StageOutcome::Unchanged: return "unchanged";
        case StageOutcome::Written: return "written";
    }
    return "ended";
}

SessionRecorder::SessionRecorder(Context& ctx, bool unattended) : ctx_(ctx) {
    rec_.started = UtcNow();
    rec_.unattended = unattended;
    clears_ = ctx.statusList.Clears();
    added_ = ctx.statusList.Added();
    boxesBefore_ = ctx.statusList.Boxes().size();
    ctx.record.notes = RunRecord::Notes{};
    // The index this session's record will have.
    const std::size_t n = ctx.record.sessions.size();
    ctx.statusList.SetSession(static_cast<int>(n < RunRecord::kMaxSessions ? n : RunRecord::kMaxSessions - 1));
}

void SessionRecorder::StageBegins() {
    stageStartMs_ = ctx_.clock.NowMs();
    stageStart_ = CountersNow(ctx_.record.counts, ctx_.link);
}

void SessionRecorder::StageEnded(const char* name, StageOutcome o) {
    last_ = o;
    StageRecord s;
    s.name = name;
    s.outcome = OutcomeName(o);
    s.durationMs = ctx_.clock.NowMs() - stageStartMs_;
    s.counters = CountersNow(ctx_.record.counts, ctx_.link) - stageStart_;
    rec_.stages.push_back(std::move(s));
}

SessionRecorder::~SessionRecorder() {
    rec_.ended = UtcNow();
    TakeSessionState(ctx_, rec_);
    rec_.statusLines = ctx_.statusList.LinesSince(clears_, added_);
    rec_.exitCode = ctx_.exitCode;
    const bool completed = last_ == StageOutcome::Unchanged || last_ == StageOutcome::Written;
    if (!completed) rec_.endReason = EndReason(ctx_.record.notes.endReason, ctx_.statusList, rec_, boxesBefore_);
    ctx_.statusList.SetSession(-1);
    auto& sessions = ctx_.record.sessions;
    if (sessions.size() >= RunRecord::kMaxSessions) sessions.erase(sessions.begin());
    sessions.push_back(std::move(rec_));
}

void TakeSessionState(const Context& ctx, SessionRecord& rec) {
    const Decisions& d = ctx.decisions;
    rec.programMode = ctx.programMode;
    rec.port = ctx.rs.selectedPort;
    rec.portOpened = d.portReady && !ctx.link.portLost;
    rec.linkSpeed = rec.portOpened && ctx.record.notes.connected ? BitsPerSecond(ctx.link.speed) : 0;
    rec.portError = ctx.record.notes.portError;
    rec.lineSeen = ctx.record.notes.lineSeen;

    const FileState& f = ctx.input.file;
    rec.fileName = FullFileName(f.selectedFileName);
    ReadFileFacts(f.selectedFileName, rec);
    rec.fileAccepted = ctx.record.notes.fileAccepted;
    if (rec.fileAccepted) {
        rec.imageSha256 = Sha256Hex(ctx.input.image.data(), kMainAreaSize);
        rec.fileModel = f.panelType;
        rec.fileVersion = f.programVersion;
        rec.fileProgram = f.programText;
        rec.fileLanguage = f.languageCode;
        rec.stKind = StKindName(StKindOf(f));
    }
    const RunRecord::Notes& n = ctx.record.notes;
    rec.stFileVersion = n.stFileVersion;
    rec.readBackPages = n.readBackPages;
    rec.readBackWhy = n.readBackWhy;
    rec.refusalCheck = n.refusalCheck;
    rec.refusalText = n.refusalText;

    for (const StageRecord& s : rec.stages)
        if (s.name == "IdentifyPanel") rec.identified = true;
    if (rec.identified) {
        const PanelState& p = ctx.panel;
        rec.flashChip = p.flashChip;
        rec.panelType = p.panelType;
        rec.starterVersion = ctx.link.starter.version;
        rec.starterLanguage = p.starterLanguage;
        rec.regLetter = p.regMaskLetter & 0xFF;
        rec.programBefore = p.programText;
        rec.stProgramBefore = n.stSeen ? n.stProgramBefore : std::string();
        rec.programAfter = n.mainVerified || d.programsEqual ? f.programText : "unknown";
        if (p.panelType > 3) rec.stProgramAfter = n.stEqual ? n.stFileVersion : "unknown";
    }
}

}  // namespace velmor
