// The open library's recovery as the window and the recovery flow see it: the failure of the library
// that the flow presents, whether a recovery operation runs, and the last finished library restore.
// The note store publishes a failure and clears it after a completed load; its recovery operations
// set the rest.
#pragma once

#include <functional>
#include <optional>

#include <QObject>

#include "app/library_backup/library_recovery_issue.h"
#include "app/library_backup/library_restoration.h"

namespace pallimer {

using OptionalRecoveryIssue = std::optional<LibraryRecoveryIssue>;
using OptionalLibraryRestoration = std::optional<LibraryRestoration>;

class LibraryRecoveryModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(pallimer::OptionalRecoveryIssue libraryRecoveryIssue READ libraryRecoveryIssue NOTIFY libraryRecoveryIssueChanged)
  Q_PROPERTY(bool isLibraryRecoveryBusy READ isLibraryRecoveryBusy NOTIFY isLibraryRecoveryBusyChanged)
  Q_PROPERTY(pallimer::OptionalLibraryRestoration lastLibraryRecovery READ lastLibraryRecovery NOTIFY lastLibraryRecoveryChanged)

 public:
  using QObject::QObject;

  const OptionalRecoveryIssue& libraryRecoveryIssue() const { return libraryRecoveryIssue_; }
  bool isLibraryRecoveryBusy() const { return isLibraryRecoveryBusy_; }
  const OptionalLibraryRestoration& lastLibraryRecovery() const { return lastLibraryRecovery_; }
  // Gives observer the published issue at once, then every later publication, none included,
  // for as long as receiver exists.
  QMetaObject::Connection observeLibraryRecoveryIssue(QObject* receiver,
                                                      std::function<void(const OptionalRecoveryIssue&)> observer);

  // The note store's writes.
  void setLibraryRecoveryIssue(OptionalRecoveryIssue issue);
  void setLibraryRecoveryBusy(bool busy);
  void setLastLibraryRecovery(OptionalLibraryRestoration restoration);

 signals:
  void libraryRecoveryIssueChanged();
  void isLibraryRecoveryBusyChanged();
  void lastLibraryRecoveryChanged();

 private:
  OptionalRecoveryIssue libraryRecoveryIssue_;
  bool isLibraryRecoveryBusy_ = false;
  OptionalLibraryRestoration lastLibraryRecovery_;
};

}  // namespace pallimer
