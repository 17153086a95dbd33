#pragma once
// A listening TCP socket on 127.0.0.1 whose own thread hands each connection, one at a time, to
// the owner's handler until the owner stops it: the part that test servers speaking raw bytes share.
#include <atomic>
#include <functional>
#include <thread>

namespace platform::testing {

class LoopbackListener {
public:
    using Handler = std::function<void(int connection)>;

    // Listens on a free port and starts serving; std::runtime_error when it cannot listen.
    explicit LoopbackListener(Handler handler);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener &) = delete;
    LoopbackListener &operator=(const LoopbackListener &) = delete;

    int port() const { return port_; }
    int connections() const { return connections_.load(); }
    // Stops accepting, ends a handler's waitReadable and waits for the thread. Once is enough.
    void stop();
    // For handlers: waits until fd is readable; false once the listener is stopping.
    bool waitReadable(int fd) const;

private:
    void serve();

    Handler handler_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};  // written to on stop, to end every wait
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

} // namespace platform::testing
