// What the owner of a block editor hands it on every update, and the callbacks it hears back on.
#pragma once

#include <functional>

#include "document/note_font_style/note_font_style.h"
#include "document_types.h"

namespace pallimer {

struct BlockEditorInput {
  blockediting::SemanticDocument document;  // the note as the owner has it
  document::NoteFontStyle fontStyle = document::NoteFontStyle::sansSerif;
  bool isFocused = false;     // the owner wants the editor to hold keyboard focus
  bool allowsEditing = true;  // false shows the note read-only
};

struct BlockEditorCallbacks {
  // Every document an edit, undo or redo produced; the owner passes it on to the note store.
  std::function<void(const blockediting::SemanticDocument&)> onChange;
  std::function<void()> onFocus;
  std::function<void()> onBlur;
  // Left arrow at the very start of the text.
  std::function<void()> onReturnToTimeline;
};

}  // namespace pallimer
