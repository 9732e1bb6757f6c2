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

// The edition of the executable that includes this: VELMOR_EDITION_NL, set
// for velmor-nl's sources, gives the NL edition, anything else the FR one.
// Only the executables' main files call it.
inline const Edition& AppEdition() {
#ifdef VELMOR_EDITION_NL
    return EditionNl();
#else
    return EditionFr();
#endif
}

}  // namespace velmor
