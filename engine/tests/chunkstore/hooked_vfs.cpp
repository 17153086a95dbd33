/*
 * Runs the test's hook ahead of each intercepted file call; get() and setHooks() work on one
 * static VFS object, so the hooks apply to every store opened on it.
 */
#include "hooked_vfs.h"

#include <utility>

#include "support/wrapping_vfs.h"

namespace hooked_vfs {
namespace {

class HookedVfs final : public wrapping_vfs::WrappingVfs {
 public:
  HookedVfs() : WrappingVfs("vaskmere-hooked") {}

  Hooks hooks;

 private:
  int before(wrapping_vfs::Call call) override {
    const std::function<void()>& hook = call == wrapping_vfs::Call::kRead ? hooks.beforeRead : hooks.beforeChange;
    // Calling an empty std::function would throw, so an unset hook is skipped.
    if (hook) hook();
    return SQLITE_OK;
  }
};

HookedVfs& state() {
  static HookedVfs vfs;
  return vfs;
}

}  // namespace

sqlite3_vfs* get() { return state().vfs(); }

void setHooks(Hooks hooks) { state().hooks = std::move(hooks); }

}  // namespace hooked_vfs
