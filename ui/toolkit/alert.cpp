/*
 * Builds message boxes and styles their inner labels, which QMessageBox keeps private, by finding
 * them under their object names. The about box starts from the same builder, then adds its button
 * and opens itself.
 */
#include "ui/toolkit/alert.h"

#include <QCoreApplication>
#include <QLabel>
#include <algorithm>

namespace pallimer::toolkit {
namespace {

// QMessageBox's own labels: the text and the informative text.
QLabel* titleLabel(QMessageBox& alert) { return alert.findChild<QLabel*>(QStringLiteral("qt_msgbox_label")); }
QLabel* messageLabel(QMessageBox& alert) {
  return alert.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
}

}  // namespace

QMessageBox* makeAlert(const QString& title, const QString& message, QWidget* parent) {
  auto* alert = new QMessageBox(QMessageBox::NoIcon, title, title, QMessageBox::NoButton, parent);
  alert->setTextFormat(Qt::PlainText);
  alert->setInformativeText(message);
  // The informative label exists only once a non-empty text is set, so the lookup follows that
  // call and gives null for an empty message.
  if (QLabel* label = messageLabel(*alert)) label->setTextFormat(Qt::PlainText);
  // The box sizes itself from its labels' minimum widths, so the title's column sets its width.
  if (QLabel* label = titleLabel(*alert)) {
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    const int titleWidth = QFontMetrics(bold).horizontalAdvance(title);
    // A title 100 wide gives 240, raised to 360; 300 gives 440; 450 gives 590, cut to 520.
    label->setMinimumWidth(std::clamp(titleWidth + kTitleBarRoom, kAlertWidth, kWidestAlert));
  }
  return alert;
}

QMessageBox* showAboutBox(QWidget* over) {
  const QString name = QCoreApplication::applicationName();
  const QString version = QCoreApplication::applicationVersion();
  QMessageBox* box = makeAlert(name, version.isEmpty() ? QString() : QStringLiteral("Version ") + version, over);
  box->setWindowTitle(QStringLiteral("About Pallimer"));
  box->addButton(QMessageBox::Ok);
  // open() returns at once and closing deletes the box, so the returned pointer is good only until
  // then.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
  return box;
}

}  // namespace pallimer::toolkit
