// Entry of velmor-fr / velmor-nl: one edition linked in per executable.
#include <QApplication>

#include "editions/Edition.h"
#include "shell/qt/Startup.h"

int main(int argc, char** argv) {
    velmor::QuietToolkitNoise();
    velmor::ChooseScreenlessPlatform();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VELMOR"));
    return velmor::RunApplication(app, velmor::AppEdition(), velmor::ArgumentBytes(argc, argv));
}
