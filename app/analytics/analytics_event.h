// The usage events the application records, with the names and parameters they are sent under.
// Every event also carries the account-state parameter, which the analytics client adds when it sends.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace pallimer {

// The note font styles as the analytics vocabulary names them.
enum class AnalyticsFont { sansSerif, serif };

// The block kinds as the vocabulary names them, in the order of the document's block kinds.
enum class AnalyticsBlockKind { text, heading, bullet, checkbox };

// Where a block kind was chosen.
enum class AnalyticsBlockSource { formatMenu, slashMenu, formatBar };

class AnalyticsEvent {
 public:
  enum class Kind { noteLinkCopied, noteFontChanged, blockTypeChanged, checkboxToggled };

  static AnalyticsEvent noteLinkCopied() { return AnalyticsEvent(Kind::noteLinkCopied); }
  static AnalyticsEvent noteFontChanged(AnalyticsFont font) {
    AnalyticsEvent event(Kind::noteFontChanged);
    event.font_ = font;
    return event;
  }
  static AnalyticsEvent blockTypeChanged(AnalyticsBlockKind kind, AnalyticsBlockSource source) {
    AnalyticsEvent event(Kind::blockTypeChanged);
    event.blockKind_ = kind;
    event.blockSource_ = source;
    return event;
  }
  static AnalyticsEvent checkboxToggled(bool checked) {
    AnalyticsEvent event(Kind::checkboxToggled);
    event.checked_ = checked;
    return event;
  }

  Kind kind() const { return kind_; }
  // "Note.linkCopied", "Settings.noteFontChanged", "Editor.blockTypeChanged", "Editor.checkboxToggled".
  std::string_view name() const;
  // The event's own parameters: none for a copied link, "font" for a font change, "kind" and
  // "source" for a block kind change, "checked" for a checkbox toggle.
  std::map<std::string, std::string> parameters() const;

  bool operator==(const AnalyticsEvent&) const = default;

 private:
  explicit AnalyticsEvent(Kind kind) : kind_(kind) {}

  Kind kind_;
  // Each meaningful only for the kinds that carry it; the others keep their defaults.
  AnalyticsFont font_ = AnalyticsFont::sansSerif;
  AnalyticsBlockKind blockKind_ = AnalyticsBlockKind::text;
  AnalyticsBlockSource blockSource_ = AnalyticsBlockSource::formatMenu;
  bool checked_ = false;
};

}  // namespace pallimer
