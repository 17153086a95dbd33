// What the engine's header provider is asked with: the remote URL as the transport gives it, "/"
// and the endpoint, the port only when it is not the scheme's default. Route credentials match
// on exactly that text. In a process of its own: the engine takes one provider per process, so a
// transport built after another provider finds its credentials unavailable.
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/account_sync/account_sync_transport.h"
#include "app/vaskmere/vaskmere_database.h"
#include "platform/testing/loopback_server.h"

namespace pallimer {
namespace {

std::mutex seenMutex;
std::vector<VaskmereHTTPHeaderRequest> seen;

TEST(EngineRequestURL, TheProviderSeesTheRemoteURLAndTheEndpoint) {
  Vaskmere::registerHTTPHeaderProvider([](const VaskmereHTTPHeaderRequest& request) {
    const std::lock_guard lock(seenMutex);
    seen.push_back(request);
    return std::vector<VaskmereHTTPHeader>{};
  });
  platform::testing::LoopbackServer server;
  const std::string withPort = server.url("/v1/account-sync/remotes/r1/notes");
  // Nothing listens on the default port here: the provider is asked before the connection opens.
  const std::string withoutPort = "https://127.0.0.1/v1/account-sync/remotes/r1/notes";
  for (const std::string& url : {withPort, withoutPort}) {
    try {
      Vaskmere::remoteHead(url, "main", 2000);
    } catch (const Vaskmere::Error&) {
    }
  }
  {
    const std::lock_guard lock(seenMutex);
    EXPECT_EQ(seen, (std::vector<VaskmereHTTPHeaderRequest>{{"GET", withPort + "/refs"}, {"GET", withoutPort + "/refs"}}));
  }
  // With another provider in place the route credentials cannot feed the engine: every transport
  // construction says so, and tries again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      AccountSyncTransport transport(BackendEnvironment{"env", QUrl("https://sync.example.com/"), false});
      ADD_FAILURE() << "constructed";
    } catch (const AccountSyncTransportFailure& failure) {
      EXPECT_EQ(failure.kind(), AccountSyncTransportFailure::Kind::providerUnavailable);
    }
  }
}

}  // namespace
}  // namespace pallimer
