#include "ui/notes_window/note_timeline_model.h"

#include <algorithm>

#include "document/block_excerpt/block_excerpt.h"

namespace pallimer {

void NoteTimelineModel::follow(NoteListSnapshot shown) {
  input_ = std::move(shown);
  if (followEdits(input_)) return;
  followMembership(input_);
  marks_.clear();
  marks_.reserve(input_.size());
  for (const auto& note : input_) marks_.push_back({note.id, note.updatedAt});
}

NoteTimelineModel::Row NoteTimelineModel::rowFor(const document::Note& note, std::size_t position) {
  std::size_t length = 0;
  for (const auto& container : note.document.containers) {
    for (const auto& run : container.runs) length += run.text.size();
  }
  return {note.id, position, note.createdAt, length};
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

void NoteTimelineModel::followMembership(const NoteListSnapshot& shown) {
  std::unordered_map<document::Uuid, document::NoteTime> previousUpdates;
  previousUpdates.reserve(marks_.size());
  for (const auto& mark : marks_) previousUpdates.emplace(mark.id, mark.updatedAt);

  for (int row = static_cast<int>(rows_.size()) - 1; row >= 0; --row) {
    if (shown.contains(rows_[static_cast<std::size_t>(row)].id)) continue;
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
  }
  for (auto& row : rows_) {
    const std::size_t position = *shown.position(row.id);
    row = rowFor(shown[position], position);
  }
  reindex();

  auto before = [&](const Row& a, const Row& b) {
    if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
    return timelineBefore(shown[a.position], shown[b.position]);
  };
  std::vector<Row> added;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto row = rowOfId_.find(shown[i].id);
    if (row == rowOfId_.end()) {
      added.push_back(rowFor(shown[i], i));
    } else if (previousUpdates.at(shown[i].id) != shown[i].updatedAt) {
      emit dataChanged(index(row->second), index(row->second));
    }
  }
  if (added.empty()) return;
  if (rows_.empty()) {
    // A whole list at once: one sort, one insertion.
    std::ranges::stable_sort(added, before);
    beginInsertRows({}, 0, static_cast<int>(added.size()) - 1);
    rows_ = std::move(added);
    endInsertRows();
  } else {
    for (const Row& row : added) {
      const auto at = std::ranges::upper_bound(rows_, row, before);
      const int position = static_cast<int>(at - rows_.begin());
      beginInsertRows({}, position, position);
      rows_.insert(at, row);
      endInsertRows();
    }
  }
  reindex();
}

void NoteTimelineModel::reindex() {
  rowOfId_.clear();
  rowOfId_.reserve(rows_.size());
  for (std::size_t row = 0; row < rows_.size(); ++row) rowOfId_.emplace(rows_[row].id, static_cast<int>(row));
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
