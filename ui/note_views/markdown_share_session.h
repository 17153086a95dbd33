// One share of a note's Markdown, from the press to its end: the picker under the button ("Save as
// Markdown…", then "Copy Markdown"), the save dialog and the write, and what is reported. A share
// reports at most one "Note.exported" and at most one "export.failed"; cancelling anything is silent.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/analytics/analytics.h"
#include "document/note_export/note_markdown_export.h"
#include "ui/note_views/markdown_save_location.h"

class QMenu;

namespace pallimer {

// The two flags that keep one share from reporting twice.
struct MarkdownExportAnalytics {
  Analytics& analytics;
  bool finished = false;       // the share has ended
  bool reportedError = false;  // its error event has been recorded
};

class MarkdownShareSession final : public QObject {
  Q_OBJECT
 public:
  using ErrorHandler = std::function<void(const QString& description)>;

  // Opens the picker under `button` and lives until the share ends; nothing is shown or reported
  // when the button is gone already.
  static void start(document::NoteMarkdownExport exported, QWidget& button, Analytics& analytics,
                    std::shared_ptr<MarkdownSaveLocationChooser> chooser, ErrorHandler onError);

 private:
  enum class State { picking, saving, ended };

  MarkdownShareSession(document::NoteMarkdownExport exported, QWidget& button, Analytics& analytics,
                       std::shared_ptr<MarkdownSaveLocationChooser> chooser, ErrorHandler onError);

  void show();
  void save();
  void save(const QString& path);
  void copy();
  void exported(AnalyticsExportDestination destination);
  void finish(const QString& errorDescription);
  void end();

  const document::NoteMarkdownExport export_;
  const QPointer<QWidget> button_;
  const QPointer<QWidget> window_;
  const ErrorHandler onError_;
  const std::shared_ptr<MarkdownSaveLocationChooser> chooser_;
  MarkdownExportAnalytics metrics_;
  QPointer<QMenu> picker_;
  State state_ = State::picking;
};

}  // namespace pallimer
