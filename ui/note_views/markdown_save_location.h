// Where "Save as Markdown…" writes: the user picks a file path over a window. Behind an interface so
// that tests answer without a dialog.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace pallimer {

class MarkdownSaveLocationChooser {
 public:
  // The chosen path, or none when the user cancelled or the window went away.
  using Chosen = std::function<void(std::optional<QString>)>;

  virtual ~MarkdownSaveLocationChooser() = default;
  // Returns at once; calls `chosen` exactly once, later, on the main thread.
  virtual void choose(QWidget& window, const QString& suggestedName, Chosen chosen) = 0;
};

// A window-modal save dialog over `window`: the name field preset to the suggested name, the Markdown
// type as its filter (".md" added when the user types no suffix), folder creation allowed, an
// existing file replaced only after the user confirms. It opens in the folder this chooser last
// saved into, at first in the user's documents folder.
std::shared_ptr<MarkdownSaveLocationChooser> fileDialogSaveLocationChooser();

}  // namespace pallimer
