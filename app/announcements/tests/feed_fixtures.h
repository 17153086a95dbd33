// Feed documents for the announcement tests, written as JSON text so that every case shows the
// bytes a host would serve.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace pallimer::testing {

// A JSON text literal (the texts used here need no escapes).
inline std::string jsonText(const std::string& text) { return "\"" + text + "\""; }

// One record's members as raw JSON values, in order; starts as a valid announcement for mac.
class RecordJSON {
 public:
  explicit RecordJSON(std::string id = "news") {
    members_.emplace_back("id", jsonText(id));
    members_.emplace_back("kind", jsonText("announcement"));
    members_.emplace_back("platforms", R"(["mac"])");
    members_.emplace_back("audience", R"({"kind":"all"})");
    members_.emplace_back("title", jsonText("Title"));
    members_.emplace_back("body", jsonText("Body"));
  }
  static RecordJSON releaseNotes(std::string id, const std::string& version) {
    return RecordJSON(std::move(id)).with("kind", jsonText("release_notes")).with("release_version", jsonText(version));
  }

  // Replaces the member, or adds it at the end.
  RecordJSON with(const std::string& key, std::string rawValue) const {
    RecordJSON copy = *this;
    for (auto& [name, value] : copy.members_) {
      if (name == key) {
        value = std::move(rawValue);
        return copy;
      }
    }
    copy.members_.emplace_back(key, std::move(rawValue));
    return copy;
  }
  RecordJSON withText(const std::string& key, const std::string& text) const { return with(key, jsonText(text)); }
  RecordJSON without(const std::string& key) const {
    RecordJSON copy = *this;
    std::erase_if(copy.members_, [&](const auto& member) { return member.first == key; });
    return copy;
  }

  std::string text() const {
    std::string out = "{";
    for (const auto& [name, value] : members_) out += (out.size() > 1 ? "," : "") + jsonText(name) + ":" + value;
    return out + "}";
  }

 private:
  std::vector<std::pair<std::string, std::string>> members_;
};

inline std::string feedJSON(const std::vector<RecordJSON>& records, const std::string& schema = "1") {
  std::string out = R"({"schema":)" + schema + R"(,"records":[)";
  for (std::size_t i = 0; i < records.size(); ++i) out += (i ? "," : "") + records[i].text();
  return out + "]}";
}

}  // namespace pallimer::testing
