/*
 * Turns a url into a selected note, or into an alert when it cannot be parsed or its note is not
 * listed. openNoteLink parks the parsed link in pendingNoteLink_, and resolvePendingNoteLink takes
 * it from there if the library is loaded, or else leaves it for a later call. One link is parked
 * at a time, so a newer url replaces an older one.
 */
#include "app/note_store/note_link_router.h"

#include "document/fresh_uuid.h"

namespace pallimer {

// The list and the analytics are held by reference, so both must outlive the router.
NoteLinkRouter::NoteLinkRouter(NotesListModel& list, Analytics& analytics, std::function<bool()> isLibraryLoaded,
                               QObject* parent)
    : QObject(parent), list_(list), analytics_(analytics), isLibraryLoaded_(std::move(isLibraryLoaded)) {}

void NoteLinkRouter::setNoteLinkAlert(OptionalNoteLinkAlert alert) {
  if (noteLinkAlert_ == alert) return;
  noteLinkAlert_ = alert;
  emit noteLinkAlertChanged();
}

void NoteLinkRouter::setOpenedNoteLink(OptionalNoteLinkOpening opening) {
  if (openedNoteLink_ == opening) return;
  openedNoteLink_ = opening;
  emit openedNoteLinkChanged();
}

void NoteLinkRouter::openNoteLink(const QUrl& url) {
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

void NoteLinkRouter::resolvePendingNoteLink() {
  if (!pendingNoteLink_ || !isLibraryLoaded_()) return;
  // Emptied before the lookup, so each parked link is followed once and a later load does not move
  // the selection again.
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
  ++selectionRevision_;
  // The fresh id tells two openings of the same note apart, so consuming the first leaves the
  // second in place.
  setOpenedNoteLink(document::NoteLinkOpening{freshUuid(), id});
  analytics_.record(AnalyticsEvent::noteLinkOpened(AnalyticsLinkResult::opened));
}

void NoteLinkRouter::consumeOpenedNoteLink(const document::NoteLinkOpening& opening) {
  if (openedNoteLink_ == opening) setOpenedNoteLink(std::nullopt);
}

}  // namespace pallimer

#include "moc_note_link_router.cpp"
