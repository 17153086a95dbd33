/*
 * Keeps the token state of one account and drops it when the account changes or the feature
 * becomes unavailable. connectSession() only stores its inputs; a later update() decides from them
 * whether the feature is offered.
 */
#include "app/account_settings/mcp_settings_model.h"

namespace pallimer {

MCPSettingsModel::MCPSettingsModel(std::shared_ptr<MCPSettingsSessionAPI> session, std::optional<QUrl> endpoint,
                                   QObject* parent)
    : QObject(parent), endpoint_(std::move(endpoint)), session_(std::move(session)) {}

QUrl MCPSettingsModel::endpointFor(const QUrl& syncOrigin) {
  QUrl endpoint = syncOrigin;
  QString path = endpoint.path();
  // Both "/sync" and "/sync/" become "/sync/mcp", and an empty path becomes "/mcp".
  if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  endpoint.setPath(path + QStringLiteral("mcp"));
  return endpoint;
}

void MCPSettingsModel::connectSession(std::shared_ptr<MCPSettingsSessionAPI> session, const QUrl& syncOrigin) {
  session_ = std::move(session);
  endpoint_ = endpointFor(syncOrigin);
}

void MCPSettingsModel::update(std::optional<AccountKey> account, bool available) {
  // Compared before account_ is overwritten below. While unavailable, every call resets and raises
  // the generation, even for the same account.
  if (account != account_ || !available) {
    ++generation_;
    receipt_.reset();
    tokens_.clear();
    notice_.reset();
    isWorking_ = false;
    clientName_.clear();
    expiresInDays_ = kDefaultExpiresInDays;
    // Listeners called here still see the old isAvailable(); if that changes too, a second signal
    // follows.
    emit changed();
  }
  account_ = std::move(account);
  const bool offered = available && account_ && session_ && endpoint_;
  if (offered != isAvailable_) {
    isAvailable_ = offered;
    emit changed();
  }
}

}  // namespace pallimer

#include "moc_mcp_settings_model.cpp"
