#include "app/note_store/note_list_snapshot.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <limits>

namespace pallimer {
namespace {

SharedNotes sharedNotes(std::vector<document::Note> notes) {
  SharedNotes shared;
  shared.reserve(notes.size());
  for (auto& note : notes) shared.push_back(std::make_shared<const document::Note>(std::move(note)));
  return shared;
}

bool equalNotes(const SharedNote& a, const SharedNote& b) { return a == b || *a == *b; }

constexpr std::uint64_t kFibonacciMultiplier = 0x9E3779B97F4A7C15ULL;
constexpr std::size_t kSmallestTable = 8;

// The first slot to probe for an id: the top bits of its mixed hash, which every bit of the id
// reaches (the low bits of an id's own hash may be alike for ids that differ only in their end).
std::size_t firstSlot(const document::Uuid& id, int shift) {
  return static_cast<std::size_t>((std::hash<document::Uuid>{}(id) * kFibonacciMultiplier) >> shift);
}

}  // namespace

std::vector<document::Note> copiesOf(const SharedNotes& notes) {
  std::vector<document::Note> copies;
  copies.reserve(notes.size());
  for (const auto& note : notes) copies.push_back(*note);
  return copies;
}

NoteListSnapshot::NoteListSnapshot() : NoteListSnapshot(SharedNotes{}) {}

NoteListSnapshot::NoteListSnapshot(std::vector<document::Note> notes) : NoteListSnapshot(sharedNotes(std::move(notes))) {}

NoteListSnapshot::NoteListSnapshot(std::initializer_list<document::Note> notes)
    : NoteListSnapshot(std::vector<document::Note>(notes)) {}

NoteListSnapshot::NoteListSnapshot(SharedNotes notes) {
  index_ = indexOf(notes);
  notes_ = std::make_shared<const SharedNotes>(std::move(notes));
}

NoteListSnapshot::NoteListSnapshot(std::shared_ptr<const SharedNotes> notes, std::shared_ptr<const Index> index)
    : notes_(std::move(notes)), index_(std::move(index)) {}

std::shared_ptr<const NoteListSnapshot::Index> NoteListSnapshot::indexOf(const SharedNotes& notes) {
  assert(notes.size() < std::numeric_limits<std::uint32_t>::max() / 2);
  auto index = std::make_shared<Index>();
  const std::size_t size = std::bit_ceil(std::max(kSmallestTable, 2 * notes.size()));
  index->positions.assign(size, 0);
  index->shift = 64 - std::countr_zero(size);
  const std::size_t mask = size - 1;
  for (std::size_t position = 0; position < notes.size(); ++position) {
    const document::Uuid& id = notes[position]->id;
    std::size_t slot = firstSlot(id, index->shift);
    // A repeated id keeps its first position.
    while (index->positions[slot] != 0 && notes[index->positions[slot] - 1]->id != id) slot = (slot + 1) & mask;
    if (index->positions[slot] == 0) index->positions[slot] = static_cast<std::uint32_t>(position + 1);
  }
  return index;
}

std::optional<std::size_t> NoteListSnapshot::position(const document::Uuid& id) const {
  const std::size_t mask = index_->positions.size() - 1;
  for (std::size_t slot = firstSlot(id, index_->shift); index_->positions[slot] != 0; slot = (slot + 1) & mask) {
    const std::size_t position = index_->positions[slot] - 1;
    if ((*notes_)[position]->id == id) return position;
  }
  return std::nullopt;
}

NoteListSnapshot NoteListSnapshot::replacing(std::size_t position, document::Note note) const {
  auto notes = std::make_shared<SharedNotes>(*notes_);
  const bool sameID = (*notes)[position]->id == note.id;
  (*notes)[position] = std::make_shared<const document::Note>(std::move(note));
  if (sameID) return NoteListSnapshot(std::move(notes), index_);
  return NoteListSnapshot(std::move(*notes));
}

NoteListSnapshot NoteListSnapshot::inserting(std::size_t position, document::Note note) const {
  SharedNotes notes;
  notes.reserve(notes_->size() + 1);
  const auto at = notes_->begin() + static_cast<std::ptrdiff_t>(position);
  notes.insert(notes.end(), notes_->begin(), at);
  notes.push_back(std::make_shared<const document::Note>(std::move(note)));
  notes.insert(notes.end(), at, notes_->end());
  return NoteListSnapshot(std::move(notes));
}

NoteListSnapshot NoteListSnapshot::erasing(std::size_t position) const {
  SharedNotes notes = *notes_;
  notes.erase(notes.begin() + static_cast<std::ptrdiff_t>(position));
  return NoteListSnapshot(std::move(notes));
}

NoteListSnapshot NoteListSnapshot::without(const std::unordered_set<document::Uuid>& ids) const {
  SharedNotes notes;
  notes.reserve(notes_->size());
  std::ranges::copy_if(*notes_, std::back_inserter(notes), [&](const SharedNote& note) { return !ids.contains(note->id); });
  return NoteListSnapshot(std::move(notes));
}

NoteListSnapshot NoteListSnapshot::sortedByCreationDate() const {
  const auto newerFirst = [](const SharedNote& a, const SharedNote& b) { return a->createdAt > b->createdAt; };
  // Already in order (the usual case): the same list, index and all.
  if (std::ranges::is_sorted(*notes_, newerFirst)) return *this;
  SharedNotes notes = *notes_;
  std::ranges::stable_sort(notes, newerFirst);
  return NoteListSnapshot(std::move(notes));
}

bool NoteListSnapshot::sharesNotesWith(const NoteListSnapshot& other) const {
  return notes_ == other.notes_ || *notes_ == *other.notes_;
}

NoteListSnapshot::operator std::vector<document::Note>() const { return copiesOf(*notes_); }

bool operator==(const NoteListSnapshot& a, const NoteListSnapshot& b) {
  return a.notes_ == b.notes_ || std::ranges::equal(*a.notes_, *b.notes_, equalNotes);
}

bool operator==(const NoteListSnapshot& a, const std::vector<document::Note>& b) { return std::ranges::equal(a, b); }

}  // namespace pallimer
