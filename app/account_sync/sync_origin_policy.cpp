/*
 * Judges an environment's sync origin by its fully encoded text, ruling out one URL part after
 * another. The scheme is decided last, so the insecure-development setting relaxes the HTTPS rule
 * and none of the others.
 */
#include "app/account_sync/sync_origin_policy.h"

#include "app/account_client/enrollment_endpoint_policy.h"
#include "app/account_client/url_parts.h"

namespace pallimer {

bool isAcceptableSyncOrigin(const BackendEnvironment& environment) {
  if (environment.id.empty()) return false;
  const std::string text = environment.syncOrigin.toString(QUrl::FullyEncoded).toStdString();
  const std::optional<UrlParts> parts = UrlParts::parse(text);
  if (!parts || !parts->host || parts->host->empty()) return false;
  if (parts->user || parts->password || parts->query || parts->fragment) return false;
  // Because the text is fully encoded, a character that QUrl had to escape shows up as "%" too and
  // is refused here.
  if (text.find('%') != std::string::npos) return false;
  if (!parts->path.empty() && parts->path != "/") return false;
  const QString scheme = QString::fromStdString(parts->scheme).toLower();
  if (scheme == "https") return true;
  if (!environment.allowsInsecureHTTPForIsolatedDev || scheme != "http") return false;
  const QString host = QString::fromStdString(*parts->host).toLower();
  return host == "127.0.0.1" || host == "localhost" ||
         host.endsWith(QLatin1StringView(EnrollmentEndpointPolicy::privateNetworkHostSuffix));
}

}  // namespace pallimer
