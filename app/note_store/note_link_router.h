// Links to notes from outside the window (pallimer://note/<UUID>): a link is followed to its live
// note once the library is loaded, selecting it and clearing a query that would hide it, or an
// alert says why it leads nowhere. The window shows openedNoteLink and then consumes it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QObject>
#include <QUrl>

#include "app/analytics/analytics.h"
#include "app/note_store/notes_list_model.h"
#include "document/note_link/note_link.h"

namespace pallimer {

using OptionalNoteLinkAlert = std::optional<document::NoteLinkAlert>;
using OptionalNoteLinkOpening = std::optional<document::NoteLinkOpening>;

class NoteLinkRouter : public QObject {
  Q_OBJECT
  Q_PROPERTY(pallimer::OptionalNoteLinkAlert noteLinkAlert READ noteLinkAlert WRITE setNoteLinkAlert NOTIFY noteLinkAlertChanged)
  Q_PROPERTY(pallimer::OptionalNoteLinkOpening openedNoteLink READ openedNoteLink NOTIFY openedNoteLinkChanged)

 public:
  // isLibraryLoaded tells whether list holds the notes of a library whose load completed.
  NoteLinkRouter(NotesListModel& list, Analytics& analytics, std::function<bool()> isLibraryLoaded,
                 QObject* parent = nullptr);

  const OptionalNoteLinkAlert& noteLinkAlert() const { return noteLinkAlert_; }
  // Dismissing the alert writes none back.
  void setNoteLinkAlert(OptionalNoteLinkAlert alert);
  const OptionalNoteLinkOpening& openedNoteLink() const { return openedNoteLink_; }

  // Follows url to its live note once the library is loaded, or sets noteLinkAlert.
  void openNoteLink(const QUrl& url);
  // The window has shown opening; a newer opening published meanwhile stays.
  void consumeOpenedNoteLink(const document::NoteLinkOpening& opening);
  // A load completed: the link that came before it is followed now.
  void resolvePendingNoteLink();
  // Raised each time a link selects a note, so that a reopen leaves that selection alone.
  std::uint64_t selectionRevision() const { return selectionRevision_; }

 signals:
  void noteLinkAlertChanged();
  void openedNoteLinkChanged();

 private:
  void setOpenedNoteLink(OptionalNoteLinkOpening opening);

  NotesListModel& list_;
  Analytics& analytics_;
  std::function<bool()> isLibraryLoaded_;
  OptionalNoteLinkAlert noteLinkAlert_;
  OptionalNoteLinkOpening openedNoteLink_;
  std::optional<document::NoteLink> pendingNoteLink_;
  std::uint64_t selectionRevision_ = 0;
};

}  // namespace pallimer
