// Service mode marker and the monthly session log.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

#include "base/Texts.h"
#include "service/PermissionSecrets.h"
#include "service/Service.h"
#include "service/Settings.h"

// Carries the build's definitions into Settings, tests the marker file against the service code
// and appends stamped lines to a monthly log. The marker test and the log take their paths from
// the Settings passed in, so they follow whatever FillBuildSettings or a test stored there. Both
// swallow exceptions: the marker test then answers false, and the log line is lost without notice
// to the caller.
static_assert(sizeof(VELMOR_SERVICE_MODE_CODE) == 10, "the service mode code has 9 bytes");

namespace velmor {

void FillBuildSettings(Settings& settings) {
    settings.markerPath = VELMOR_MARKER_PATH;
    settings.logFolder = VELMOR_LOG_FOLDER;
    // The explicit length leaves out the terminating zero: 10 - 1 = 9, the only size
    // MarkerHoldsServiceCode accepts.
    settings.serviceModeCode = std::string(VELMOR_SERVICE_MODE_CODE, sizeof(VELMOR_SERVICE_MODE_CODE) - 1);
    settings.permissionHost = secrets::kPermissionHost;
    settings.permissionPort = static_cast<std::uint16_t>(VELMOR_PERMISSION_PORT);
}

bool MarkerHoldsServiceCode(const Settings& settings) {
    try {
        const std::string& code = settings.serviceModeCode;
        if (code.size() != 9 || settings.markerPath.empty()) return false;
        std::ifstream f(settings.markerPath, std::ios::binary);
        if (!f) return false;
        f.seekg(0, std::ios::end);
        // The exact size is required, so a 10-byte file that merely begins with the code is
        // refused.
        if (!f || f.tellg() != std::streampos(9)) return false;
        f.seekg(0, std::ios::beg);
        char buf[9];
        f.read(buf, sizeof buf);
        if (f.gcount() != 9) return false;
        return std::memcmp(buf, code.data(), 9) == 0;
    } catch (...) {
        return false;
    }
}

namespace {

std::tm LocalNow(const Settings& settings) {
    if (settings.localTime) return settings.localTime();
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    const std::tm* tm = std::localtime(&t);  // window thread only
    // A failed conversion gives a zeroed time, stamped 1900-01-00 00:00:00.
    return tm ? *tm : std::tm{};
}

}  // namespace

void AppendLogLine(const Settings& settings, const std::string& text) {
    try {
        const std::tm tm = LocalNow(settings);
        char stamp[96];
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d: ", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        // The cut covers stamp and text together: a 21-character stamp leaves 234 for the text.
        // The line end is added afterwards.
        const std::string line = Cut255(stamp + text);

        // "_yyyy_mm_dd" cut to 8 characters: one file per calendar month.
        char month[96];
        std::snprintf(month, sizeof month, "_%04d_%02d_%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        // For 7 May 2024, "_2024_05_07" becomes "_2024_05", giving VELMOR_2024_05.log.
        const std::string name = settings.logFolder + "VELMOR" + std::string(month).substr(0, 8) + ".log";

        // Appends, or creates the file; the folder is never created.
        std::ofstream f(name, std::ios::binary | std::ios::app);
        if (!f) return;
        f << line << "\r\n";
    } catch (...) {
        // The log never stops a session.
    }
}

}  // namespace velmor
