// A two-way binding of one note for the note detail view. Reading falls back to the note it was
// made for once the note or the store is gone; a write lands only while the store, its editing
// context, the note and the library it was made for are all still the same.
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "document/note.h"

namespace pallimer {

class NoteBinding {
 public:
  // The bound note as the store lists it now; none once it or the store is gone.
  using Read = std::function<std::optional<document::Note>()>;
  using Write = std::function<void(const document::Note&)>;

  NoteBinding(document::Note fallback, Read read, Write write)
      : fallback_(std::move(fallback)), read_(std::move(read)), write_(std::move(write)) {}

  document::Note read() const { return read_().value_or(fallback_); }
  void write(const document::Note& note) const { write_(note); }

 private:
  document::Note fallback_;
  Read read_;
  Write write_;
};

}  // namespace pallimer
