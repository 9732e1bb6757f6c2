#pragma once
// The record of a run for the scripts that start it: what each session met
// and did, stage by stage, with the counts of its work and its final status
// lines. The stages and the session loop fill it through the context; the
// end of the run writes it (shell/RunEnd) where VELMOR_REPORT asks. It holds
// nothing of the permission exchange.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Window.h"

namespace velmor {

// One line of the status list as it stands: its text, the status word at its
// end (blanks around it removed) and whether that word is a failure.
struct StatusLine {
    std::string text;
    std::string status;
    bool error = false;
    bool statusSet = false;  // a status word (blank or not) was set on the line
    int percent = -1;        // the last percentage drawn on it; -1: none
};

// A box of the run: its text, how it was answered ("ok" for a box with a
// single OK button, otherwise "yes" or "no") and the index of the session
// it came in (in the record's sessions), -1 outside a session.
struct BoxRecord {
    std::string text;
    std::string answer;
    int session = -1;
};

// Told what happens to the status list as it happens (the terminal echo).
class StatusListener {
public:
    virtual ~StatusListener() = default;
    virtual void Cleared() = 0;
    // A new line, after the one before it.
    virtual void Added(const StatusLine& line) = 0;
    // The current line's text replaced (AMrep) or extended (AMins).
    virtual void Rewritten(const StatusLine& line) = 0;
    virtual void StatusSet(const StatusLine& line) = 0;
    virtual void Progress(const StatusLine& line) = 0;
    // A box was shown and answered (or closed).
    virtual void BoxShown(const BoxRecord& box) { (void)box; }
    // The run ends.
    virtual void Finished() {}
};

// The window as the core sees it, with the status list kept aside as plain
// lines: every call goes on to the real window unchanged. The list keeps at
// most kMaxLines lines (the oldest go first).
class StatusMirror : public Window {
public:
    static constexpr std::size_t kMaxLines = 4096;

    explicit StatusMirror(Window& inner) : inner_(inner) {}

    void AMclear() override;
    void AMadd(const std::string& text) override;
    void AMrep(const std::string& text) override;
    void AMins(const std::string& text) override;
    void AMstatus(const std::string& text, int minWidth, std::uint8_t attr) override;
    void AMprogress(int done, int total, int step) override;

    // Every box of the run passes here: it is kept, with its answer.
    bool AskBox(const std::string& text, BoxType type, bool okOnly) override;
    void SetDescription(const std::string& text) override { inner_.SetDescription(text); }
    void SetDescriptionEnabled(bool enabled) override { inner_.SetDescriptionEnabled(enabled); }
    void SetStatusPanel(int index, const std::string& text) override { inner_.SetStatusPanel(index, text); }
    void ShowWait(bool visible) override { inner_.ShowWait(visible); }
    bool FileOpenDialog(std::string& name) override { return inner_.FileOpenDialog(name); }
    PortDialogResult PortDialog() override { return inner_.PortDialog(); }
    std::uint8_t HandleLowByte() override { return inner_.HandleLowByte(); }
    void pump() override { inner_.pump(); }

    const std::vector<StatusLine>& Lines() const { return lines_; }
    // Where the list stands, to take the lines added since: the number of
    // clears so far and the number of lines added since the last one.
    std::uint64_t Clears() const { return clears_; }
    std::uint64_t Added() const { return added_; }
    // The lines added since a mark (all of them when the list was cleared
    // since).
    std::vector<StatusLine> LinesSince(std::uint64_t clears, std::uint64_t added) const;

    // The boxes of the run so far (at most kMaxLines, the oldest go first).
    const std::vector<BoxRecord>& Boxes() const { return boxes_; }
    // The session the next boxes come in (-1: none).
    void SetSession(int index) { session_ = index; }

    // The listener told of every change from now on (none: nullptr).
    void SetListener(std::unique_ptr<StatusListener> l) {
        owned_ = std::move(l);
        listener_ = owned_.get();
    }
    StatusListener* Listener() const { return listener_; }

private:
    Window& inner_;
    std::vector<StatusLine> lines_;
    std::vector<BoxRecord> boxes_;
    int session_ = -1;
    std::uint64_t clears_ = 0;
    std::uint64_t added_ = 0;
    std::unique_ptr<StatusListener> owned_;
    StatusListener* listener_ = nullptr;
};

// What the work of a session counted. The link's share (pages written and
// read back, block checks, line faults, retries) comes from the panel link;
// the rest is counted by the stages here.
struct WorkCounters {
    std::uint32_t pagesWritten = 0;
    std::uint32_t pagesSkipped = 0;        // blank pages of the file that needed no write
    std::uint32_t sectorsRewritten = 0;
    std::uint32_t pagesReadBack = 0;
    std::uint32_t blockChecks = 0;
    std::uint32_t stBlocks = 0;            // ST blocks programmed
    std::uint32_t settingsConversions = 0;
    std::uint32_t lineFaults = 0;
    std::uint32_t retries = 0;

