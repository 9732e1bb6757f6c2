#include "editions/Edition.h"

namespace velmor {

const Edition& EditionFr() {
    static const Edition e{0x0F, "FR", "French"};
    return e;
}

const Edition& EditionNl() {
    static const Edition e{0x09, "NL", "Dutch"};
    return e;
}

}  // namespace velmor
