// A route's operation slot taken from RouteCredentials, given back when the guard goes out of
// scope: after the operation's engine work and after its error, if any, was formed.
#pragma once

#include <string>

#include "app/account_sync/route_credentials.h"

namespace pallimer {

class OperationSlot {
 public:
  OperationSlot(RouteCredentials& credentials, std::string key) : credentials_(credentials), key_(std::move(key)) {}
  ~OperationSlot() { credentials_.release(key_); }
  OperationSlot(const OperationSlot&) = delete;
  OperationSlot& operator=(const OperationSlot&) = delete;

 private:
  RouteCredentials& credentials_;
  std::string key_;
};

}  // namespace pallimer