    WorkCounters operator-(const WorkCounters& b) const {
        return {pagesWritten - b.pagesWritten,   pagesSkipped - b.pagesSkipped,
                sectorsRewritten - b.sectorsRewritten, pagesReadBack - b.pagesReadBack,
                blockChecks - b.blockChecks,     stBlocks - b.stBlocks,
                settingsConversions - b.settingsConversions, lineFaults - b.lineFaults,
                retries - b.retries};
    }
};

struct StageRecord {
    std::string name;
    std::string outcome;
    std::uint32_t durationMs = 0;
    WorkCounters counters;
};

// What the line did while the session looked for the Starter and found
// none: nothing at all, bytes but no Starter, or a Starter that answered
// with faults only.
struct LineSeen {
    bool seen = false;        // false: no search, or the Starter answered (null in the record)
    std::string kind;         // "silent", "bytes" or "faults"
    std::uint64_t bytes = 0;  // bytes that came back while the session looked
    std::uint32_t faults = 0; // handshakes the Starter answered without letting the session on
};

// What the session learned and did, taken when it ends.
struct SessionRecord {
    std::string started, ended;  // UTC, ISO 8601
    bool unattended = false;
    bool programMode = false;
    std::string port;
    bool portOpened = false;
    std::uint32_t linkSpeed = 0;  // bit/s at the end; 0 when the session never connected
    std::string portError;        // why the port did not open ("COM3 does not open: ..."); empty: it did
    LineSeen lineSeen;

    // The file.
    std::string fileName;
    bool fileAccepted = false;
    std::uint64_t fileSize = 0;
    bool fileSizeKnown = false;
    std::string fileSha256;
    std::string imageSha256;  // the main program area of the loaded image
    std::uint8_t fileModel = 0;
    std::string fileVersion, fileProgram;
    std::uint8_t fileLanguage = 0;
    std::string stKind;  // "A", "B", "C" or empty
    std::string stFileVersion;

    // The panel.
    bool identified = false;
    std::uint8_t flashChip = 0;
    std::uint8_t panelType = 0;
    std::uint8_t starterVersion = 0;
    std::uint8_t starterLanguage = 0;
    std::uint32_t regLetter = 0;
    std::string programBefore;
    std::string stProgramBefore;
    std::string programAfter;    // "unknown" unless written and verified or found equal
    std::string stProgramAfter;  // the same; empty for a panel without an ST
    // Pages the verifications read back, and why ("asked", "line faults",
    // empty: none).
    std::uint32_t readBackPages = 0;
    std::string readBackWhy;

    // The check that refused the file ("size", "version", ... as the
    // loader and the file check name them; empty when none did) and the
    // box or status text that said so.
    std::string refusalCheck, refusalText;
    // Why the session ended before its work was done: the text of the box
    // that ended it, or its failure line; empty for a completed session.
    std::string endReason;

    std::vector<StageRecord> stages;
    std::vector<StatusLine> statusLines;
    int exitCode = 0;
};

// The record of the whole run: its sessions, and the notes of the session
// under way that the stages leave.
struct RunRecord {
    std::string started;  // UTC, ISO 8601, when the context was made
    std::vector<SessionRecord> sessions;
    static constexpr std::size_t kMaxSessions = 1000;

    // Counted by the stages, for the whole run.
    WorkCounters counts;
    // Notes of the session under way, cleared at its start.
    struct Notes {
        bool fileAccepted = false;  // the session's file passed its check
        bool mainVerified = false;  // the main flash was verified against the file
        bool stEqual = false;       // the ST program was found equal or written and verified
        bool stSeen = false;        // the ST stage read the panel's ST program
        std::string stProgramBefore;
        std::string stFileVersion;
        // Pages the verifications read back byte for byte, and why they did:
        // "asked" (VELMOR_READBACK=1) or "line faults"; empty when none was.
        std::uint32_t readBackPages = 0;
        std::string readBackWhy;
        std::string refusalCheck, refusalText;  // the file check refused the file
        std::string endReason;                  // a box ended the session
        bool connected = false;       // the Starter answered the handshake
        std::string portError;        // the first port failure's text
        bool portErrorShown = false;  // it is on the status list
        LineSeen lineSeen;
    } notes;
};

// The current time, UTC, ISO 8601 with milliseconds ("2026-12-16T03:40:00.123Z").
std::string UtcNow();

}  // namespace velmor
