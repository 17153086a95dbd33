#include "ui/notes_window/note_timeline_model.h"

#include <algorithm>

#include "document/block_excerpt/block_excerpt.h"

namespace pallimer {

void NoteTimelineModel::follow(NoteListSnapshot shown) {
  // Kept to the end: rows still point into it, and its notes tell which rows changed.
  const NoteListSnapshot previous = std::exchange(input_, std::move(shown));
  if (followEdits(input_)) return;
  followMembership(previous, input_);
  marks_.clear();
  marks_.reserve(input_.size());
  for (const auto& note : input_) marks_.push_back({note.id, note.updatedAt});
}

NoteTimelineModel::Row NoteTimelineModel::rowFor(const document::Note& note, std::size_t position) {
  std::size_t length = 0;
  for (const auto& container : note.document.containers) {
    for (const auto& run : container.runs) length += run.text.size();
  }
  return {note.id, position, note.createdAt, note.updatedAt, length};
}

// The same notes in the same order: the rows' positions still hold; only changed update times matter.
bool NoteTimelineModel::followEdits(const NoteListSnapshot& shown) {
  if (shown.size() != marks_.size()) return false;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i].id != marks_[i].id) return false;
  }
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i].updatedAt == marks_[i].updatedAt) continue;
    marks_[i].updatedAt = shown[i].updatedAt;
    const int row = rowOfId_.at(shown[i].id);
    rows_[static_cast<std::size_t>(row)] = rowFor(shown[i], i);
    emit dataChanged(index(row), index(row));
  }
  return true;
}

// Every step walks the rows or the list once and looks ids up in the list's own index: a note
// archived from a list of 50,000 costs no map of them all.
void NoteTimelineModel::followMembership(const NoteListSnapshot& previous, const NoteListSnapshot& shown) {
  std::optional<std::size_t> firstMoved;
  for (int row = static_cast<int>(rows_.size()) - 1; row >= 0; --row) {
    const document::Uuid id = rows_[static_cast<std::size_t>(row)].id;
    if (shown.contains(id)) continue;
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    rowOfId_.erase(id);
    endRemoveRows();
    firstMoved = static_cast<std::size_t>(row);
  }
  std::vector<int> updated;
  for (std::size_t row = 0; row < rows_.size(); ++row) {
    Row& current = rows_[row];
    const std::size_t position = *shown.position(current.id);
    // The same note as before needs only its new place; another one is measured again.
    if (previous.shared()[current.position] == shown.shared()[position]) {
      current.position = position;
      continue;
    }
    if (current.updatedAt != shown[position].updatedAt) updated.push_back(static_cast<int>(row));
    current = rowFor(shown[position], position);
  }
  if (firstMoved) reindexFrom(*firstMoved);
  for (const int row : updated) emit dataChanged(index(row), index(row));

  // Every row's id is in the list: only a longer list adds rows.
  if (shown.size() == rows_.size()) return;
  auto before = [&](const Row& a, const Row& b) {
    if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
    return newerFirst(shown[a.position], shown[b.position]);
  };
  std::vector<Row> added;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (!rowOfId_.contains(shown[i].id)) added.push_back(rowFor(shown[i], i));
  }
  if (added.empty()) return;
  std::size_t firstAdded = 0;
  if (rows_.empty()) {
    // A whole list at once: one sort, one insertion.
    std::ranges::stable_sort(added, before);
    beginInsertRows({}, 0, static_cast<int>(added.size()) - 1);
    rows_ = std::move(added);
    endInsertRows();
  } else {
    firstAdded = rows_.size();
    for (const Row& row : added) {
      const auto at = std::ranges::upper_bound(rows_, row, before);
      const int position = static_cast<int>(at - rows_.begin());
      beginInsertRows({}, position, position);
      rows_.insert(at, row);
      endInsertRows();
      firstAdded = std::min(firstAdded, static_cast<std::size_t>(position));
    }
  }
  reindexFrom(firstAdded);
}

void NoteTimelineModel::reindexFrom(std::size_t first) {
  for (std::size_t row = first; row < rows_.size(); ++row) rowOfId_[rows_[row].id] = static_cast<int>(row);
}

std::optional<int> NoteTimelineModel::rowOf(const document::Uuid& id) const {
  const auto found = rowOfId_.find(id);
  if (found == rowOfId_.end()) return std::nullopt;
  return found->second;
}

std::optional<document::NoteTime> NoteTimelineModel::newerCreatedAt(int row) const {
  if (row == 0) return std::nullopt;
  return rows_[static_cast<std::size_t>(row - 1)].createdAt;
}

Cadence NoteTimelineModel::cadenceAt(int row) const {
  return cadence(newerCreatedAt(row), rows_[static_cast<std::size_t>(row)].createdAt);
}

double NoteTimelineModel::spacingAt(int row) const {
  return cadenceSpacing(newerCreatedAt(row), rows_[static_cast<std::size_t>(row)].createdAt);
}

QString NoteTimelineModel::accessibleText(int row) const {
  const document::Note& note = noteAt(row);
  if (const auto excerpt = document::BlockExcerpt::fromDocument(note.document)) {
    return QString::fromStdString(excerpt->accessibilityText());
  }
  const QString flattened = flattenedText(note);
  return flattened.isEmpty() ? QStringLiteral("Empty note") : flattened;
}

int NoteTimelineModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant NoteTimelineModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  switch (role) {
    case Qt::AccessibleTextRole:
      return accessibleText(index.row());
    case Qt::AccessibleDescriptionRole:
      return cadenceAt(index.row()).accessibilityHint;
    default:
      return {};
  }
}

}  // namespace pallimer

#include "moc_note_timeline_model.cpp"
