// The timeline's rows: the notes it is given, newest first by creation time. It follows its input by
// note id: an edit (same ids, a new updatedAt) changes that one row, new and vanished ids insert and
// remove rows, and nothing is sorted unless the set of notes changed. Documents are never compared
// and never copied: the model keeps the list it was given (the store's own, or a filtered part of
// it, sharing the notes) and its rows point into it.
#pragma once

#include <QAbstractListModel>
#include <unordered_map>
#include <vector>

#include "app/note_store/note_list_snapshot.h"
#include "document/note.h"
#include "ui/notes_window/timeline_order.h"

namespace pallimer {

class NoteTimelineModel : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;

  // Brings the rows in line with `shown` (in any order).
  void follow(NoteListSnapshot shown);

  const document::Note& noteAt(int row) const { return input_[rows_[static_cast<std::size_t>(row)].position]; }
  std::optional<int> rowOf(const document::Uuid& id) const;
  Cadence cadenceAt(int row) const;
  double spacingAt(int row) const;
  // The length of the note's text in bytes, for estimates.
  std::size_t textLengthAt(int row) const { return rows_[static_cast<std::size_t>(row)].textLength; }
  // The card's spoken label: the block excerpt's text, else the flattened text, else "Empty note".
  QString accessibleText(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  // What laying out every row reads, kept beside the id so that a layout never reaches into the
  // notes themselves.
  struct Row {
    document::Uuid id;
    std::size_t position;  // in the input
    document::NoteTime createdAt;
    document::NoteTime updatedAt;
    std::size_t textLength;  // bytes of the runs' text
  };
  static Row rowFor(const document::Note& note, std::size_t position);
  struct Mark {
    document::Uuid id;
    document::NoteTime updatedAt;
  };
  bool followEdits(const NoteListSnapshot& shown);
  void followMembership(const NoteListSnapshot& previous, const NoteListSnapshot& shown);
  // Brings the row of every id from row `first` on up to date.
  void reindexFrom(std::size_t first);
  std::optional<document::NoteTime> newerCreatedAt(int row) const;

  NoteListSnapshot input_;
  std::vector<Row> rows_;
  std::vector<Mark> marks_;  // the last input's ids and update times, in its order
  std::unordered_map<document::Uuid, int> rowOfId_;
};

}  // namespace pallimer
