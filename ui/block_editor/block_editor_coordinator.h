// The long-lived side of one note's block editor: it owns the edit model, is the only path by which
// a change reaches the document, renders every change back into the text view, keeps the undo stack
// and the slash menu in step, tells the "Format" menu whether it may act, and hands every new
// document to its owner through `onChange`.
//
// Each change is applied to the text document as the lines of the change's own patch (the run of
// containers its undo record names) that read or look different, so a keystroke lays out one line,
// even in a container of thousands; outside documents and style changes render in full. Both give
// the same text, formats, paragraphs and selection.
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>
#include <string>

#include "block_edit_model.h"
#include "block_paragraph.h"
#include "slash_menu_state.h"
#include "ui/block_editor/block_editor_input.h"
#include "ui/block_editor/slash_menu_presenter.h"

namespace pallimer {

class BlockEditorSession;
class BlockTextView;

// The keys the slash menu takes while it is open.
enum class SlashMenuKey { moveUp, moveDown, insertNewline, insertTab, cancelOperation };

class BlockEditorCoordinator : public QObject {
  Q_OBJECT
 public:
  BlockEditorCoordinator(BlockEditorInput input, BlockEditorSession* session, BlockEditorCallbacks callbacks,
                         QObject* parent = nullptr);
  ~BlockEditorCoordinator() override;

  void attach(BlockTextView* view);
  void update(BlockEditorInput input);
  void detach();

  // From the text view.
  void edit(blockediting::TextRange range, const std::u16string& replacement);
  void textDidChange();
  void selectionDidChange();
  void focusChanged(bool focused, Qt::FocusReason reason);
  // Coalesced to one evaluation per turn of the event loop.
  void refreshFormatting();
  void windowChanged();
  // Gives the view the focus when the input asks for it and it can take it: at once when the view
  // is on screen, otherwise when it is shown.
  void requestFocus();
  void beginComposition();
  void commitComposition(bool typed, std::optional<std::u16string> committedText);
  bool deleteBackward();
  void toggle(const blockediting::Uuid& containerID);
  bool slashMenuKey(SlashMenuKey key);
  void closeSlashMenu();
  // From the undo stack.
  void history(bool backwards);
  // From the "Format" menu.
  void format(blockediting::SemanticBlockKind kind);
  // From the slash menu panel.
  void pickSlashCommand(blockediting::SemanticBlockKind kind);

  const BlockEditorInput& input() const { return input_; }
  const BlockEditorCallbacks& callbacks() const { return callbacks_; }
  const std::optional<blockediting::BlockEditModel>& model() const { return model_; }
  const blockediting::SlashMenuState& slashMenu() const { return slashMenu_; }
  SlashMenuPresenter& slashPresenter() { return slashPresenter_; }
  // The document the text view shows; null before the first rendering.
  const blockediting::SemanticDocument* renderedDocument() const { return renderedDocument_.get(); }

 private:
  // The record of one text edit that the slash menu follows.
  struct SlashEdit {
    blockediting::TextRange range;  // in the text before the edit
    std::u16string replacement;
    bool typed = false;
    // Taken only when the slash menu may need it (it is open, or a "/" was typed): reading the whole
    // text at every keystroke would cost as much as the edit.
    std::optional<std::u16string> previousText;
  };

  void render(const blockediting::SemanticDocument& document, blockediting::TextRange selection);
  // Applies a change of the model to the text view through its patch; falls back to render(). Takes
  // the change's document, which renderedDocument() holds afterwards.
  void renderChange(blockediting::BlockEditChange& change, bool undoing);
  void finishRender(std::shared_ptr<const blockediting::SemanticDocument> document, blockediting::TextRange selection);
  void publish(blockediting::BlockEditChange change, bool registerUndo, std::optional<SlashEdit> edit,
               bool undoing = false);
  void acceptUnchangedEdit(const SlashEdit& edit);
  void updateTypingAttributes();
  std::optional<blockediting::BlockParagraph> paragraph(std::int64_t position) const;
  blockediting::SemanticBlockKind kindAt(std::int64_t position) const;
  bool viewEditable() const;
  bool viewComposing() const;
  std::u16string currentText() const;
  SlashEdit slashEditFor(blockediting::TextRange range, const std::u16string& replacement, bool typed) const;
  void clearUndo();
  void evaluateFormatting();
  bool holdsFocus() const;
  void blurred();
  void recordBlockKind(blockediting::SemanticBlockKind kind, bool fromSlashMenu);

  // Slash menu coordination.
  void trackSlashMenu(const SlashEdit& edit, blockediting::TextRange selection, blockediting::SemanticBlockKind kind,
                      bool fromPublish);
  void revalidateSlashMenu();
  void presentSlashMenu();
  void repositionSlashMenu();

  BlockEditorInput input_;
  QPointer<BlockEditorSession> session_;
  BlockEditorCallbacks callbacks_;
  std::optional<blockediting::BlockEditModel> model_;
  QPointer<BlockTextView> textView_;
  // Shared, so a document handed to `onChange` stays alive when the owner replaces it meanwhile.
  std::shared_ptr<const blockediting::SemanticDocument> renderedDocument_;
  std::optional<document::NoteFontStyle> renderedStyle_;
  // The shown text is the model's document (not an unnormalised outside one), so a change's patch
  // applies to it.
  bool renderedModelDocument_ = false;
  std::optional<blockediting::SemanticDocument> deferredDocument_;
  bool applying_ = false;
  bool refreshQueued_ = false;
  // The window's menu bar, used from the keyboard, holds the focus the view gave it; watched until
  // the focus goes back to the view or elsewhere.
  bool menuBarHolds_ = false;
  QMetaObject::Connection menuBarWatch_;
  blockediting::SlashMenuState slashMenu_;
  SlashMenuPresenter slashPresenter_;
  std::vector<QMetaObject::Connection> menuObservers_;
  QPointer<QObject> windowWatcher_;
};

}  // namespace pallimer
