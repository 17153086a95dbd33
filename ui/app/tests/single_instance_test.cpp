// Listening for later starts: a socket that a running process listens on stays its own, and a socket
// file that a process which ended left behind is taken over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <QTemporaryDir>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/testing/core_application.h"
#include "platform/testing/run_until.h"
#include "ui/app/single_instance.h"

namespace pallimer {
namespace {

using platform::testing::runUntil;

const QList<QUrl> kLink{QUrl("pallimer://note/abc")};

// What reached the instance from later starts.
struct Received {
  explicit Received(SingleInstance& instance) {
    QObject::connect(&instance, &SingleInstance::urlsReceived, [this](const QList<QUrl>& urls) { messages << urls; });
  }
  QList<QList<QUrl>> messages;
};

// A socket file as a process that ended without removing it leaves it: bound, never listened on.
bool leaveSocketFile(const QString& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray name = path.toLocal8Bit();
  std::memcpy(address.sun_path, name.constData(), std::min<std::size_t>(name.size(), sizeof address.sun_path - 1));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return bound;
}

TEST(SingleInstance, ASecondListenerLeavesTheRunningOnesSocketAlone) {
  platform::testing::coreApplication();
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("pallimer-instance"));
  SingleInstance running;
  ASSERT_TRUE(running.listen(path));
  const Received received(running);

  SingleInstance second;
  EXPECT_FALSE(second.listen(path));
  EXPECT_FALSE(second.isListening());
  ASSERT_TRUE(SingleInstance::handOver(path, kLink));
  ASSERT_TRUE(runUntil([&] { return !received.messages.isEmpty(); }));
  // The second one's look at the socket reached the running one as nothing.
  EXPECT_EQ(received.messages, QList<QList<QUrl>>{kLink});
}

TEST(SingleInstance, ASocketFileThatNobodyListensOnIsTakenOver) {
  platform::testing::coreApplication();
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("pallimer-instance"));
  ASSERT_TRUE(leaveSocketFile(path));
  EXPECT_FALSE(SingleInstance::handOver(path, kLink));

  SingleInstance instance;
  ASSERT_TRUE(instance.listen(path));
  const Received received(instance);
  ASSERT_TRUE(SingleInstance::handOver(path, kLink));
  EXPECT_TRUE(runUntil([&] { return received.messages == QList<QList<QUrl>>{kLink}; }));
}

}  // namespace
}  // namespace pallimer
