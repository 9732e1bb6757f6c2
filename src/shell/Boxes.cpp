#include "shell/Boxes.h"

#include <cstdio>

#include "shell/Commands.h"
#include "shell/RunEnd.h"

namespace velmor {

int UnattendedBoxMs() { return BoxTimeoutMs(EnvironmentText("VELMOR_BOX_TIMEOUT_MS")); }

int BoxTimeoutMs(const std::string& v) {
    if (v.empty() || v.size() > 6) return kUnattendedBoxMs;
    int ms = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return kUnattendedBoxMs;
        ms = ms * 10 + (c - '0');
    }
    return ms >= 1 && ms <= kUnattendedBoxMs ? ms : kUnattendedBoxMs;
}

bool NoScreenAsked() {
    const std::string v = EnvironmentText("VELMOR_NO_SCREEN");
    return !v.empty() && v != "0";
}

std::string BoxReport(const std::string& title, const std::string& text, const char* answer) {
    std::string line = title + ": " + BoxLines(text);
    if (answer != nullptr) line += std::string(" -> ") + answer;
    line += '\n';
    return line;
}

std::string BoxTimedOutReport(const std::string& title, int timeoutMs, bool okOnly) {
    const std::string wait = timeoutMs % 1000 == 0 ? std::to_string(timeoutMs / 1000) + " s"
                                                   : std::to_string(timeoutMs) + " ms";
    return title + ": no answer within " + wait + " -> " + (okOnly ? "OK" : "Yes") + "\n";
}

void ToStandardError(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace velmor
