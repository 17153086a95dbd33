/*
 * Fills a row with counts, an error and a date from two separate sources. The counts and the date
 * change only through setNote, while the error is read again from the store on either of two
 * signals. The error has a label that gives way when room is short, so a long message is cut
 * instead of widening the row.
 */
#include "ui/notes_window/status_bar.h"

#include <QHBoxLayout>
#include <QPainter>

#include "ui/toolkit/colors.h"
#include "platform/text/date_text.h"
#include "ui/toolkit/plural_text.h"
#include "ui/toolkit/symbol_icon.h"
#include "ui/toolkit/text_styles.h"

namespace pallimer {
namespace {

constexpr int kSpacing = 12;
constexpr int kPaddingX = 20;
constexpr int kPaddingY = 6;
constexpr int kErrorIconSize = 10;

}  // namespace

ElidedLabel::ElidedLabel(QWidget* parent) : QWidget(parent) {
  // Ignoring the horizontal hint lets the layout make the label narrower than its text, which is
  // then elided.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
  text_ = text;
  // The hint depends on the text, so the layout is told as well as the painter.
  updateGeometry();
  update();
}

// Elided from the full text at the present width on each call, so widening the label brings back
// what was cut.
QString ElidedLabel::shownText() const { return fontMetrics().elidedText(text_, Qt::ElideRight, width()); }

QSize ElidedLabel::sizeHint() const { return QSize(fontMetrics().horizontalAdvance(text_), fontMetrics().height()); }
QSize ElidedLabel::minimumSizeHint() const { return QSize(0, fontMetrics().height()); }

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

StatusBar::StatusBar(NoteStore& store, QWidget* parent) : QWidget(parent), store_(store) {
  // Set on the bar itself so that the labels inherit font and colour; the error label then
  // overrides only its text colour.
  setFont(toolkit::captionFont());
  toolkit::setSecondaryText(*this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kPaddingX, kPaddingY, kPaddingX, kPaddingY);
  row->setSpacing(kSpacing);
  words_ = new QLabel(this);
  characters_ = new QLabel(this);
  date_ = new QLabel(this);
  errorBox_ = new QWidget(this);
  auto* errorRow = new QHBoxLayout(errorBox_);
  errorRow->setContentsMargins(0, 0, 0, 0);
  errorRow->setSpacing(4);
  auto* icon = new QLabel(errorBox_);
  icon->setPixmap(toolkit::symbolPixmap(QStringLiteral("exclamationmark.triangle.fill"), kErrorIconSize,
                                        toolkit::errorText(), devicePixelRatioF()));
  error_ = new ElidedLabel(errorBox_);
  QPalette red = error_->palette();
  red.setColor(QPalette::WindowText, toolkit::errorText());
  error_->setPalette(red);
  errorRow->addWidget(icon);
  errorRow->addWidget(error_, 1);
  errorBox_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  row->addWidget(words_);
  row->addWidget(characters_);
  row->addStretch(1);
  // The stretch of 1000 against 1 gives the error nearly all the free room. While the error is
  // hidden, the plain stretch takes that room and keeps the date at the right edge.
  row->addWidget(errorBox_, 1000);
  row->addWidget(date_);
  connect(&store_, &NoteStore::lastErrorChanged, this, &StatusBar::showError);
  connect(&store_.recovery(), &LibraryRecoveryModel::libraryRecoveryIssueChanged, this, &StatusBar::showError);
  showError();
}

void StatusBar::setNote(const document::Note& note) {
  const TextCounts counts = counter_.count(note.document);
  words_->setText(toolkit::countedNoun(counts.words, QStringLiteral("word")));
  characters_->setText(QStringLiteral("%1 characters").arg(counts.characters));
  // The time is cut to whole milliseconds, the unit QDateTime takes, and handed on as UTC.
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(note.updatedAt.time_since_epoch());
  date_->setText(platform::dateTimeText(QDateTime::fromMSecsSinceEpoch(milliseconds.count(), QTimeZone::utc())));
}

QString StatusBar::errorText() const { return errorBox_->isVisibleTo(this) ? error_->text() : QString(); }

void StatusBar::showError() {
  // A recovery issue only hides the error. The store's error is left alone, so it shows again when
  // the issue's end is signalled, if it is still set.
  const bool shows = !store_.recovery().libraryRecoveryIssue() && store_.lastError().has_value();
  errorBox_->setVisible(shows);
  // The optional is read only when shows is true, which guarantees that it holds a value.
  error_->setText(shows ? QString::fromStdString(*store_.lastError()) : QString());
}

}  // namespace pallimer

#include "moc_status_bar.cpp"
