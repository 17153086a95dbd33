// What the account assembly takes from the process: the bundle's values, the environment variables
// (which release resolution ignores), the one HTTP client of the account clients, the keychain,
// and the monotonic and wall clocks of the sync controller. The application passes the process's
// own (ProcessAccountEnvironment); tests pass fakes. Everything referred to must outlive the model
// built from it.
#pragma once

#include <functional>
#include <memory>

#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>

#include "app/library_backup/library_date.h"
#include "platform/async/clock.h"
#include "platform/http/http_client.h"
#include "platform/keychain/keychain_backing.h"

namespace pallimer {

struct AccountEnvironment {
  QJsonObject bundleValues;
  QProcessEnvironment variables;
  platform::HttpClient& http;
  platform::KeychainBacking& keychain;
  platform::Clock& clock;
  std::function<LibraryDate()> now;
};

// The process's own: Info.json (none: no values), the system environment, a network client on
// the steady clock, the Secret Service keychain and the system clock.
class ProcessAccountEnvironment {
 public:
  // keychainLockPath serialises keychain writers across processes; its folder is created.
  explicit ProcessAccountEnvironment(const QString& keychainLockPath);
  ~ProcessAccountEnvironment();

  AccountEnvironment environment();

 private:
  struct Services;
  std::unique_ptr<Services> services_;
};

}  // namespace pallimer
