/*
 * Shows the archived note selected in the model, or a prompt when there is none, as two pages of a
 * stacked layout. The constructor builds both pages once, and showEntry then refills the same
 * labels whenever the model reports a change that can affect the selected entry. The restore
 * button goes back to the model, whose set of running restores decides whether the button is
 * enabled. The preview keeps no entry of its own and asks the model afresh each time.
 */
#include "ui/notes_window/archive_preview.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/note_views/note_font.h"
#include "ui/notes_window/archive_date.h"
#include "ui/toolkit/colors.h"
#include "ui/toolkit/floating_glass.h"
#include "ui/toolkit/symbol_icon.h"
#include "ui/toolkit/text_styles.h"

namespace pallimer {
namespace {

constexpr int kPromptSize = 13;
constexpr int kLabelSize = 11;
constexpr int kBodySize = 15;
constexpr int kColumnSpacing = 20;
constexpr int kHeaderSpacer = 12;
// QMargins takes left, top, right and bottom, so the column starts 68 below the page's top edge.
constexpr QMargins kColumnPadding(28, 68, 28, 24);
constexpr int kRestoreTextSize = 12;
constexpr int kRestorePaddingX = 10;
constexpr int kRestorePaddingY = 6;
constexpr int kRestoreIconGap = 4;

// "Restore" with its arrow on the floating glass capsule; the whole capsule is the hit area.
class RestoreCapsule : public QAbstractButton {
 public:
  explicit RestoreCapsule(QWidget* parent) : QAbstractButton(parent) {
    setText(QStringLiteral("Restore"));
    setFont(toolkit::systemFont(kRestoreTextSize));
    setAccessibleDescription(QStringLiteral("Restore this note and stay in Archive"));
    setToolTip(QStringLiteral("Restore this note and stay in Archive"));
    setCursor(Qt::PointingHandCursor);
  }

  // Must add up the same parts that paintEvent places. With text 44 wide and 15 high, the width is
  // 12 + 4 + 44 + 20 = 80 and the height 15 + 12 = 27.
  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    const int width = kRestoreTextSize + kRestoreIconGap + metrics.horizontalAdvance(text());
    return QSize(width + 2 * kRestorePaddingX, metrics.height() + 2 * kRestorePaddingY);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    toolkit::paintFloatingGlass(painter, rect());
    // The grey of a disabled capsule is the only sign painted here that the button cannot be
    // clicked.
    const QColor color = isEnabled() ? QColor(Qt::black) : toolkit::tertiaryText();
    // The pixel ratio is passed along so that the arrow is drawn for the screen the widget is on.
    const QPixmap arrow =
        toolkit::symbolPixmap(QStringLiteral("arrow.uturn.backward"), kRestoreTextSize, color, devicePixelRatioF());
    // In a capsule 27 high the arrow starts at (27 - 12) / 2 = 7, rounded down.
    const int iconTop = (height() - kRestoreTextSize) / 2;
    painter.drawPixmap(kRestorePaddingX, iconTop, arrow);
    painter.setPen(color);
    // The text starts at 10 + 12 + 4 = 26, just past the arrow and its gap.
    painter.drawText(rect().adjusted(kRestorePaddingX + kRestoreTextSize + kRestoreIconGap, 0, -kRestorePaddingX, 0),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
  }
};

QLabel* smallSecondaryLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFont(toolkit::systemFont(kLabelSize));
  toolkit::setSecondaryText(*label);
  return label;
}

}  // namespace

