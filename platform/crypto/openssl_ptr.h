#pragma once

#include <memory>

namespace platform {

// An owning pointer to an OpenSSL object, released by that object's own free function.
template <typename T, void (*Free)(T *)>
struct OpenSslFree {
    void operator()(T *p) const { Free(p); }
};

template <typename T, void (*Free)(T *)>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree<T, Free>>;

}  // namespace platform
