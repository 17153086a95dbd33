#include "ui/notes_window/note_timeline_model.h"

#include <algorithm>
#include <unordered_set>

#include "document/block_excerpt/block_excerpt.h"

namespace pallimer {

void NoteTimelineModel::follow(const std::vector<document::Note>& shown) {
  if (!followEdits(shown)) followMembership(shown);
  input_.clear();
  input_.reserve(shown.size());
  for (const auto& note : shown) input_.push_back({note.id, note.updatedAt});
}

// The same notes in the same input order: only changed update times matter.
bool NoteTimelineModel::followEdits(const std::vector<document::Note>& shown) {
  if (shown.size() != input_.size()) return false;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i].id != input_[i].id) return false;
  }
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i].updatedAt == input_[i].updatedAt) continue;
    const int row = rowOfId_.at(shown[i].id);
    rows_[static_cast<std::size_t>(row)] = shown[i];
    emit dataChanged(index(row), index(row));
  }
  return true;
}

void NoteTimelineModel::followMembership(const std::vector<document::Note>& shown) {
  std::unordered_map<document::Uuid, const document::Note*> wanted;
  wanted.reserve(shown.size());
  for (const auto& note : shown) wanted.emplace(note.id, &note);

  for (int row = static_cast<int>(rows_.size()) - 1; row >= 0; --row) {
    const auto found = wanted.find(rows_[static_cast<std::size_t>(row)].id);
    if (found != wanted.end()) continue;
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
  }
  reindex();

  std::vector<const document::Note*> added;
  for (const auto& note : shown) {
    const auto row = rowOfId_.find(note.id);
    if (row == rowOfId_.end()) {
      added.push_back(&note);
    } else if (!(rows_[static_cast<std::size_t>(row->second)].updatedAt == note.updatedAt)) {
      rows_[static_cast<std::size_t>(row->second)] = note;
      emit dataChanged(index(row->second), index(row->second));
    }
  }
  if (added.empty()) return;
  if (rows_.empty()) {
    // A whole list at once: one sort, one insertion.
    std::vector<document::Note> sorted;
    sorted.reserve(added.size());
    for (const auto* note : added) sorted.push_back(*note);
    std::ranges::stable_sort(sorted, timelineBefore);
    beginInsertRows({}, 0, static_cast<int>(sorted.size()) - 1);
    rows_ = std::move(sorted);
    endInsertRows();
  } else {
    for (const auto* note : added) {
      const auto position = std::ranges::upper_bound(rows_, *note, timelineBefore);
      const int row = static_cast<int>(position - rows_.begin());
      beginInsertRows({}, row, row);
      rows_.insert(position, *note);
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

Cadence NoteTimelineModel::cadenceAt(int row) const {
  std::optional<document::NoteTime> newer;
  if (row > 0) newer = rows_[static_cast<std::size_t>(row - 1)].createdAt;
  return cadence(newer, rows_[static_cast<std::size_t>(row)].createdAt);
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
    case Qt::DisplayRole:
      return accessibleText(index.row());
    case Qt::AccessibleDescriptionRole:
      return cadenceAt(index.row()).accessibilityHint;
    case CadenceSpacingRole:
      return cadenceAt(index.row()).spacing;
    default:
      return {};
  }
}

}  // namespace pallimer
