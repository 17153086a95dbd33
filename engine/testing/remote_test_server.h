// A remote server for the HTTP client's tests: the remote protocol's routes under one prefix on a
// loopback server (plain or TLS), backed by one library file kept open through a file remote.
// Uploaded chunks are checked against their hashes and held apart until a refs update installs
// them, so /has-chunks reports only what a complete, committed push left. The server owns its
// loopback server, which keeps connections alive for as many requests as a client sends, or mounts
// its routes on one that other fake services share (one origin, on that server's terms).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "platform/testing/loopback_server.h"

struct VaskmereRemote;

class RemoteTestServer {
 public:
  // Serves <prefix>/... from the file at `path` (created when missing); TLS with `identity` when given.
  RemoteTestServer(const std::string& path, const std::string& prefix,
                   const platform::testing::TlsIdentity* identity = nullptr);
  // Serves <prefix>/... on `shared`, which must outlive this server and carry no other route there.
  RemoteTestServer(const std::string& path, const std::string& prefix, platform::testing::LoopbackServer& shared,
                   bool tls);
  ~RemoteTestServer();
  RemoteTestServer(const RemoteTestServer&) = delete;
  RemoteTestServer& operator=(const RemoteTestServer&) = delete;

  platform::testing::LoopbackServer& loopback() { return *server_; }
  // Asked first for each routed request, outside the server's lock: an answer it gives is sent
  // instead of the route's (a service refusing a request, 401 or 403), and nothing is served.
  using Admission = std::function<std::optional<platform::testing::LoopbackResponse>(
      const platform::testing::RecordedRequest&)>;
  void admitWith(Admission admission);
  // Runs before each routed request is answered, outside the server's lock, so it may itself talk
  // to the server (another client's push between two requests of the first).
  void beforeEachRequest(std::function<void(const platform::testing::RecordedRequest&)> hook);
  // The next refs update is answered 500 and installs nothing; the chunks uploaded before it stay
  // staged, as a server keeping part of a failed push would hold them.
  void failNextRefsUpdate();
  // The next refs update is applied and committed, then the connection drops without an answer:
  // the client cannot tell whether its push landed.
  void dropAfterNextRefsUpdate();
  // "<scheme>://<host>:<port><prefix>".
  std::string url(const std::string& host) const;
  // Runs `look` while no request is being answered. A test that opens the server's file itself
  // (to read the remote's head) holds the file's lock for a moment; a request meeting it would fail.
  template <typename Look>
  auto whileIdle(Look look) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return look();
  }

 private:
  using Response = platform::testing::LoopbackResponse;
  using Request = platform::testing::RecordedRequest;
  void addRoutes();
  Response routed(const Request& request, Response (RemoteTestServer::*route)(const Request&));
  Response refs(const Request& request);
  Response chunk(const Request& request);
  Response hasChunks(const Request& request);
  Response getChunks(const Request& request);
  Response chunks(const Request& request);
  Response updateRefs(const Request& request);
  Response updateRefsIf(const Request& request);
  Response update(const Request& request, bool conditional);
  Response commit(const Request& request);
  void reopen();

  struct Liveness {
    explicit Liveness(RemoteTestServer* s) : server(s) {}
    std::shared_mutex mutex;
    RemoteTestServer* server;
  };

  std::shared_ptr<Liveness> live_ = std::make_shared<Liveness>(this);
  std::string path_;
  std::string prefix_;
  bool tls_;
  std::unique_ptr<platform::testing::LoopbackServer> owned_;
  platform::testing::LoopbackServer* server_ = nullptr;
  std::mutex hookMutex_;
  std::function<void(const Request&)> hook_;
  Admission admission_;
  std::mutex mutex_;
  VaskmereRemote* store_ = nullptr;
  std::map<std::string, std::string> staged_;  // hash bytes -> chunk bytes
  bool failNextUpdate_ = false;
  bool dropAfterNextUpdate_ = false;
};
