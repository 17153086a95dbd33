#include "ui/note_views/markdown_save_location.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

#include "document/note_export/markdown_file_document.h"

namespace pallimer {
namespace {

class FileDialogSaveLocationChooser final : public MarkdownSaveLocationChooser {
 public:
  void choose(QWidget& window, const QString& suggestedName, Chosen chosen) override {
    auto* dialog = new QFileDialog(&window, QString(), startFolder());
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::ReadOnly, false);  // lets the user create folders
    // The filter first: choosing a filter may rewrite the suffix of the name already in the field.
    dialog->setMimeTypeFilters({QString::fromStdString(document::MarkdownFileDocument::contentType())});
    dialog->setDefaultSuffix(QStringLiteral("md"));
    dialog->selectFile(suggestedName);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);

    // The window may close the dialog without an answer; the caller still hears once.
    auto pending = std::make_shared<Chosen>(std::move(chosen));
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, pending, lastFolder = lastFolder_](int result) {
      if (!*pending) return;
      const QStringList files = dialog->selectedFiles();
      const auto answer = std::exchange(*pending, nullptr);
      if (result != QDialog::Accepted || files.isEmpty()) return answer(std::nullopt);
      *lastFolder = QFileInfo(files.first()).absolutePath();
      answer(files.first());
    });
    QObject::connect(dialog, &QObject::destroyed, [pending] {
      if (*pending) std::exchange(*pending, nullptr)(std::nullopt);
    });
    dialog->open();
  }

 private:
  // The folder of the last saved file, else the user's documents folder; never the process's
  // working directory.
  QString startFolder() const {
    if (!lastFolder_->isEmpty()) return *lastFolder_;
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  }

  // Shared with the dialogs still open, which may answer after the chooser is gone.
  std::shared_ptr<QString> lastFolder_ = std::make_shared<QString>();
};

}  // namespace

std::shared_ptr<MarkdownSaveLocationChooser> fileDialogSaveLocationChooser() {
  return std::make_shared<FileDialogSaveLocationChooser>();
}

}  // namespace pallimer
