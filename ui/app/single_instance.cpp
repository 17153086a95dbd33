#include "ui/app/single_instance.h"

#include <QCryptographicHash>
#include <QTimer>
#include <cstdlib>
#include <filesystem>

#include "document/note_export/markdown_temporary_export.h"
#include "ui/app/instance_message.h"

namespace pallimer {
namespace {

constexpr auto kSocketName = "pallimer-instance";
// Hex digits of the lock path's digest in a library's socket name: short enough for any socket
// path the platform takes, long enough that two libraries never meet.
constexpr qsizetype kLibraryDigestDigits = 16;

}  // namespace

std::optional<QString> SingleInstance::socketNamed(const QString& name) {
  std::error_code error;
  const auto folder =
      document::privateTemporaryFolder(std::getenv("XDG_RUNTIME_DIR"), std::filesystem::temp_directory_path(error));
  if (!folder) return std::nullopt;
  return QString::fromStdString((*folder / name.toStdString()).string());
}

std::optional<QString> SingleInstance::socketPath() { return socketNamed(QString::fromLatin1(kSocketName)); }

std::optional<QString> SingleInstance::librarySocketPath(const QString& lockPath) {
  const QByteArray digest = QCryptographicHash::hash(lockPath.toUtf8(), QCryptographicHash::Sha256).toHex();
  return socketNamed(QString::fromLatin1(kSocketName) + u'-' + QString::fromLatin1(digest.left(kLibraryDigestDigits)));
}

bool SingleInstance::handOver(const QString& path, const QList<QUrl>& urls) {
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(kConnectTimeoutMs)) return false;
  socket.write(encodeInstanceMessage(urls));
  if (!socket.waitForBytesWritten(kConnectTimeoutMs)) return false;
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kConnectTimeoutMs);
  return true;
}

// The server puts a socket with access options in place by renaming it over the path, whoever
// listens there: a running application would lose its later starts without a word.
bool SingleInstance::listen(const QString& path) {
  if (answers(path)) return false;
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::accept, Qt::UniqueConnection);
  return server_.listen(path);
}

// A socket file left by a process that ended refuses connections; a running one takes them, and
// drops this empty one as garbled.
bool SingleInstance::answers(const QString& path) {
  QLocalSocket probe;
  probe.connectToServer(path);
  const bool connected = probe.waitForConnected(kConnectTimeoutMs);
  probe.abort();
  return connected;
}

// One message from one later start: read whole, then decoded once.
class SingleInstance::Connection : public QObject {
 public:
  Connection(QLocalSocket* socket, SingleInstance& owner) : QObject(&owner), socket_(socket), owner_(owner) {
    socket_->setParent(this);
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] { drop(); });
    deadline_.start(kMessageTimeoutMs);
    connect(socket_, &QLocalSocket::readyRead, this, &Connection::read);
    connect(socket_, &QLocalSocket::disconnected, this, &Connection::finish);
    // A start may have written and gone before its connection was taken.
    read();
    if (socket_->state() == QLocalSocket::UnconnectedState) finish();
  }

 private:
  void read() {
    if (finished_) return;
    buffer_ += socket_->readAll();
    if (buffer_.size() > kMaximumInstanceMessageBytes) drop();
  }
  void drop() {
    if (finished_) return;
    finished_ = true;
    socket_->abort();
    deleteLater();
  }
  void finish() {
    read();
    if (finished_) return;
    finished_ = true;
    deleteLater();
    if (auto urls = decodeInstanceMessage(buffer_)) emit owner_.urlsReceived(*urls);
  }

  QLocalSocket* socket_;
  SingleInstance& owner_;
  QTimer deadline_;
  QByteArray buffer_;
  bool finished_ = false;
};

void SingleInstance::accept() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) new Connection(socket, *this);
}

}  // namespace pallimer

#include "moc_single_instance.cpp"
