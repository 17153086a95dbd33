#include "platform/testing/core_application.h"

#include <QCoreApplication>

namespace platform::testing {

QCoreApplication &coreApplication() {
    // A widget test has made its QApplication already; a second application object would replace it.
    if (QCoreApplication *existing = QCoreApplication::instance()) return *existing;
    static int argc = 1;
    static char name[] = "pallimer-test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return application;
}

} // namespace platform::testing
