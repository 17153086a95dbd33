// The store's list of notes as one immutable value that copies share: each note is held once, behind
// a shared pointer, and a list made from another one by an edit shares every note it did not change.
// So replacing one note of 50,000 copies 50,000 pointers, never 50,000 documents, and a view or a
// database job that keeps the list keeps it for the price of a reference count.
//
// The list knows the position of every id (the first one, when a list given from outside repeats
// an id). A list that keeps its ids in their places (a replaced note) shares that index with the
// list it came from; every other edit builds its own: one flat table of positions, filled without
// an allocation per note.
//
// A snapshot is never changed, so it may be read on any thread; it is made on one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "app/note_database/shared_notes.h"
#include "document/note.h"

namespace pallimer {

// The order in which notes are listed, by the store and its timeline alike: the later creation time
// first; of notes created at the same instant (times are stored in whole seconds), the larger id
// first, which of two ids made by freshNoteID is the later one.
bool newerFirst(const document::Note& a, const document::Note& b);

class NoteListSnapshot {
 public:
  // Walks the notes themselves, not their pointers.
  class Iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = document::Note;
    using difference_type = std::ptrdiff_t;
    using pointer = const document::Note*;
    using reference = const document::Note&;

    Iterator() = default;
    explicit Iterator(SharedNotes::const_iterator at) : at_(at) {}
    reference operator*() const { return **at_; }
    pointer operator->() const { return at_->get(); }
    reference operator[](difference_type n) const { return *at_[n]; }
    Iterator& operator++() { return ++at_, *this; }
    Iterator operator++(int) { return Iterator(at_++); }
    Iterator& operator--() { return --at_, *this; }
    Iterator operator--(int) { return Iterator(at_--); }
    Iterator& operator+=(difference_type n) { return at_ += n, *this; }
    Iterator& operator-=(difference_type n) { return at_ -= n, *this; }
    friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
    friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
    friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const Iterator& a, const Iterator& b) { return a.at_ - b.at_; }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }
    friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.at_ <=> b.at_; }

   private:
    SharedNotes::const_iterator at_;
  };
  using const_iterator = Iterator;
  using iterator = Iterator;
  using value_type = document::Note;
  using size_type = std::size_t;

  NoteListSnapshot();
  // Each note is moved behind a pointer of its own: what a load or a caller's list costs once.
  NoteListSnapshot(std::vector<document::Note> notes);
  NoteListSnapshot(std::initializer_list<document::Note> notes);
  explicit NoteListSnapshot(SharedNotes notes);

  std::size_t size() const { return notes_->size(); }
  bool empty() const { return notes_->empty(); }
  const document::Note& operator[](std::size_t position) const { return *(*notes_)[position]; }
  const document::Note& front() const { return *notes_->front(); }
  const document::Note& back() const { return *notes_->back(); }
  Iterator begin() const { return Iterator(notes_->begin()); }
  Iterator end() const { return Iterator(notes_->end()); }
  // The pointers themselves, to hand notes on without copying them.
  const SharedNotes& shared() const { return *notes_; }
  // The list itself, to hand it on whole for one reference.
  const SharedNoteList& list() const { return notes_; }

  // The position of the first note with this id; none when the list has no such note.
  std::optional<std::size_t> position(const document::Uuid& id) const;
  bool contains(const document::Uuid& id) const { return position(id).has_value(); }

  // Lists made by one edit; every note they keep is shared with this list.
  NoteListSnapshot replacing(std::size_t position, document::Note note) const;
  NoteListSnapshot inserting(std::size_t position, document::Note note) const;
  NoteListSnapshot erasing(std::size_t position) const;
  NoteListSnapshot without(const std::unordered_set<document::Uuid>& removed) const;
  // In the order of newerFirst.
  NoteListSnapshot sortedByCreationDate() const;

  // Whether both lists hold the very same notes in the same order (no document is compared).
  bool sharesNotesWith(const NoteListSnapshot& other) const;
  // A copy of every note: for callers that change a list of their own. Never needed to read one.
  operator std::vector<document::Note>() const;

  // Equal notes in the same order; shared notes are equal without a look at their documents.
  friend bool operator==(const NoteListSnapshot& a, const NoteListSnapshot& b);
  friend bool operator==(const NoteListSnapshot& a, const std::vector<document::Note>& b);

 private:
  // Open addressing over the notes' ids, which it keeps in list order beside the notes, so that a
  // lookup reads no note: each slot holds a position plus one, 0 when empty. At most half full.
  struct Index {
    std::vector<document::Uuid> ids;
    std::vector<std::uint32_t> positions;
    int shift = 0;  // the slot of a hash is its top bits after mixing
  };
  NoteListSnapshot(std::shared_ptr<const SharedNotes> notes, std::shared_ptr<const Index> index);
  // ids: the notes' own, in their order.
  NoteListSnapshot(SharedNotes notes, std::vector<document::Uuid> ids);
  static std::shared_ptr<const Index> indexOf(std::vector<document::Uuid> ids);

  SharedNoteList notes_;
  std::shared_ptr<const Index> index_;
};

}  // namespace pallimer
