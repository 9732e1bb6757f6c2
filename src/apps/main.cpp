// Entry of velmor-fr / velmor-nl: one edition linked in per executable.
#include <QApplication>

#include "editions/Edition.h"

namespace velmor {
const Edition& AppEdition() {
#ifdef VELMOR_EDITION_NL
    return EditionNl();
#else
    return EditionFr();
#endif
}
}  // namespace velmor

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    (void)velmor::AppEdition();
    return 0;
}
