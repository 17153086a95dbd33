// The software-update controller the menus read: whether a user-initiated check is possible now,
// and the check itself. No update feed is configured for this build, so no check is ever possible:
// "Check for Updates…" stays disabled.
#pragma once

#include <QObject>

namespace pallimer {

class UpdateController : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  bool canCheckForUpdates() const { return false; }
  // Without a feed there is nothing to ask.
  void checkForUpdates() {}

 signals:
  void canCheckForUpdatesChanged();
};

}  // namespace pallimer
