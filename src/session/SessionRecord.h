#pragma once
// The record of one session as it runs: the time and counts at each stage's
// start, the stage's outcome at its end, and what the session learned when
// it ends (the recorder's end of life), into the context's record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "session/Outcomes.h"
#include "session/RunRecord.h"

namespace velmor {

struct Context;
class PanelLink;

// The counts of the run so far: the stages' own and the link's.
WorkCounters CountersNow(const WorkCounters& counts, const PanelLink& link);
// The name of an outcome in the record ("continue", "written", ...).
const char* OutcomeName(StageOutcome o);

class SessionRecorder {
public:
    SessionRecorder(Context& ctx, bool unattended);
    ~SessionRecorder();
    SessionRecorder(const SessionRecorder&) = delete;
    SessionRecorder& operator=(const SessionRecorder&) = delete;

    void StageBegins();
    void StageEnded(const char* name, StageOutcome o);

private:
    Context& ctx_;
    SessionRecord rec_;
    std::uint64_t clears_ = 0, added_ = 0;
    std::uint32_t stageStartMs_ = 0;
    WorkCounters stageStart_;
    StageOutcome last_ = StageOutcome::Continue;
    std::size_t boxesBefore_ = 0;
};

// Why a session that did not complete ended: the box that ended it, else
// its last failure line ("Verification: ERROR @0x01000"), else the last box
// of the session with its answer (boxes from `boxesBefore` on are the
// session's); empty when none says.
std::string EndReason(const std::string& endReason, const StatusMirror& statusList, const SessionRecord& rec,
                      std::size_t boxesBefore);

// What the session learned, taken into `rec` (the stages, times and status
// lines excepted). Reads the firmware file once more for its size and digest.
void TakeSessionState(const Context& ctx, SessionRecord& rec);

}  // namespace velmor
