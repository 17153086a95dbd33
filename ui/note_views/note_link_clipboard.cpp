#include "ui/note_views/note_link_clipboard.h"

#include <QMimeData>
#include <QUrl>

namespace pallimer {

void copyNoteLink(const document::NoteLink& link, QClipboard& clipboard, Analytics* analytics) {
  const QString url = QString::fromStdString(link.url());
  auto* item = new QMimeData;
  item->setUrls({QUrl(url)});
  item->setText(url);
  clipboard.setMimeData(item);  // takes the item
  // The clipboard reports no failure of its own; it failed when it does not hold the link now.
  const QMimeData* held = clipboard.mimeData();
  if (!held || held->text() != url) return;
  (analytics ? *analytics : Analytics::shared()).record(AnalyticsEvent::noteLinkCopied());
}

}  // namespace pallimer
