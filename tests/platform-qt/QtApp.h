#pragma once
// One QCoreApplication for the whole test program (QSerialPort's notifiers
// need the thread's event dispatcher).
#include <QCoreApplication>

namespace velmor::test {

inline void EnsureQtApp() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "velmor-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

}  // namespace velmor::test
