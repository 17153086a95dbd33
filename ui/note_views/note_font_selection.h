// The stored note font style as the settings control reads and writes it: the user default
// "noteFontStyle", read afresh each time, and written only when the choice really changes, each real
// change recorded as one "Settings.noteFontChanged" event.
#pragma once

#include <QObject>

#include "app/analytics/analytics.h"
#include "document/note_font_style/note_font_style.h"
#include "platform/settings/user_defaults.h"

namespace pallimer {

class NoteFontSelection : public QObject {
  Q_OBJECT
 public:
  NoteFontSelection(platform::UserDefaults& defaults, Analytics& analytics, QObject* parent = nullptr);

  document::NoteFontStyle style() const;
  // Stores and records only when `style` differs from the stored choice.
  void select(document::NoteFontStyle style);

 signals:
  // After the stored choice was written, by this selection or anywhere else.
  void styleChanged(document::NoteFontStyle style);

 private:
  platform::UserDefaults& defaults_;
  Analytics& analytics_;
};

}  // namespace pallimer
