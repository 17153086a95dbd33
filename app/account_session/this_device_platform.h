// The platform this device registers with the account service on every restore and profile
// refresh. The service knows only "mac" and "ios"; what a Linux desktop should register is an open
// product question, so the one place that answers it is this constant.
#pragma once

#include "app/account_client/account_profile.h"

namespace pallimer {

inline constexpr RegisteredDevicePlatform kThisDevicePlatform = RegisteredDevicePlatform::mac;

}  // namespace pallimer
