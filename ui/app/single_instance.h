// One running application per user. The first start listens on a local socket in the user's
// private runtime folder ($XDG_RUNTIME_DIR, else a private temporary folder, either one only this
// user can enter; the socket itself is this user's only); a later start hands its URL arguments
// over and exits. A message longer than the cap, garbled, or not finished in time is dropped and
// the running application carries on.
#pragma once

#include <QLocalServer>
#include <QLocalSocket>
#include <QUrl>
#include <optional>

namespace pallimer {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  static constexpr int kConnectTimeoutMs = 1000;
  static constexpr int kMessageTimeoutMs = 5000;

  using QObject::QObject;

  // The socket path; none when there is no private folder for it.
  static std::optional<QString> socketPath();
  // Sends `urls` to the application listening at path; true when one took the message.
  static bool handOver(const QString& path, const QList<QUrl>& urls);
  // Listens at path, replacing a socket file that nobody listens on; false when it cannot.
  bool listen(const QString& path);
  bool isListening() const { return server_.isListening(); }

 signals:
  void urlsReceived(const QList<QUrl>& urls);

 private:
  class Connection;

  void accept();

  QLocalServer server_;
};

}  // namespace pallimer
