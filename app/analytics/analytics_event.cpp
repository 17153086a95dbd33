#include "app/analytics/analytics_event.h"

namespace pallimer {
namespace {

std::string_view blockKindName(AnalyticsBlockKind kind) {
  switch (kind) {
    case AnalyticsBlockKind::text: return "text";
    case AnalyticsBlockKind::heading: return "heading";
    case AnalyticsBlockKind::bullet: return "bullet";
    case AnalyticsBlockKind::checkbox: return "checkbox";
  }
  return {};
}

std::string_view blockSourceName(AnalyticsBlockSource source) {
  switch (source) {
    case AnalyticsBlockSource::formatMenu: return "formatMenu";
    case AnalyticsBlockSource::slashMenu: return "slashMenu";
    case AnalyticsBlockSource::formatBar: return "formatBar";
  }
  return {};
}

}  // namespace

std::string_view AnalyticsEvent::name() const {
  switch (kind_) {
    case Kind::noteLinkCopied: return "Note.linkCopied";
    case Kind::noteFontChanged: return "Settings.noteFontChanged";
    case Kind::blockTypeChanged: return "Editor.blockTypeChanged";
    case Kind::checkboxToggled: return "Editor.checkboxToggled";
  }
  return {};
}

std::map<std::string, std::string> AnalyticsEvent::parameters() const {
  switch (kind_) {
    case Kind::noteLinkCopied: return {};
    case Kind::noteFontChanged: return {{"font", font_ == AnalyticsFont::serif ? "serif" : "sansSerif"}};
    case Kind::blockTypeChanged:
      return {{"kind", std::string(blockKindName(blockKind_))}, {"source", std::string(blockSourceName(blockSource_))}};
    case Kind::checkboxToggled: return {{"checked", checked_ ? "true" : "false"}};
  }
  return {};
}

}  // namespace pallimer
