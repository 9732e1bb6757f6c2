#pragma once
#include <string>

#include "editions/Edition.h"

namespace velmor {

// The program's version and date as the window caption and the About box
// show them.
inline constexpr const char* kVersionText = "1.21 2022-06-02";

// The application title before the status list sets it.
inline constexpr const char* kApplicationTitle = "VELMOR";

// Main window caption: "VELMOR  (1.21 2022-06-02 FR)".
inline std::string MainCaption(const Edition& e) {
    return std::string("VELMOR  (") + kVersionText + " " + e.code + ")";
}

// The About box; its two lines are separated by a carriage return.
inline std::string AboutText(const Edition& e) {
    return std::string("VELMOR ") + kVersionText + " " + e.code + "\rFirmware updating software for CORVANT";
}

}  // namespace velmor
