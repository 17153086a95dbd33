#include "app/analytics/analytics_event.h"

namespace pallimer {

std::string_view AnalyticsEvent::name() const {
  switch (kind_) {
    case Kind::noteLinkCopied: return "Note.linkCopied";
    case Kind::noteFontChanged: return "Settings.noteFontChanged";
  }
  return {};
}

std::map<std::string, std::string> AnalyticsEvent::parameters() const {
  if (kind_ != Kind::noteFontChanged) return {};
  return {{"font", font_ == AnalyticsFont::serif ? "serif" : "sansSerif"}};
}

}  // namespace pallimer
