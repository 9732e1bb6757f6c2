#pragma once
// The status list on a text output as it grows (VELMOR_ECHO=1): a line is
// written once its status is set, or when the next line begins; a line
// rewritten or extended after it was written, or given another status, is
// written again, marked "~";
// a line whose status is a failure is marked "!" (in red on a terminal
// unless colour is off); every box of the run is a line of its own marked
// "!" ("!  box: <text> -> <answer>"). On a terminal the line under way is shown and
// refreshed in place, percentage included.
#include <functional>
#include <string>

#include "session/RunRecord.h"

namespace velmor {

class StatusEcho : public StatusListener {
public:
    using Output = std::function<void(const std::string&)>;
    StatusEcho(Output out, bool terminal, bool colour) : out_(std::move(out)), terminal_(terminal), colour_(terminal && colour) {}

    void Cleared() override;
    void Added(const StatusLine& line) override;
    void Rewritten(const StatusLine& line) override;
    void StatusSet(const StatusLine& line) override;
    void Progress(const StatusLine& line) override;
    // A box: a line of its own, marked "!", with its answer.
    void BoxShown(const BoxRecord& box) override;
    // The run ends: the line under way is written out.
    void Finished() override;

private:
    std::string Render(const StatusLine& l, bool withPercent) const;
    void Print(const StatusLine& l);
    void Draw(const StatusLine& l);  // terminal: the line under way, in place
    void EndLine();

    Output out_;
    bool terminal_, colour_;
    bool hasLine_ = false;   // a line is under way
    bool printed_ = false;   // it was written (with what it shows now, unless pending_)
    bool pending_ = false;   // it changed since it was written (or never was)
    bool rewritten_ = false; // its text changed after it was written
    bool drawn_ = false;     // terminal: it is on screen, unterminated
    StatusLine current_;
    std::string lastShown_;
};

}  // namespace velmor
