// The timeline's rows: the notes it is given, newest first by creation time. It follows its input by
// note id: an edit (same ids, a new updatedAt) changes that one row, new and vanished ids insert and
// remove rows, and nothing is sorted unless the set of notes changed. Documents are never compared.
#pragma once

#include <QAbstractListModel>
#include <unordered_map>
#include <vector>

#include "document/note.h"
#include "ui/notes_window/timeline_order.h"

namespace pallimer {

class NoteTimelineModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { CadenceSpacingRole = Qt::UserRole + 1 };

  using QAbstractListModel::QAbstractListModel;

  // Brings the rows in line with `shown` (in any order).
  void follow(const std::vector<document::Note>& shown);

  const document::Note& noteAt(int row) const { return rows_[static_cast<std::size_t>(row)]; }
  std::optional<int> rowOf(const document::Uuid& id) const;
  Cadence cadenceAt(int row) const;
  // The card's spoken label: the block excerpt's text, else the flattened text, else "Empty note".
  QString accessibleText(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  struct Mark {
    document::Uuid id;
    document::NoteTime updatedAt;
  };
  bool followEdits(const std::vector<document::Note>& shown);
  void followMembership(const std::vector<document::Note>& shown);
  void reindex();

  std::vector<document::Note> rows_;
  std::vector<Mark> input_;  // the last input's ids and update times, in its order
  std::unordered_map<document::Uuid, int> rowOfId_;
};

}  // namespace pallimer
