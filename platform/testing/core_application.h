#pragma once
// The QCoreApplication that Qt-based tests run their event loop on, created on first use on the
// main thread and kept for the whole test program.
class QCoreApplication;

namespace platform::testing {

QCoreApplication &coreApplication();

} // namespace platform::testing
