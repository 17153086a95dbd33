/*
 * Gives an observer the current recovery issue inside the call itself, then again on each change
 * signal until receiver is destroyed or the connection is cut.
 */
#include "app/note_store/note_store.h"

namespace pallimer {

QMetaObject::Connection NoteStore::observeLibraryRecoveryIssue(QObject* receiver,
                                                              std::function<void(const OptionalRecoveryIssue&)> observer) {
  observer(libraryRecoveryIssue_);
  return connect(this, &NoteStore::libraryRecoveryIssueChanged, receiver,
                 [this, observer = std::move(observer)] { observer(libraryRecoveryIssue_); });
}

}  // namespace pallimer
