// What the "Format" menu needs of one note editor: whether formatting is possible now, the editor's
// text view (whose coordinator applies a format), and where its usage events go. One per note editor;
// only the editor's coordinator writes the text view and `canFormat`.
#pragma once

#include <QObject>
#include <QPointer>

#include "app/analytics/analytics.h"
#include "ui/block_editor/block_text_view.h"

namespace pallimer {

class BlockEditorSession : public QObject {
  Q_OBJECT
 public:
  explicit BlockEditorSession(Analytics& analytics, QObject* parent = nullptr)
      : QObject(parent), analytics_(analytics) {}

  Analytics& analytics() const { return analytics_; }

  bool canFormat() const { return canFormat_; }
  // Signals only a real change.
  void setCanFormat(bool value) {
    if (value == canFormat_) return;
    canFormat_ = value;
    emit canFormatChanged(value);
  }

  BlockTextView* textView() const { return textView_; }
  void setTextView(BlockTextView* view) { textView_ = view; }

 signals:
  void canFormatChanged(bool canFormat);

 private:
  Analytics& analytics_;
  bool canFormat_ = false;
  QPointer<BlockTextView> textView_;
};

}  // namespace pallimer
