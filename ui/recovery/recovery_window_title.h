// The title of every recovery window, the progress panel's and each dialog's.
#pragma once

#include <QString>

namespace pallimer {

inline const QString kRecoveryWindowTitle = QStringLiteral("Pallimer Recovery");

}  // namespace pallimer
