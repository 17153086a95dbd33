// A recovery dialog title that both the dialog's and the controller's tests check, as it reads.
#pragma once

#include <QString>

namespace pallimer::testing {

inline const QString kNotOpened = QStringLiteral(u"Your notes couldn\u2019t be opened");

}  // namespace pallimer::testing
