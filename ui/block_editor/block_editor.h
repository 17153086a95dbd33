// The block editor of one note: a document in, every edited document out through `onChange`,
// focus on request, read-only when the owner forbids editing or the note cannot be edited.
// The owner builds a new input whenever its note, font style, focus wish or permission changes and
// hands it to setInput(); handing back the document the editor just published costs one comparison.
// Delete the editor with deleteLater() from inside its callbacks.
#pragma once

#include <QWidget>
#include <memory>

#include "ui/block_editor/block_editor_input.h"

namespace pallimer {

class BlockEditorCoordinator;
class BlockEditorSession;
class BlockTextView;

class BlockEditor : public QWidget {
  Q_OBJECT
 public:
  // The session is the "Format" menu's handle on this editor; it may be null.
  BlockEditor(BlockEditorInput input, BlockEditorSession* session, BlockEditorCallbacks callbacks,
              QWidget* parent = nullptr);
  ~BlockEditor() override;

  void setInput(BlockEditorInput input);

  BlockTextView* textView() const { return textView_; }
  BlockEditorCoordinator& coordinator() const { return *coordinator_; }

 private:
  BlockTextView* textView_;
  std::unique_ptr<BlockEditorCoordinator> coordinator_;
};

}  // namespace pallimer
