// One running application per user. The first start listens on a local socket in the user's
// private runtime folder ($XDG_RUNTIME_DIR, else a private temporary folder, either one only this
// user can enter; the socket itself is this user's only); a later start hands its URL arguments
// over and exits. A process that opens another library while the application's socket is taken
// listens on a socket of that library's own beside it. A message longer than the cap, garbled, or
// not finished in time is dropped and the running application carries on.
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

  // The application's socket path; none when there is no private folder for it.
  static std::optional<QString> socketPath();
  // The socket path of the library whose instance lock is at lockPath (its name carries a digest
  // of that path); none when there is no private folder for it.
  static std::optional<QString> librarySocketPath(const QString& lockPath);
  // Sends `urls` to the application listening at path; true when one took the message.
  static bool handOver(const QString& path, const QList<QUrl>& urls);
  // Listens at path, replacing a socket file that nobody listens on; false when another process
  // listens there or it cannot.
  bool listen(const QString& path);
  bool isListening() const { return server_.isListening(); }

 signals:
  void urlsReceived(const QList<QUrl>& urls);

 private:
  class Connection;

  static std::optional<QString> socketNamed(const QString& name);
  static bool answers(const QString& path);
  void accept();

  QLocalServer server_;
};

}  // namespace pallimer
