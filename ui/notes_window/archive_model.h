// The archive mode of one notes window: whether the window shows the archive instead of the live
// notes, the archived notes loaded from the note store, the archive search, the archive selection and
// the restores under way. It also carries the window actions that behave differently in the archive
// (a new note, archiving a note) and remembers the live selection while the archive is shown.
//
// Everything runs on the main thread; QCoreApplication is enough. The model never touches the
// database: it reads and restores through the note store. Stale work is dropped by three tokens:
// `request` (the newest load; a load re-checks it, the mode and its cancellation after each wait),
// `navigation` (renewed whenever the model stops; a restore's completion compares it before editing
// the list) and `context` (the store's archive context; a restore's completion compares it first).
#pragma once

#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/analytics/analytics.h"
#include "app/note_store/note_store.h"
#include "platform/async/cancellation.h"

namespace pallimer {

using ArchivedNoteList = std::vector<document::ArchivedNote>;

class ArchiveModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isArchive READ isArchive NOTIFY isArchiveChanged)
  Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
  Q_PROPERTY(pallimer::OptionalNoteID selection READ selection WRITE setSelection NOTIFY selectionChanged)
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
  Q_PROPERTY(pallimer::OptionalMessage readError READ readError NOTIFY readErrorChanged)

 public:
  static constexpr std::string_view kReadErrorMessage = "Could not read archive. Try again.";

  // Reads the archived notes; throws platform::CancelledError when the read no longer counts.
  using Reader = std::function<QCoro::Task<ArchivedNoteList>(platform::CancellationToken)>;
  // The last documents with text of emptied notes, by id; never fails.
  using FallbackReader =
      std::function<QCoro::Task<NoteStore::FallbackDocuments>(std::vector<document::Uuid>, platform::CancellationToken)>;

  // Records its events on `analytics`, else on Analytics::shared().
  explicit ArchiveModel(Analytics* analytics = nullptr, QObject* parent = nullptr);
  ~ArchiveModel() override;

  // Connects the model to `store` (weakly held): copies its archive context, installs `read` and
  // `fallback` over it and follows its changes. The same store again does nothing.
  void attach(NoteStore& store);
  // Ends the archive work under way (the load, and the list edits of restores still running); the
  // entries, selection, query and mode stay.
  void stop();
  // A fresh load of the archive; nothing while the live notes are shown.
  void reload();
  // To the archive, remembering the live selection; nothing without a store or when shown already.
  void showArchive();
  // Back to the live notes, selecting the remembered note again when asked and it is still listed.
  void showNotes(bool restoringSelection);
  // A new empty note, selected, from either mode (leaving the archive).
  void newNote();
  // Archives a live note; nothing in the archive or when the store refuses it.
  void archive(const document::Uuid& id, AnalyticsArchiveVia via);
  // Restores the selected entry; the window stays in the archive.
  void restoreSelected();

  // Ends text editing in `window`, else in the active window, before the content under an editor
  // changes: when a text view (not a line edit) has focus, a running input-method composition is
  // committed and the view loses focus. Nothing without a QApplication.
  static void finishEditing(QWidget* window);

  bool isArchive() const { return isArchive_; }
  QString query() const { return query_; }
  // Typing the first character into an empty query records "Search.used" for the archive.
  void setQuery(QString query);
  const OptionalNoteID& selection() const { return selection_; }
  void setSelection(OptionalNoteID selection);
  const ArchivedNoteList& entries() const { return entries_; }
  bool isLoading() const { return isLoading_; }
  const OptionalMessage& readError() const { return readError_; }
  const NoteIDSet& restoring() const { return restoring_; }

  // The entries matching the query as typed (untrimmed), without regard to case or diacritics, in
  // entry order; an emptied note is searched in its fallback document. Valid until entries change.
  std::vector<const document::ArchivedNote*> visible() const;
  // The visible entry with the selected id.
  const document::ArchivedNote* selectedEntry() const;
  bool canArchive() const;

  NoteStore* store() const { return store_; }
  QWidget* window() const { return window_; }
  // The window the model's views live in; set by the main window.
  void setWindow(QWidget* window) { window_ = window; }

  // Installed by attach; other loaders may replace them.
  Reader read;
  FallbackReader fallback;

 signals:
  void isArchiveChanged();
  void queryChanged();
  void selectionChanged();
  void entriesChanged();
  void isLoadingChanged();
  void readErrorChanged();
  void restoringChanged();
  // The inputs of canArchive may have changed.
  void canArchiveChanged();

 private:
  void reset(const QUuid& context);
  void setArchive(bool archive);
  void setEntries(ArchivedNoteList entries);
  void setLoading(bool loading);
  void setReadError(OptionalMessage error);
  void setRestoring(NoteIDSet restoring);
  // Clears a selection that names no entry of `candidates`.
  void repairSelection(const std::vector<const document::ArchivedNote*>& candidates);
  bool isCurrentLoad(const QUuid& token, const platform::CancellationToken& cancellation) const;
  void finishRestore(const document::Uuid& id, const QUuid& context, const QUuid& navigation, bool restored);
  static QCoro::Task<void> load(QPointer<ArchiveModel> self, QUuid token, platform::CancellationToken cancellation);
  const std::string& searchedText(std::size_t position) const;

  Analytics& analytics_;
  bool isArchive_ = false;
  QString query_;
  OptionalNoteID selection_;
  ArchivedNoteList entries_;
  bool isLoading_ = false;
  OptionalMessage readError_;
  NoteIDSet restoring_;
  QPointer<QWidget> window_;
  QPointer<NoteStore> store_;
  OptionalNoteID priorSelection_;
  QUuid context_ = QUuid::createUuid();
  QUuid request_ = QUuid::createUuid();
  QUuid navigation_ = QUuid::createUuid();
  std::shared_ptr<platform::CancellationSource> loadTask_;
  std::vector<QMetaObject::Connection> observations_;
  // The folded plain text each entry is searched in, made on the first search after the entries
  // changed, so a keystroke folds only the query.
  mutable std::vector<std::optional<std::string>> searchedTexts_;
};

}  // namespace pallimer
