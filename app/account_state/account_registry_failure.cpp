/*
 * Composes the whole log text once, in the constructor, so that what() only hands out a stored
 * string. The public constructor and io() both end in the private constructor, which joins the
 * case name, the file and, for an io failure, the errno.
 */
#include "app/account_state/account_registry_failure.h"

#include <cstring>

namespace pallimer {
namespace {

const char* caseName(AccountRegistryFailure::Kind kind) {
  using Kind = AccountRegistryFailure::Kind;
  switch (kind) {
    case Kind::io: return "io";
    case Kind::invalidRegistry: return "invalidRegistry";
    case Kind::unsupportedVersion: return "unsupportedVersion";
    case Kind::unsafePath: return "unsafePath";
    case Kind::unknownAccount: return "unknownAccount";
    case Kind::switchInProgress: return "switchInProgress";
    case Kind::staleSwitch: return "staleSwitch";
    case Kind::missingCandidate: return "missingCandidate";
    case Kind::accountMismatch: return "accountMismatch";
  }
  // Reached only by a value outside the enumeration. With no default label, a compiler can warn
  // when a new case lacks a name.
  return "unknown";
}

}  // namespace

AccountRegistryFailure AccountRegistryFailure::io(int errnoValue, const QString& file) {
  return AccountRegistryFailure(Kind::io, errnoValue, file);
}

AccountRegistryFailure::AccountRegistryFailure(Kind kind, const QString& file) : AccountRegistryFailure(kind, 0, file) {}

AccountRegistryFailure::AccountRegistryFailure(Kind kind, int errnoValue, const QString& file)
    : kind_(kind), errno_(errnoValue), description_(std::string("account registry: ") + caseName(kind)) {
  if (!file.isEmpty()) description_ += " (" + file.toStdString() + ")";
  // On Linux, io(2, "/a") reads "account registry: io (/a): errno 2 No such file or directory".
  if (kind == Kind::io) description_ += ": errno " + std::to_string(errnoValue) + " " + std::strerror(errnoValue);
}

}  // namespace pallimer
