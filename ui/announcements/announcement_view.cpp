#include "ui/announcements/announcement_view.h"

#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/announcements/announcement_accessibility.h"
#include "ui/toolkit/colors.h"
#include "ui/toolkit/symbol_icon.h"
#include "ui/toolkit/text_styles.h"

namespace pallimer {
namespace {

constexpr int kContentPadding = 24;
constexpr int kContentSpacing = 20;
constexpr int kButtonPadding = 20;
constexpr int kButtonSpacing = 12;
constexpr int kSymbolSize = 26;
constexpr int kTitleSize = 22;
constexpr int kBodySize = 13;

QString text(const std::string& value) { return QString::fromStdString(value); }

// Feed text is shown as it is: never read as rich text, never a live link.
void setText(QLabel& label, const QString& value, const QFont& font) {
  label.setText(value);
  label.setTextFormat(Qt::PlainText);
  label.setWordWrap(true);
  label.setFont(font);
}

// The symbol, or none for a name that is not bundled.
DecorativeSymbol* symbolLabel(const std::string& name, const QColor& color, qreal devicePixelRatio) {
  QPixmap pixmap = toolkit::symbolPixmap(text(name), kSymbolSize, color, devicePixelRatio);
  if (pixmap.isNull()) return nullptr;
  auto* label = new DecorativeSymbol;
  label->setObjectName(QStringLiteral("announcement-symbol"));
  label->setPixmap(pixmap);
  return label;
}

QWidget* itemContent(const Announcement& item, const QColor& textColor, qreal devicePixelRatio) {
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(kContentPadding, kContentPadding, kContentPadding, kContentPadding);
  layout->setSpacing(kContentSpacing);
  // No alignment for the texts: an aligned item keeps its size hint, and a wrapping label's hint is
  // a narrow column. They take the whole width and wrap at it; the stretch keeps them at the top.
  if (item.symbol) {
    if (QLabel* symbol = symbolLabel(*item.symbol, textColor, devicePixelRatio)) {
      layout->addWidget(symbol, 0, Qt::AlignLeft);
    }
  }
  QFont titleFont = toolkit::systemFont(kTitleSize);
  titleFont.setBold(true);
  auto* title = new AnnouncementHeading;
  setText(*title, text(item.title), titleFont);
  title->setObjectName(QStringLiteral("announcement-title"));
  layout->addWidget(title);
  auto* body = new QLabel;
  setText(*body, text(item.body), toolkit::systemFont(kBodySize));
  body->setObjectName(QStringLiteral("announcement-body"));
  layout->addWidget(body);
  layout->addStretch(1);
  return content;
}

QScrollArea* scrollingContent(QWidget* content) {
  auto* area = new QScrollArea;
  area->setObjectName(QStringLiteral("announcement-scroll"));
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  area->setWidget(content);
  return area;
}

QFrame* divider() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

}  // namespace

AnnouncementView::AnnouncementView(const Announcement& item, std::function<void()> dismiss,
                                   std::function<void(const QUrl&)> activateCTA, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("announcement-content"));
  setFixedSize(kWidth, kHeight);
  QPalette page = palette();
  page.setColor(QPalette::Window, toolkit::notePage());
  page.setColor(QPalette::Base, toolkit::notePage());
  setPalette(page);
  setAutoFillBackground(true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(scrollingContent(itemContent(item, page.color(QPalette::WindowText), devicePixelRatioF())), 1);
  layout->addWidget(divider());

  auto* buttons = new QVBoxLayout;
  buttons->setContentsMargins(kButtonPadding, kButtonPadding, kButtonPadding, kButtonPadding);
  buttons->setSpacing(kButtonSpacing);
  buttons->setAlignment(Qt::AlignHCenter);
  // The link is checked once, and the checked link is the one opened.
  if (const std::optional<QUrl> url = item.cta ? Announcement::httpsURL(item.cta->url) : std::nullopt) {
    // Verbatim: an "&" in the label is shown, never made into a mnemonic shortcut.
    auto* cta = new QPushButton(text(item.cta->label).replace(QLatin1Char('&'), QStringLiteral("&&")));
    cta->setObjectName(QStringLiteral("announcement-cta"));
    cta->setDefault(true);
    connect(cta, &QPushButton::clicked, this, [activateCTA = std::move(activateCTA), url = *url] { activateCTA(url); });
    buttons->addWidget(cta, 0, Qt::AlignHCenter);
  }
  auto* done = new QPushButton(tr("Done"));
  done->setObjectName(QStringLiteral("announcement-done"));
  done->setShortcut(QKeySequence(Qt::Key_Escape));
  connect(done, &QPushButton::clicked, this, [dismiss = std::move(dismiss)] { dismiss(); });
  buttons->addWidget(done, 0, Qt::AlignHCenter);
  layout->addLayout(buttons);
}

}  // namespace pallimer

#include "moc_announcement_view.cpp"
