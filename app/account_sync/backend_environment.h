// The service environment the sync services work against: its identifier (the configured
// environment identifier, the backendEnvironmentID of every account in it), the sync service's
// origin, and whether a plain-HTTP origin is accepted for an isolated development setup. Coded as
// {"allowsInsecureHTTPForIsolatedDev", "id", "syncOrigin"}; no record or message carries it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <QUrl>

#include "document/json_value.h"
#include "document/json_writer.h"

namespace pallimer {

struct BackendEnvironment {
  std::string id;
  QUrl syncOrigin;
  bool allowsInsecureHTTPForIsolatedDev = false;

  // The id compares under canonical equivalence, the origin as URLs.
  bool operator==(const BackendEnvironment& other) const;

  void writeJSON(document::JSONWriter& writer) const;
  // Nothing when a key is missing or null or a value has the wrong kind.
  static std::optional<BackendEnvironment> fromJSON(const document::JSONValue& value);
};

}  // namespace pallimer

template <>
struct std::hash<pallimer::BackendEnvironment> {
  std::size_t operator()(const pallimer::BackendEnvironment& environment) const noexcept;
};
