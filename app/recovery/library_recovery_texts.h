// The fixed texts the recovery flow shows outside its dialogs: the progress messages and the
// paragraph of a replacement that was installed but did not reopen.
#pragma once

#include <QString>

namespace pallimer::library_recovery_text {

inline QString preparing() { return QStringLiteral(u"Preparing saved notes…"); }
inline QString opening() { return QStringLiteral(u"Opening saved notes…"); }
inline QString restoring() { return QStringLiteral(u"Restoring saved notes…"); }
inline QString downloading() { return QStringLiteral(u"Downloading saved notes…"); }
inline QString cancelling() { return QStringLiteral(u"Cancelling recovery…"); }
inline QString installedNotReopened() {
  return QStringLiteral(
      u"The recovery copy was installed, but opening it did not finish. Try Again will reopen it. The damaged "
      u"original is preserved.");
}

}  // namespace pallimer::library_recovery_text
