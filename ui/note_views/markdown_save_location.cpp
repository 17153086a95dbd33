#include "ui/note_views/markdown_save_location.h"

#include <QFileDialog>

#include "document/note_export/markdown_file_document.h"

namespace pallimer {
namespace {

class FileDialogSaveLocationChooser final : public MarkdownSaveLocationChooser {
 public:
  void choose(QWidget& window, const QString& suggestedName, Chosen chosen) override {
    auto* dialog = new QFileDialog(&window);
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
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, pending](int result) {
      if (!*pending) return;
      const QStringList files = dialog->selectedFiles();
      const auto answer = std::exchange(*pending, nullptr);
      answer(result == QDialog::Accepted && !files.isEmpty() ? std::optional(files.first()) : std::nullopt);
    });
    QObject::connect(dialog, &QObject::destroyed, [pending] {
      if (*pending) std::exchange(*pending, nullptr)(std::nullopt);
    });
    dialog->open();
  }
};

}  // namespace

std::shared_ptr<MarkdownSaveLocationChooser> fileDialogSaveLocationChooser() {
  return std::make_shared<FileDialogSaveLocationChooser>();
}

}  // namespace pallimer
