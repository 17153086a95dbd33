/*
 * Builds the list's two shared parts, the note pointers and the id index, and derives edited lists
 * from them. The parts must agree: the id at position p in the index belongs to the note at p. The
 * public constructors all end in the private one that takes notes and ids, which builds the index.
 * Edits copy the pointers and change the copy, and those that move or drop positions have a new
 * index built.
 */
#include "app/note_store/note_list_snapshot.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <limits>

namespace pallimer {
namespace {

// The multiplier is odd, so different hashes stay different after the wrapping multiplication,
// while low bits are carried up into the top bits that firstSlot keeps.
constexpr std::uint64_t kFibonacciMultiplier = 0x9E3779B97F4A7C15ULL;
// Keeps an empty list's table valid: without this minimum its size would be 1 and the shift 64,
// which is undefined for a 64-bit value. Lookups in an empty list stop at their first slot.
constexpr std::size_t kSmallestTable = 8;

// The first slot to probe for an id: the top bits of its mixed hash, which every bit of the id
// reaches (the low bits of an id's own hash may be alike for ids that differ only in their end).
std::size_t firstSlot(const document::Uuid& id, int shift) {
  return static_cast<std::size_t>((std::hash<document::Uuid>{}(id) * kFibonacciMultiplier) >> shift);
}

}  // namespace

NoteListSnapshot::NoteListSnapshot() : NoteListSnapshot(SharedNotes{}) {}

NoteListSnapshot::NoteListSnapshot(std::vector<document::Note> notes) : NoteListSnapshot(sharedNotes(std::move(notes))) {}

NoteListSnapshot::NoteListSnapshot(std::initializer_list<document::Note> notes)
    : NoteListSnapshot(std::vector<document::Note>(notes)) {}

NoteListSnapshot::NoteListSnapshot(SharedNotes notes) {
  std::vector<document::Uuid> ids;
  ids.reserve(notes.size());
  for (const auto& note : notes) ids.push_back(note->id);
  *this = NoteListSnapshot(std::move(notes), std::move(ids));
}

// The ids are passed in so that edits can reuse the ones they already have without reading every
// note again.
NoteListSnapshot::NoteListSnapshot(SharedNotes notes, std::vector<document::Uuid> ids) {
  assert(ids.size() == notes.size());
  index_ = indexOf(std::move(ids));
  notes_ = std::make_shared<const SharedNotes>(std::move(notes));
}

NoteListSnapshot::NoteListSnapshot(std::shared_ptr<const SharedNotes> notes, std::shared_ptr<const Index> index)
    : notes_(std::move(notes)), index_(std::move(index)) {}

// Sizes the table to a power of two at least twice the number of ids, so probing always meets an
// empty slot and ends. For ids A, B, A the size is 8 and the shift 61: A is stored as 1, B as 2,
// and the last A stops at the first one's slot and is not stored.
std::shared_ptr<const NoteListSnapshot::Index> NoteListSnapshot::indexOf(std::vector<document::Uuid> ids) {
  // Positions are stored plus one in 32 bits, so the number of ids has to stay well inside that
  // range.
  assert(ids.size() < std::numeric_limits<std::uint32_t>::max() / 2);
  auto index = std::make_shared<Index>();
  const std::size_t size = std::bit_ceil(std::max(kSmallestTable, 2 * ids.size()));
  index->positions.assign(size, 0);
  index->shift = 64 - std::countr_zero(size);
  const std::size_t mask = size - 1;
  for (std::size_t position = 0; position < ids.size(); ++position) {
    std::size_t slot = firstSlot(ids[position], index->shift);
    // A repeated id keeps its first position.
    while (index->positions[slot] != 0 && ids[index->positions[slot] - 1] != ids[position]) slot = (slot + 1) & mask;
    if (index->positions[slot] == 0) index->positions[slot] = static_cast<std::uint32_t>(position + 1);
  }
  index->ids = std::move(ids);
  return index;
}

// Follows the same probe path as indexOf and stops at the first empty slot. That is conclusive
// because a finished table never has entries removed.
std::optional<std::size_t> NoteListSnapshot::position(const document::Uuid& id) const {
  const std::size_t mask = index_->positions.size() - 1;
  for (std::size_t slot = firstSlot(id, index_->shift); index_->positions[slot] != 0; slot = (slot + 1) & mask) {
    const std::size_t position = index_->positions[slot] - 1;
    if (index_->ids[position] == id) return position;
  }
  return std::nullopt;
}

// The position must be below size(). The note keeps its place even if its creation time changed,
// so the result may need sorting.
NoteListSnapshot NoteListSnapshot::replacing(std::size_t position, document::Note note) const {
  auto notes = std::make_shared<SharedNotes>(*notes_);
  const bool sameID = (*notes)[position]->id == note.id;
  (*notes)[position] = std::make_shared<const document::Note>(std::move(note));
  if (sameID) return NoteListSnapshot(std::move(notes), index_);
  return NoteListSnapshot(std::move(*notes));
}

NoteListSnapshot NoteListSnapshot::inserting(std::size_t position, document::Note note) const {
  const auto at = static_cast<std::ptrdiff_t>(position);
  SharedNotes notes = *notes_;
  std::vector<document::Uuid> ids = index_->ids;
  // The id is inserted before the note is moved from on the next line. A position equal to size()
  // appends.
  ids.insert(ids.begin() + at, note.id);
  notes.insert(notes.begin() + at, std::make_shared<const document::Note>(std::move(note)));
  return NoteListSnapshot(std::move(notes), std::move(ids));
}

NoteListSnapshot NoteListSnapshot::erasing(std::size_t position) const {
  const auto at = static_cast<std::ptrdiff_t>(position);
  SharedNotes notes = *notes_;
  std::vector<document::Uuid> ids = index_->ids;
  notes.erase(notes.begin() + at);
  ids.erase(ids.begin() + at);
  return NoteListSnapshot(std::move(notes), std::move(ids));
}

// Keeps the order of the remaining notes and ignores ids the list does not hold. Every note with a
// removed id goes, repeats included.
NoteListSnapshot NoteListSnapshot::without(const std::unordered_set<document::Uuid>& removed) const {
  SharedNotes notes;
  std::vector<document::Uuid> ids;
  notes.reserve(notes_->size());
  ids.reserve(notes_->size());
  for (std::size_t position = 0; position < notes_->size(); ++position) {
    if (removed.contains(index_->ids[position])) continue;
    notes.push_back((*notes_)[position]);
    ids.push_back(index_->ids[position]);
  }
  return NoteListSnapshot(std::move(notes), std::move(ids));
}

bool newerFirst(const document::Note& a, const document::Note& b) {
  if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
  return a.id > b.id;
}

// Only pointers are sorted. Sorting changes positions, so the index is built anew from the sorted
// notes.
NoteListSnapshot NoteListSnapshot::sortedByCreationDate() const {
  const auto before = [](const SharedNote& a, const SharedNote& b) { return newerFirst(*a, *b); };
  // Already in order (the usual case): the same list, index and all.
  if (std::ranges::is_sorted(*notes_, before)) return *this;
  SharedNotes notes = *notes_;
  std::ranges::stable_sort(notes, before);
  return NoteListSnapshot(std::move(notes));
}

// Compares pointers, so separately made copies of equal notes give false here though operator==
// can find them equal.
bool NoteListSnapshot::sharesNotesWith(const NoteListSnapshot& other) const {
  return notes_ == other.notes_ || *notes_ == *other.notes_;
}

NoteListSnapshot::operator std::vector<document::Note>() const { return copiesOf(*notes_); }

bool operator==(const NoteListSnapshot& a, const NoteListSnapshot& b) {
  return a.notes_ == b.notes_ || std::ranges::equal(*a.notes_, *b.notes_, equalNotes);
}

bool operator==(const NoteListSnapshot& a, const std::vector<document::Note>& b) { return std::ranges::equal(a, b); }

}  // namespace pallimer
