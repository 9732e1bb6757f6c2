#pragma once
#include <string>

#include "editions/Edition.h"

namespace velmor {

// The program's version and date as the window caption and the About box
// show them.
inline constexpr const char* kVersionText = "1.21 2022-06-02";

// The application title before the status list sets it.
inline constexpr const char* kApplicationTitle = "VELMOR";

// A build whose Starter images are the emulator's says so in the caption and
// the About box: those images must never be written to a real panel.
inline constexpr const char* kEmulatorImagesCaption = " - EMULATOR STARTER IMAGES";
inline constexpr const char* kEmulatorImagesAbout =
    "\rEMULATOR STARTER IMAGES: for the panel emulator only, never for a real panel";

// Main window caption: "VELMOR  (1.21 2022-06-02 FR)".
inline std::string MainCaption(const Edition& e) {
    std::string caption = std::string("VELMOR  (") + kVersionText + " " + e.code + ")";
    if (e.starterImages.emulator) caption += kEmulatorImagesCaption;
    return caption;
}

// The About box; its lines are separated by a carriage return.
inline std::string AboutText(const Edition& e) {
    std::string text =
        std::string("VELMOR ") + kVersionText + " " + e.code + "\rFirmware updating software for CORVANT";
    if (e.starterImages.emulator) text += kEmulatorImagesAbout;
    return text;
}

}  // namespace velmor
