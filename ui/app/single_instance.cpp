#include "ui/app/single_instance.h"

#include <QTimer>
#include <cstdlib>
#include <filesystem>

#include "document/note_export/markdown_temporary_export.h"
#include "ui/app/instance_message.h"

namespace pallimer {
namespace {

constexpr auto kSocketName = "pallimer-instance";

}  // namespace

std::optional<QString> SingleInstance::socketPath() {
  std::error_code error;
  const auto folder =
      document::privateTemporaryFolder(std::getenv("XDG_RUNTIME_DIR"), std::filesystem::temp_directory_path(error));
  if (!folder) return std::nullopt;
  return QString::fromStdString((*folder / kSocketName).string());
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

bool SingleInstance::listen(const QString& path) {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::accept, Qt::UniqueConnection);
  if (server_.listen(path)) return true;
  if (server_.serverError() != QAbstractSocket::AddressInUseError) return false;
  QLocalServer::removeServer(path);
  return server_.listen(path);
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
