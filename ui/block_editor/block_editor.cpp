/*
 * Assembles the editor widget from a text view that fills it and a coordinator that drives the
 * view, and passes later inputs straight to that coordinator.
 */
#include "ui/block_editor/block_editor.h"

#include <QVBoxLayout>

#include "ui/block_editor/block_editor_coordinator.h"
#include "ui/block_editor/block_text_view.h"

namespace pallimer {

BlockEditor::BlockEditor(BlockEditorInput input, BlockEditorSession* session, BlockEditorCallbacks callbacks,
                         QWidget* parent)
    : QWidget(parent),
      textView_(new BlockTextView(this)),
      coordinator_(std::make_unique<BlockEditorCoordinator>(std::move(input), session, std::move(callbacks))) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(textView_);
  setFocusProxy(textView_);
  // Attaching connects the view's signals and renders the first document at once, so the view
  // holds its text before the constructor returns.
  coordinator_->attach(textView_);
}

// The coordinator goes first, closing its slash menu while the view it watches still exists.
BlockEditor::~BlockEditor() { coordinator_.reset(); }

void BlockEditor::setInput(BlockEditorInput input) { coordinator_->update(std::move(input)); }

}  // namespace pallimer

#include "moc_block_editor.cpp"
