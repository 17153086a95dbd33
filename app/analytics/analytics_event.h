// The usage events the application records, with the names and parameters they are sent under.
// Every event also carries the account-state parameter, which the analytics client adds when it sends.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace pallimer {

// The note font styles as the analytics vocabulary names them.
enum class AnalyticsFont { sansSerif, serif };

class AnalyticsEvent {
 public:
  enum class Kind { noteLinkCopied, noteFontChanged };

  static AnalyticsEvent noteLinkCopied() { return AnalyticsEvent(Kind::noteLinkCopied, AnalyticsFont::sansSerif); }
  static AnalyticsEvent noteFontChanged(AnalyticsFont font) { return AnalyticsEvent(Kind::noteFontChanged, font); }

  Kind kind() const { return kind_; }
  // "Note.linkCopied", "Settings.noteFontChanged".
  std::string_view name() const;
  // The event's own parameters: none for a copied link, "font" for a font change.
  std::map<std::string, std::string> parameters() const;

  bool operator==(const AnalyticsEvent&) const = default;

 private:
  AnalyticsEvent(Kind kind, AnalyticsFont font) : kind_(kind), font_(font) {}

  Kind kind_;
  AnalyticsFont font_;  // meaningful for noteFontChanged only
};

}  // namespace pallimer
