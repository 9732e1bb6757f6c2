#include "session/RunRecord.h"

#include <chrono>
#include <cstdio>

#include "base/Texts.h"

namespace velmor {

namespace {

StatusLine LineOf(std::string text) {
    StatusLine l;
    l.text = Cut255(std::move(text));
    return l;
}

// The status word without the blanks that place it on the line.
std::string Trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

}  // namespace

void StatusMirror::AMclear() {
    lines_.clear();
    ++clears_;
    added_ = 0;
    if (listener_) listener_->Cleared();
    inner_.AMclear();
}

void StatusMirror::AMadd(const std::string& text) {
    // The oldest line makes room, but added_ keeps counting, which LinesSince relies on.
    if (lines_.size() >= kMaxLines) lines_.erase(lines_.begin());
    lines_.push_back(LineOf(text));
    ++added_;
    if (listener_) listener_->Added(lines_.back());
    inner_.AMadd(text);
}

void StatusMirror::AMrep(const std::string& text) {
    // With no line yet there is nothing to rewrite or report; the inner window still gets the
    // call.
    if (!lines_.empty()) {
        lines_.back() = LineOf(text);
        if (listener_) listener_->Rewritten(lines_.back());
    }
    inner_.AMrep(text);
}

void StatusMirror::AMins(const std::string& text) {
    if (!lines_.empty()) {
        lines_.back() = LineOf(lines_.back().text + text);
        if (listener_) listener_->Rewritten(lines_.back());
    }
    inner_.AMins(text);
}

void StatusMirror::AMstatus(const std::string& text, int minWidth, std::uint8_t attr) {
    if (!lines_.empty()) {
        StatusLine& l = lines_.back();
        l.status = Trimmed(Cut255(text));
        l.error = attr == attr::kError;
        l.statusSet = true;
        // No real percentage equals -1, so the next progress call is reported even if it repeats
        // the last value.
        l.percent = -1;
        if (listener_) listener_->StatusSet(l);
    }
    inner_.AMstatus(text, minWidth, attr);
}

void StatusMirror::AMprogress(int done, int total, int step) {
    if (!lines_.empty()) {
        // A total of zero means `done` is already a percentage. The product is widened first so
        // large counts do not overflow; 3 of 7 gives 42, and results outside 0 to 100 are clamped.
        long long pct = total == 0 ? done : static_cast<long long>(done) * 100 / total;
        pct = pct < 0 ? 0 : pct > 100 ? 100 : pct;
        StatusLine& l = lines_.back();
        if (pct != l.percent) {
            l.percent = static_cast<int>(pct);
            if (listener_) listener_->Progress(l);
        }
    }
    inner_.AMprogress(done, total, step);
}

bool StatusMirror::AskBox(const std::string& text, BoxType type, bool okOnly) {
    const bool yes = inner_.AskBox(text, type, okOnly);
    if (boxes_.size() >= kMaxLines) boxes_.erase(boxes_.begin());
    boxes_.push_back({Cut255(text), okOnly ? "ok" : yes ? "yes" : "no", session_});
    if (listener_) listener_->BoxShown(boxes_.back());
    return yes;
}

std::vector<StatusLine> StatusMirror::LinesSince(std::uint64_t clears, std::uint64_t added) const {
    // Marks taken before a clear no longer fit, so the caller gets every line. Otherwise 12 added
    // against a mark of 9 returns the last three, or all that are left if older ones were dropped.
    if (clears != clears_ || added > added_) return lines_;
    const std::uint64_t n = added_ - added;
    if (n >= lines_.size()) return lines_;
    return {lines_.end() - static_cast<std::ptrdiff_t>(n), lines_.end()};
}

std::string UtcNow() {
    using namespace std::chrono;
    // Date and time come from one clock reading, so they cannot fall on different sides of
    // midnight.
    const auto now = floor<milliseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day ymd{day};
    const hh_mm_ss<milliseconds> t{now - day};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(t.hours().count()), static_cast<int>(t.minutes().count()),
                  static_cast<int>(t.seconds().count()), static_cast<int>(t.subseconds().count()));
    return buf;
}

}  // namespace velmor
