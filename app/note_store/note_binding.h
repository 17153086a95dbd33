// A two-way binding of one note for the note detail view. Reading falls back to the note it was
// made for once the note or the store is gone; a write lands only while the store, its editing
// context, the note and the library it was made for are all still the same.
#pragma once

#include <optional>

#include <QPointer>
#include <QUrl>

#include "document/note.h"

namespace pallimer {

class NoteStore;

class NoteBinding {
 public:
  NoteBinding(NoteStore* store, document::Note fallback, document::Uuid editingContext, std::optional<QUrl> library);

  document::Note read() const;
  void write(const document::Note& note) const;

 private:
  QPointer<NoteStore> store_;
  document::Note fallback_;
  document::Uuid editingContext_;
  std::optional<QUrl> library_;
};

}  // namespace pallimer
