/*
 * Owns the clock, the HTTP client and the keychain of the process, and puts them into an
 * AccountEnvironment together with the bundle values, the environment variables and a source of
 * the current date.
 */
#include <QFileInfo>

#include "app/account_settings/account_environment.h"
#include "platform/config/bundle_info.h"
#include "platform/files/file_error.h"
#include "platform/files/posix_files.h"
#include "platform/http/network_http_client.h"
#include "platform/keychain/secret_service_keychain.h"

namespace pallimer {

struct ProcessAccountEnvironment::Services {
  explicit Services(const QString& keychainLockPath) : keychain(QStringLiteral("Pallimer"), keychainLockPath) {}
  // Declared before the HTTP client, which is built from it: members are constructed in
  // declaration order and destroyed in reverse.
  platform::SteadyClock clock;
  platform::NetworkHttpClient http{clock};
  platform::SecretServiceKeychain keychain;
};

ProcessAccountEnvironment::ProcessAccountEnvironment(const QString& keychainLockPath)
    : services_(std::make_unique<Services>(keychainLockPath)) {
  try {
    // The preferences folder, shared with the user defaults: made when missing, not private.
    platform::createFolders(QFileInfo(keychainLockPath).absolutePath());
  } catch (const platform::FileError&) {
    // Keychain writes then fail, and the account session reports them where they happen.
  }
}

// Defined here because the unique_ptr needs the complete Services type to delete it.
ProcessAccountEnvironment::~ProcessAccountEnvironment() = default;

AccountEnvironment ProcessAccountEnvironment::environment() {
  QJsonObject values;
  // An unreadable bundle leaves the values empty instead of failing the call. They are loaded anew
  // at each call.
  try {
    values = platform::BundleInfo::load().values();
  } catch (const platform::BundleInfoError&) {
  }
  return AccountEnvironment{std::move(values), QProcessEnvironment::systemEnvironment(), services_->http,
                            services_->keychain, services_->clock,
                            [] { return LibraryDate(std::chrono::system_clock::now()); }};
}

}  // namespace pallimer
