#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace velmor {

// Settings of the build and of the platform that the core reads. The app fills
// them from CMake definitions; tests point them at temporary files.
struct Settings {
    std::string programFolder;       // folder of the program file ("ISS.txt", dialog folder)
    std::string markerPath;          // service mode marker file
    std::string logFolder;           // session log folder, ends with a separator
    std::string serviceModeCode = std::string("Mode 93\r\n", 9);
    // Built-in permission server endpoint; the address is a secret of the
    // build: never logged or shown.
    std::string permissionHost;
    std::uint16_t permissionPort = 0;
    // Local time source of the session log; empty: the system clock.
    std::function<std::tm()> localTime;
};

}  // namespace velmor
