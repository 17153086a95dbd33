// The transport's rules for the sync origin and for the URLs it stores as the account remote.
#include <QString>

#include "app/account_client/enrollment_endpoint_policy.h"
#include "app/account_sync/account_sync_transport.h"

namespace pallimer {

bool AccountSyncTransport::isCanonicalURL(const QUrl& url) {
  if (!url.isValid()) return false;
  if (url.scheme() != "https" && url.scheme() != "http") return false;
  if (url.host().isEmpty()) return false;
  if (!url.userName().isEmpty() || !url.password().isEmpty() || url.hasQuery() || url.hasFragment()) return false;
  const QString text = url.toString(QUrl::FullyEncoded);
  if (text.contains('%')) return false;
  const QString path = url.path(QUrl::FullyEncoded);
  if (path.contains("//") || path.contains("/./") || path.contains("/../")) return false;
  // A host or path that needs encoding (a Unicode host, say) reads otherwise once encoded.
  return !url.isRelative() && text == url.toString();
}

bool AccountSyncTransport::isValidEnvironment(const BackendEnvironment& environment) {
  if (environment.id.empty()) return false;
  const QUrl& origin = environment.syncOrigin;
  if (!isCanonicalURL(origin)) return false;
  const QString path = origin.path(QUrl::FullyEncoded);
  if (!path.isEmpty() && path != "/") return false;
  if (origin.scheme() == "https") return true;
  const QString host = origin.host();
  const QString privateSuffix = QString::fromUtf8(EnrollmentEndpointPolicy::privateNetworkHostSuffix.data(),
                                                  qsizetype(EnrollmentEndpointPolicy::privateNetworkHostSuffix.size()));
  return environment.allowsInsecureHTTPForIsolatedDev && origin.scheme() == "http" &&
         (host == "localhost" || host == "127.0.0.1" || host.endsWith(privateSuffix));
}

}  // namespace pallimer
