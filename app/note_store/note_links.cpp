// Links to notes from outside: follow one to its live note once the library is ready, or publish
// why it leads nowhere.
#include "app/note_store/fresh_uuid.h"
#include "app/note_store/note_store.h"

namespace pallimer {

void NoteStore::setNoteLinkAlert(OptionalNoteLinkAlert alert) {
  if (noteLinkAlert_ == alert) return;
  noteLinkAlert_ = alert;
  emit noteLinkAlertChanged();
}

// An equal value returns without a signal, so clearing an opening that is already clear does not
// wake listeners.
void NoteStore::setOpenedNoteLink(OptionalNoteLinkOpening opening) {
  if (openedNoteLink_ == opening) return;
  openedNoteLink_ = opening;
  emit openedNoteLinkChanged();
}

// The earlier alert, opening and waiting link are dropped before parsing, so even an unrecognized
// url cancels a link that was still waiting for the load.
void NoteStore::openNoteLink(const QUrl& url) {
  setNoteLinkAlert(std::nullopt);
  setOpenedNoteLink(std::nullopt);
  pendingNoteLink_.reset();
  const auto link = document::NoteLink::parse(url.toString(QUrl::FullyEncoded).toStdString());
  if (!link) {
    setNoteLinkAlert(document::NoteLinkAlert::notRecognized);
    analytics_.record(AnalyticsEvent::noteLinkOpened(AnalyticsLinkResult::notRecognized));
    return;
  }
  pendingNoteLink_ = *link;
  resolvePendingNoteLink();
}

// Until the database is ready and the initial load complete, this returns with the link still
// pending, so it has to be called again after the load.
void NoteStore::resolvePendingNoteLink() {
  if (!isDatabaseReady_ || !initialLoadComplete_ || !pendingNoteLink_) return;
  // A link is used up even when its note is not found: the next call finds nothing pending and
  // raises no second alert.
  const document::Uuid id = std::exchange(pendingNoteLink_, std::nullopt)->noteID;
  const auto position = list_.index(id);
  if (!position) {
    setNoteLinkAlert(document::NoteLinkAlert::notFound);
    analytics_.record(AnalyticsEvent::noteLinkOpened(AnalyticsLinkResult::notFound));
    return;
  }
  // The linked note must stay visible under the current search.
  if (!list_.isShownUnderQuery(list_.notes()[*position])) list_.setQuery(QString());
  if (list_.selection() != id) list_.setSelection(id);
  // Raised also when the note was already selected, so it counts links followed, not changes of
  // selection.
  ++linkSelectionRevision_;
  setOpenedNoteLink(document::NoteLinkOpening{freshUuid(), id});
  analytics_.record(AnalyticsEvent::noteLinkOpened(AnalyticsLinkResult::opened));
}

void NoteStore::consumeOpenedNoteLink(const document::NoteLinkOpening& opening) {
  if (openedNoteLink_ == opening) setOpenedNoteLink(std::nullopt);
}

}  // namespace pallimer
