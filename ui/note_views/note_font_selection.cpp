/*
 * Keeps the note font style in the user defaults and holds no copy: style() reads the store on
 * each call. select() writes the store and records the event, while styleChanged is emitted from
 * the store's own change signal, so a change to the key from elsewhere is announced too.
 */
#include "ui/note_views/note_font_selection.h"

namespace pallimer {
namespace {

const QString kDefaultsKey = QString::fromLatin1(document::kNoteFontStyleDefaultsKey.data(), document::kNoteFontStyleDefaultsKey.size());

AnalyticsFont analyticsFont(document::NoteFontStyle style) {
  return style == document::NoteFontStyle::serif ? AnalyticsFont::serif : AnalyticsFont::sansSerif;
}

}  // namespace

NoteFontSelection::NoteFontSelection(platform::UserDefaults& defaults, Analytics& analytics, QObject* parent)
    : QObject(parent), defaults_(defaults), analytics_(analytics) {
  connect(&defaults_, &platform::UserDefaults::changed, this, [this](const QString& key) {
    if (key == kDefaultsKey) emit styleChanged(style());
  });
}

document::NoteFontStyle NoteFontSelection::style() const {
  const std::optional<QString> stored = defaults_.string(kDefaultsKey);
  if (!stored) return document::storedNoteFontStyle(std::nullopt);
  return document::storedNoteFontStyle(stored->toStdString());
}

void NoteFontSelection::select(document::NoteFontStyle style) {
  // Picking the current style again neither writes to the store nor records an event.
  if (style == this->style()) return;
  const std::string_view raw = rawValue(style);
  defaults_.setString(kDefaultsKey, QString::fromLatin1(raw.data(), raw.size()));
  analytics_.record(AnalyticsEvent::noteFontChanged(analyticsFont(style)));
}

}  // namespace pallimer

#include "moc_note_font_selection.cpp"
