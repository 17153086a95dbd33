// The signed-in account's MCP access tokens as state: the token list, the receipt of a token just
// created, a notice, whether a token operation runs, whether the feature may be offered, and the
// fields of the next token. It issues no request; the account settings model keeps it on the
// signed-in account through update(). Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>
#include <QUrl>

#include "app/account_client/mcp_token.h"
#include "app/account_settings/account_settings_session_api.h"
#include "app/library_backup/account_key.h"

namespace pallimer {

class MCPSettingsModel final : public QObject {
  Q_OBJECT
 public:
  static constexpr int kDefaultExpiresInDays = 30;

  explicit MCPSettingsModel(std::shared_ptr<MCPSettingsSessionAPI> session = {}, std::optional<QUrl> endpoint = {},
                            QObject* parent = nullptr);

  const std::vector<MCPTokenMetadata>& tokens() const { return tokens_; }
  const std::optional<MCPTokenReceipt>& receipt() const { return receipt_; }
  const std::optional<QString>& notice() const { return notice_; }
  bool isWorking() const { return isWorking_; }
  bool isAvailable() const { return isAvailable_; }
  const QString& clientName() const { return clientName_; }
  int expiresInDays() const { return expiresInDays_; }
  // The sync origin with one path component "mcp" appended.
  const std::optional<QUrl>& endpoint() const { return endpoint_; }
  // Incremented at every reset of the token state.
  std::uint64_t generation() const { return generation_; }

  // Takes the session and the endpoint under syncOrigin; publishes nothing, the next update()
  // takes them into account.
  void connectSession(std::shared_ptr<MCPSettingsSessionAPI> session, const QUrl& syncOrigin);
  // Resets the token state when the account changed or the feature is not available, then
  // offers the feature only with an account, a session and an endpoint.
  void update(std::optional<AccountKey> account, bool available);

  // syncOrigin with the single path component "mcp" appended, with or without a trailing slash.
  static QUrl endpointFor(const QUrl& syncOrigin);

 signals:
  void changed();

 private:
  std::vector<MCPTokenMetadata> tokens_;
  std::optional<MCPTokenReceipt> receipt_;
  std::optional<QString> notice_;
  bool isWorking_ = false;
  bool isAvailable_ = false;
  QString clientName_;
  int expiresInDays_ = kDefaultExpiresInDays;
  std::optional<QUrl> endpoint_;
  std::shared_ptr<MCPSettingsSessionAPI> session_;
  std::optional<AccountKey> account_;
  std::uint64_t generation_ = 0;
};

}  // namespace pallimer
