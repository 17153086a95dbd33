#pragma once
// Waiting, at quit, for work still under way to let go of an object that something owned by the
// application uses.
#include <chrono>
#include <memory>

namespace pallimer {

// Runs the calling thread's event loop until `user` is gone or `limit` has passed; answers whether
// it is gone.
bool awaitRelease(const std::weak_ptr<const void>& user, std::chrono::milliseconds limit);

}  // namespace pallimer
