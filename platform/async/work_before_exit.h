#pragma once
// Work the process must see end before it exits. A coroutine that waits on another thread's file
// work (a library backup reading its registry or its copies) resumes only through the event loop;
// should the process end first, its frame and what it holds are left behind, and whatever it was
// writing is cut off. Such a coroutine keeps a hold for as long as it runs; the process's last step
// runs the event loop, for a bounded time, until no hold is left.
#include <memory>

namespace platform {

class WorkBeforeExit {
public:
    using Hold = std::shared_ptr<const void>;

    // Counts the caller's work until the returned hold and its copies are gone. Any thread.
    static Hold hold();
    // Expires once no hold is left.
    static std::weak_ptr<const void> pending();
};

} // namespace platform
