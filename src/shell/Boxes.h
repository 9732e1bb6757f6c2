#pragma once
// How every shell treats a box that would wait for a person. In a window
// session a box waits as long as it takes. In an unattended run nobody may
// be there: the box is shown, its text goes to standard error, and it closes
// itself with its default answer (OK; Yes for a question) after a time-out.
// With VELMOR_NO_SCREEN set no window is shown at all and every box goes to
// standard error at once with its default answer.
#include <string>

namespace velmor {

// How long a box of an unattended run waits for a person.
inline constexpr int kUnattendedBoxMs = 60000;

// The time-out of this run's unattended boxes: VELMOR_BOX_TIMEOUT_MS when it
// is a whole number of milliseconds from 1 to kUnattendedBoxMs (a test's
// shorter wait), otherwise kUnattendedBoxMs.
int UnattendedBoxMs();
// The same for a given value of the variable.
int BoxTimeoutMs(const std::string& value);

// VELMOR_NO_SCREEN is set, not empty and not "0": the run shows no window.
bool NoScreenAsked();

// The line a box leaves on standard error: "Title: text" with its lines
// separated by line feeds, then " -> answer" when `answer` is given.
std::string BoxReport(const std::string& title, const std::string& text, const char* answer);

// The answer of a box that closed itself, as standard error reports it:
// "Title: no answer within 60 s -> Yes".
std::string BoxTimedOutReport(const std::string& title, int timeoutMs, bool okOnly);

// The text, whole, on standard error.
void ToStandardError(const std::string& text);

}  // namespace velmor
