/*
 * Builds each edition's constants on the first call and returns the same object afterwards.
 */
#include "editions/Edition.h"

namespace velmor {

const Edition& EditionFr() {
    static const Edition e{0x0F, "FR", "French", StarterImagesFr()};
    return e;
}

const Edition& EditionNl() {
    static const Edition e{0x09, "NL", "Dutch", StarterImagesNl()};
    return e;
}

}  // namespace velmor