ArchivePreview::ArchivePreview(ArchiveModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, toolkit::notePage());
  setPalette(palette);
  setAutoFillBackground(true);

  pages_ = new QStackedLayout(this);
  prompt_ = new QLabel(QStringLiteral("Select an archived note"), this);
  prompt_->setFont(toolkit::systemFont(kPromptSize));
  prompt_->setAlignment(Qt::AlignCenter);
  toolkit::setSecondaryText(*prompt_);
  pages_->addWidget(prompt_);

  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  // The page follows the width of the scroll area, so the wrapped text breaks anew on a resize
  // instead of running off the side, where no scroll bar would reach it.
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Created without a parent; the scroll area takes ownership in setWidget below.
  auto* page = new QWidget;
  page->setPalette(palette);
  page->setAutoFillBackground(true);
  auto* centring = new QHBoxLayout(page);
  centring->setContentsMargins(kColumnPadding);
  auto* column = new QWidget(page);
  column->setMaximumWidth(kColumnMaximumWidth);
  auto* columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  columnLayout->setSpacing(kColumnSpacing);
  auto* header = new QHBoxLayout;
  date_ = smallSecondaryLabel(column);
  restore_ = new RestoreCapsule(column);
  header->addWidget(date_);
  header->addSpacing(kHeaderSpacer);
  header->addStretch(1);
  header->addWidget(restore_);
  columnLayout->addLayout(header);
  emptied_ = smallSecondaryLabel(column);
  columnLayout->addWidget(emptied_);
  body_ = new QLabel(column);
  body_->setWordWrap(true);
  // By default QLabel guesses the format, and a note whose text looks like HTML would be rendered
  // as markup.
  body_->setTextFormat(Qt::PlainText);
  body_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  body_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  columnLayout->addWidget(body_);
  columnLayout->addStretch(1);
  centring->addWidget(column, 1, Qt::AlignTop);
  scroll_->setWidget(page);
  pages_->addWidget(scroll_);

  connect(restore_, &QAbstractButton::clicked, &model_, &ArchiveModel::restoreSelected);
  // The query is among them because selectedEntry searches only the visible entries, so typing can
  // hide the selected note or bring it back.
  for (auto signal : {&ArchiveModel::selectionChanged, &ArchiveModel::entriesChanged, &ArchiveModel::restoringChanged,
                      &ArchiveModel::queryChanged}) {
    connect(&model_, signal, this, &ArchivePreview::showEntry);
  }
  // Comes last because it sets the body's font and calls showEntry, which uses both pages and all
  // the labels built above.
  setFontStyle(fontStyle_);
}

void ArchivePreview::setFontStyle(document::NoteFontStyle style) {
  fontStyle_ = style;
  body_->setFont(platformFont(style, kBodySize, QFont::Normal));
  showEntry();
}

// Answers from the page on display, so it reflects the latest showEntry.
bool ArchivePreview::showsEntry() const { return pages_->currentWidget() == scroll_; }

void ArchivePreview::showEntry() {
  // The pointer is used within this call only, since the next change of the entries makes it
  // invalid.
  const document::ArchivedNote* entry = model_.selectedEntry();
  if (!entry) {
    pages_->setCurrentWidget(prompt_);
    return;
  }
  pages_->setCurrentWidget(scroll_);
  if (entry->archivedAt) {
    date_->setText(QStringLiteral("Archived ") + archiveDateText(*entry->archivedAt));
  } else {
    date_->setText(QStringLiteral("Archived"));
  }
  // An emptied note is marked twice, by the line above the body and by the body's grey text. The
  // line names the last saved text only when the entry uses its fallback, so it can change once
  // the model's second pass has filled that in.
  const bool emptied = entry->note.isContentEmpty();
  emptied_->setVisible(emptied);
  emptied_->setText(entry->usesFallback() ? QStringLiteral("Emptied note · Last saved text") : QStringLiteral("Emptied note"));
  body_->setText(QString::fromStdString(entry->excerptText()));
  // The palette is set on each call, because the same label shows emptied and ordinary notes in
  // turn and would otherwise keep the colour of the one before.
  QPalette bodyPalette = body_->palette();
  bodyPalette.setColor(QPalette::WindowText, emptied ? toolkit::secondaryText() : QColor(Qt::black));
  body_->setPalette(bodyPalette);
  // Starting and finishing a restore both emit restoringChanged, which leads back here, so a
  // failed restore enables the button again.
  restore_->setEnabled(!model_.restoring().contains(entry->note.id));
}

}  // namespace pallimer

#include "moc_archive_preview.cpp"
