#pragma once
// A token-bearing value (bearer token, session secret, reservation key). It prints as
// "(redacted)" everywhere, in logs, debug output and test failures; only reveal() gives the bytes.
#include <ostream>

#include <QByteArray>
#include <QDebug>

namespace platform {

class SecretText {
public:
    static constexpr const char *redacted = "(redacted)";

    SecretText() = default;
    explicit SecretText(QByteArray value) : value_(std::move(value)) {}

    const QByteArray &reveal() const { return value_; }
    bool isEmpty() const { return value_.isEmpty(); }
    friend bool operator==(const SecretText &, const SecretText &) = default;

private:
    QByteArray value_;
};

inline QDebug operator<<(QDebug debug, const SecretText &) { return debug.noquote() << SecretText::redacted; }
inline std::ostream &operator<<(std::ostream &out, const SecretText &) { return out << SecretText::redacted; }

} // namespace platform
