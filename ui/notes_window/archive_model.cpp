/*
 * Runs the archive mode of a window: entering it, loading, searching, selecting and restoring.
 * After attach has installed the readers, showArchive switches the mode and calls reload, which
 * starts the load coroutine; load publishes the sorted entries first and publishes them again once
 * the texts of emptied notes have arrived. Views read the result through visible and selectedEntry
 * when a signal tells them to. State changes go through private setters that store the new value
 * before they emit, so a slot reads the new state. Work that finishes late is recognised by
 * comparing ids, not just by its cancellation.
 */
#include "ui/notes_window/archive_model.h"

#include <algorithm>

#include "app/note_store/fresh_note_id.h"
#include "document/text_folding.h"
#include "ui/notes_window/archive_order.h"

namespace pallimer {
namespace {

// The coroutine takes its arguments by value because it can outlive the call that started it. A
// store that is gone ends the read with an exception, which load catches like another failure.
QCoro::Task<ArchivedNoteList> readArchive(QPointer<NoteStore> store, platform::CancellationToken token) {
  if (!store) throw platform::CancelledError();
  QCoro::Task<ArchivedNoteList> reading = store->readArchivedNotes(token);
  co_return co_await std::move(reading);
}

QCoro::Task<NoteStore::FallbackDocuments> readFallbacks(QPointer<NoteStore> store, std::vector<document::Uuid> ids,
                                                        platform::CancellationToken token) {
  if (!store) co_return NoteStore::FallbackDocuments{};
  QCoro::Task<NoteStore::FallbackDocuments> looking = store->fallbackDocuments(std::move(ids), token);
  co_return co_await std::move(looking);
}

// The cast cuts the clock's finer digits: 1.2345678 s becomes 1.234567 s.
document::NoteTime now() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

}  // namespace

ArchiveModel::ArchiveModel(Analytics* analytics, QObject* parent)
    : QObject(parent), analytics_(analytics ? *analytics : Analytics::shared()) {}

// The load may still be waiting; it holds only a QPointer to the model and finds it null when it
// resumes.
ArchiveModel::~ArchiveModel() {
  if (loadTask_) loadTask_->cancel();
}

void ArchiveModel::attach(NoteStore& store) {
  if (store_ == &store) return;
  // Without this, signals of the store attached before would go on resetting and reloading the
  // model.
  for (const auto& observation : observations_) disconnect(observation);
  observations_.clear();
  store_ = &store;
  context_ = store.archiveContext();
  // The readers capture a weak pointer, so they may be called after the store is destroyed.
  const QPointer<NoteStore> weak(&store);
  read = [weak](platform::CancellationToken token) { return readArchive(weak, std::move(token)); };
  fallback = [weak](std::vector<document::Uuid> ids, platform::CancellationToken token) {
    return readFallbacks(weak, std::move(ids), std::move(token));
  };
  observations_.push_back(
      connect(&store, &NoteStore::archiveContextChanged, this, [this, weak] {
        if (weak) reset(weak->archiveContext());
      }));
  // A revision change while the live notes are shown costs nothing, as reload returns at once
  // outside the archive.
  observations_.push_back(connect(&store, &NoteStore::archiveRevisionChanged, this, &ArchiveModel::reload));
  observations_.push_back(connect(&store, &NoteStore::isDatabaseReadyChanged, this, &ArchiveModel::canArchiveChanged));
  for (auto signal :
       {&NotesListModel::pendingRemovalChanged, &NotesListModel::notesChanged, &NotesListModel::selectionChanged}) {
    observations_.push_back(connect(&store.list(), signal, this, &ArchiveModel::canArchiveChanged));
  }
  emit canArchiveChanged();
}

// Cancelling alone is not enough, since a read may already have finished and be about to resume;
// the new request id makes its result stale. The new navigation id does the same for the list edit
// of a pending restore.
void ArchiveModel::stop() {
  navigation_ = QUuid::createUuid();
  request_ = QUuid::createUuid();
  if (loadTask_) loadTask_->cancel();
  loadTask_.reset();
  setLoading(false);
}

// Stopping comes first, so that no load of the old context can fill the entries again after they
// are cleared.
void ArchiveModel::reset(const QUuid& context) {
  stop();
  context_ = context;
  setEntries({});
  setSelection(std::nullopt);
  priorSelection_.reset();
  setRestoring({});
  setReadError(std::nullopt);
}

void ArchiveModel::reload() {
  if (!isArchive_) return;
  if (loadTask_) loadTask_->cancel();
  const QUuid token = QUuid::createUuid();
  request_ = token;
  setLoading(true);
  setReadError(std::nullopt);
  loadTask_ = std::make_shared<platform::CancellationSource>();
  // A QCoro task starts running at the call and goes on when its handle is dropped. If the reader
  // does not have to wait, the whole load can finish before this returns, so the request id, the
  // loading flag and the cancellation source must be set before it.
  load(QPointer<ArchiveModel>(this), token, loadTask_->token());
}

bool ArchiveModel::isCurrentLoad(const QUuid& token, const platform::CancellationToken& cancellation) const {
  return request_ == token && isArchive_ && !cancellation.isCancelled();
}

// Static, with a QPointer in place of this, because the model can be destroyed during a wait.
// After each wait self is tested before it is used. Without a reader the rows stay empty and the
// load still completes.
QCoro::Task<void> ArchiveModel::load(QPointer<ArchiveModel> self, QUuid token, platform::CancellationToken cancellation) {
  if (!self) co_return;
  ArchivedNoteList rows;
  if (self->read) {
    // The copy lives in the coroutine, so replacing the member during the wait does not destroy
    // the function being run.
    const Reader reader = self->read;
    bool failed = false;
    try {
      QCoro::Task<ArchivedNoteList> reading = reader(cancellation);
      rows = co_await std::move(reading);
    } catch (...) {
      failed = true;
    }
    if (failed) {
      // A superseded or cancelled read never shows an error; the entries stay as they were.
      if (self && self->isCurrentLoad(token, cancellation)) {
        self->setLoading(false);
        self->setReadError(std::string(kReadErrorMessage));
      }
      co_return;
    }
  }
  if (!self || !self->isCurrentLoad(token, cancellation)) co_return;
  std::ranges::stable_sort(rows, archivedBefore);
  self->setEntries(std::move(rows));
  // The selection is checked against all entries here, not the visible ones: an emptied note may
  // match the query only once its fallback text is there. The check against the visible entries
  // follows at the end, and is not reached when no note is emptied.
  std::vector<const document::ArchivedNote*> all;
  for (const auto& entry : self->entries_) all.push_back(&entry);
  self->repairSelection(all);
  // Loading ends here, so the entries count as loaded while the fallback texts are still being
  // looked up.
  self->setLoading(false);

  std::vector<document::Uuid> emptied;
  for (const auto& entry : self->entries_) {
    if (entry.note.isContentEmpty()) emptied.push_back(entry.note.id);
  }
  if (emptied.empty()) co_return;
  NoteStore::FallbackDocuments documents;
  if (self->fallback) {
    const FallbackReader lookup = self->fallback;
    QCoro::Task<NoteStore::FallbackDocuments> looking = lookup(std::move(emptied), cancellation);
    documents = co_await std::move(looking);
  }
  if (!self || !self->isCurrentLoad(token, cancellation)) co_return;
  // Starts from the current entries, not from the rows read above, because a restore that finished
  // during the wait may have removed one.
  ArchivedNoteList filled = self->entries_;
  for (auto& entry : filled) {
    const auto found = documents.find(entry.note.id);
    entry.fallbackDocument = found == documents.end() ? std::nullopt : std::optional(found->second);
  }
  self->setEntries(std::move(filled));
  self->repairSelection(self->visible());
}

void ArchiveModel::repairSelection(const std::vector<const document::ArchivedNote*>& candidates) {
  if (!selection_) return;
  const bool listed = std::ranges::any_of(candidates, [&](const auto* entry) { return entry->note.id == *selection_; });
  if (!listed) setSelection(std::nullopt);
}

// The order matters. Editing ends while the live note is still selected, the selection is
// remembered before it is cleared, and the mode changes before reload, which does nothing outside
// the archive.
void ArchiveModel::showArchive() {
  if (isArchive_ || !store_) return;
  finishEditing(window_);
  priorSelection_ = store_->list().selection();
  store_->list().setSelection(std::nullopt);
  store_->setShowHistory(false);
  setArchive(true);
  analytics_.record(AnalyticsEvent::archiveOpened());
  reload();
}

void ArchiveModel::showNotes(bool restoringSelection) {
  if (!isArchive_) return;
  stop();
  setArchive(false);
  if (restoringSelection && priorSelection_ && store_ && store_->list().index(priorSelection_)) {
    store_->list().setSelection(priorSelection_);
  }
  // The remembered note serves one return only and is dropped even when it was not selected again.
  priorSelection_.reset();
}

void ArchiveModel::newNote() {
  finishEditing(window_);
  if (isArchive_) {
    // Leaves the archive without going back to the remembered note, since the new note becomes the
    // selection.
    stop();
    setArchive(false);
    priorSelection_.reset();
  }
  if (!store_) return;
  const document::Uuid id = freshNoteID();
  const document::NoteTime createdAt = now();
  const document::NoteTime updatedAt = now();
  store_->newNote(document::Note{id, document::SemanticDocument::legacy("", id), createdAt, updatedAt}, true);
}

void ArchiveModel::archive(const document::Uuid& id, AnalyticsArchiveVia via) {
  if (isArchive_ || !store_ || !store_->canArchive(id)) return;
  finishEditing(window_);
  store_->deleteNotes({id}, via);
}

void ArchiveModel::restoreSelected() {
  const document::ArchivedNote* entry = selectedEntry();
  if (!entry) return;
  // The entry points into the entries, which the store's answer may replace, so the id is copied
  // out.
  const document::Uuid id = entry->note.id;
  if (restoring_.contains(id) || !store_) return;
  const QUuid context = context_;
  const QUuid navigation = navigation_;
  NoteIDSet restoring = restoring_;
  restoring.insert(id);
  // Marked before the store is called: an immediate answer removes the id again, whereas marking
  // afterwards would leave the note restoring for good.
  setRestoring(std::move(restoring));
  // A copy: the store may answer before it returns, and the answer edits the entries.
  const document::ArchivedNote archived = *entry;
  const QPointer<ArchiveModel> self(this);
  store_->restore(archived, context, [self, id, context, navigation](bool restored) {
    if (self) self->finishRestore(id, context, navigation, restored);
  });
}

void ArchiveModel::finishRestore(const document::Uuid& id, const QUuid& context, const QUuid& navigation,
                                 bool restored) {
  // A reset since has emptied `restoring` and belongs to another library.
  if (context_ != context) return;
  // The mark goes even when the restore failed or the window has moved on, so the note can be
  // restored again.
  NoteIDSet restoring = restoring_;
  restoring.erase(id);
  setRestoring(std::move(restoring));
  // Leaving the archive and coming back during a restore renews the navigation id, so the entries
  // of the newer load are not edited here.
  if (!restored || navigation_ != navigation || !isArchive_) return;
  ArchivedNoteList remaining;
  for (const auto& entry : entries_) {
    if (entry.note.id != id) remaining.push_back(entry);
  }
  setEntries(std::move(remaining));
  if (selection_ == id) setSelection(std::nullopt);
}

void ArchiveModel::setQuery(QString query) {
  if (query == query_) return;
  // Going from "" to "a" is recorded and from "a" to "ab" is not; clearing the field and typing
  // again records once more.
  const bool first = query_.isEmpty() && !query.isEmpty();
  query_ = std::move(query);
  if (first) analytics_.record(AnalyticsEvent::searchUsed(AnalyticsSearchScope::archive));
  emit queryChanged();
}

void ArchiveModel::setSelection(OptionalNoteID selection) {
  if (selection == selection_) return;
  selection_ = selection;
  emit selectionChanged();
}

// The pointers lead into the entries. Query and text are folded alike, so "CAFÉ" finds "cafe".
std::vector<const document::ArchivedNote*> ArchiveModel::visible() const {
  std::vector<const document::ArchivedNote*> shown;
  shown.reserve(entries_.size());
  if (query_.isEmpty()) {
    for (const auto& entry : entries_) shown.push_back(&entry);
    return shown;
  }
  const std::string folded = document::unicode::foldCaseAndDiacritics(query_.toStdString());
  for (std::size_t position = 0; position < entries_.size(); ++position) {
    if (searchedText(position).find(folded) != std::string::npos) shown.push_back(&entries_[position]);
  }
  return shown;
}

const std::string& ArchiveModel::searchedText(std::size_t position) const {
  std::optional<std::string>& text = searchedTexts_[position];
  if (!text) text = document::unicode::foldCaseAndDiacritics(entries_[position].shownDocument().plainText());
  return *text;
}

// Looks only among visible entries, so a query that hides the selected note gives null and
// restoreSelected does nothing, while the selection itself is kept.
const document::ArchivedNote* ArchiveModel::selectedEntry() const {
  if (!selection_) return nullptr;
  for (const auto* entry : visible()) {
    if (entry->note.id == *selection_) return entry;
  }
  return nullptr;
}

bool ArchiveModel::canArchive() const {
  if (isArchive_ || !store_) return false;
  const OptionalNoteID selected = store_->list().selection();
  return selected && store_->canArchive(*selected);
}

void ArchiveModel::setArchive(bool archive) {
  if (archive == isArchive_) return;
  isArchive_ = archive;
  emit isArchiveChanged();
  emit canArchiveChanged();
}

void ArchiveModel::setEntries(ArchivedNoteList entries) {
  entries_ = std::move(entries);
  // The cache runs parallel to the entries and must be resized before the signal, as slots may
  // call visible. Growing from 2 to 5 entries without it would index past the end.
  searchedTexts_.assign(entries_.size(), std::nullopt);
  emit entriesChanged();
}

void ArchiveModel::setLoading(bool loading) {
  if (loading == isLoading_) return;
  isLoading_ = loading;
  emit isLoadingChanged();
}

void ArchiveModel::setReadError(OptionalMessage error) {
  if (error == readError_) return;
  readError_ = std::move(error);
  emit readErrorChanged();
}

void ArchiveModel::setRestoring(NoteIDSet restoring) {
  // Callers pass a changed copy of the set, which lets this comparison tell whether a signal is
  // due.
  if (restoring == restoring_) return;
  restoring_ = std::move(restoring);
  emit restoringChanged();
}

}  // namespace pallimer

#include "moc_archive_model.cpp"
