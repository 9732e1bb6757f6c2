// Entry of velmor-fr / velmor-nl: one edition linked in per executable.
#include <QApplication>

#include "editions/Edition.h"
#include "shell/qt/Startup.h"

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
    velmor::QuietToolkitNoise();
    velmor::ChooseScreenlessPlatform();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VELMOR"));
    return velmor::RunApplication(app, velmor::AppEdition(), velmor::ArgumentBytes(argc, argv));
}
