#include "session/StatusEcho.h"

namespace velmor {

namespace {

// Where the status word starts: after the widest line titles.
constexpr std::size_t kStatusColumn = 34;

std::string RightTrimmed(const std::string& s) {
    const auto e = s.find_last_not_of(' ');
    return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

// A written line without its first column (the rewrite mark).
std::string AfterMark(const std::string& s) { return s.empty() ? std::string() : s.substr(1); }

}  // namespace

std::string StatusEcho::Render(const StatusLine& l, bool withPercent) const {
    std::string s;
    s += rewritten_ ? '~' : ' ';
    s += l.error ? '!' : ' ';
    s += ' ';
    s += RightTrimmed(l.text);
    std::string tail;
    if (!l.status.empty()) {
        const bool red = colour_ && l.error;
        if (red) tail.append("\x1b[1;31m");
        tail.append(l.status);
        if (red) tail.append("\x1b[0m");
    } else if (withPercent && l.percent >= 0) {
        tail.append(std::to_string(l.percent)).append(1, '%');
    }
    if (!tail.empty()) {
        // The three marker characters count towards the 34, and a longer title is not cut but
        // pushes its status to the right.
        if (s.size() < kStatusColumn) s.resize(kStatusColumn, ' ');
        s.append(2, ' ').append(tail);
    }
    return s;
}

void StatusEcho::Print(const StatusLine& l) {
    pending_ = false;
    // A line written before that comes again with a new status (the
    // connection prompt, then "ok") comes marked as rewritten too.
    if (printed_ && !rewritten_ && AfterMark(Render(l, false)) != AfterMark(lastShown_)) rewritten_ = true;
    const std::string s = Render(l, false);
    if (AfterMark(s) == AfterMark(lastShown_)) return;
    lastShown_ = s;
    printed_ = true;
    std::string line(s);
    line.append(1, '\n');
    out_(line);
}

void StatusEcho::Draw(const StatusLine& l) {
    const std::string s = Render(l, true);
    if (drawn_ && s == lastShown_) return;
    lastShown_ = s;
    drawn_ = true;
    // Return and erase-to-end let a shorter text replace a longer one without leftovers; EndLine
    // sends the newline later.
    std::string line("\r\x1b[K");
    line.append(s);
    out_(line);
}

void StatusEcho::EndLine() {
    if (terminal_) {
        if (!drawn_ && hasLine_ && !RightTrimmed(current_.text).empty()) Draw(current_);
        if (drawn_) out_("\n");
        drawn_ = false;
    } else if (hasLine_ && pending_ && (!RightTrimmed(current_.text).empty() || !current_.status.empty())) {
        Print(current_);
    }
    hasLine_ = false;
    // Forgetting the text lets the next line appear even when it is identical.
    lastShown_.clear();
}

void StatusEcho::Cleared() { EndLine(); }

void StatusEcho::Finished() { EndLine(); }

void StatusEcho::Added(const StatusLine& line) {
    EndLine();
    current_ = line;
    hasLine_ = true;
    printed_ = false;
    pending_ = true;
    rewritten_ = false;
    if (terminal_ && !RightTrimmed(line.text).empty()) Draw(current_);
}

void StatusEcho::Rewritten(const StatusLine& line) {
    current_ = line;
    // Tested before Draw sets drawn_, so a line added blank and first given text here gets no "~".
    if (printed_ || drawn_) rewritten_ = true;
    pending_ = true;
    if (terminal_) Draw(current_);
}

void StatusEcho::StatusSet(const StatusLine& line) {
    current_ = line;
    if (terminal_) {
        Draw(current_);
        printed_ = true;
        return;
    }
    if (line.status.empty()) {
        pending_ = true;  // a blank status: written with the next change or line
        return;
    }
    Print(current_);
}

void StatusEcho::BoxShown(const BoxRecord& box) {
    // The line under way is finished first; the box comes after it.
    EndLine();
    std::string text;
    for (char c : box.text) {
        if (c == '\r' || c == '\n') {
            if (!text.empty() && text.back() != ' ') text += ' ';
        } else {
            text += c;
        }
    }
    std::string line(" ! box: ");
    if (colour_) line = " \x1b[1;31m!\x1b[0m box: ";
    line.append(RightTrimmed(text)).append(" -> ").append(box.answer).append(1, '\n');
    out_(line);
}

// Off a terminal only the stored copy changes, because Print leaves percentages out.
void StatusEcho::Progress(const StatusLine& line) {
    current_ = line;
    if (terminal_) Draw(current_);
}

}  // namespace velmor
