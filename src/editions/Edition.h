#pragma once
#include <cstdint>
#include <string>

#include "editions/StarterImages.h"

namespace velmor {

// What fixes a language edition of the tool.
struct Edition {
    std::uint8_t languageCode;  // a firmware file's language must equal it (or be 0x01)
    std::string code;           // "FR", "NL": captions and the About box
    std::string languageName;   // "French", "Dutch"
    StarterImageSet starterImages;  // the ten Starter images in the edition's language
};

const Edition& EditionFr();
const Edition& EditionNl();

}  // namespace velmor
