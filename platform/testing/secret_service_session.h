#pragma once
// A private D-Bus session bus with GNOME Keyring on it, started once for the whole test program
// (libsecret binds to the first session bus it sees) and inherited by the processes it starts.
// Absent tools leave it unavailable, and tests that need it skip.
#include <string>

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace platform::testing {

class SecretServiceSession {
public:
    static SecretServiceSession &shared();

    bool available() const { return available_; }
    const std::string &whyUnavailable() const { return why_; }
    // The lock file that SecretServiceKeychain writers of this session share.
    QString lockFile() const { return folder_.filePath("keychain.lock"); }

    ~SecretServiceSession();

private:
    SecretServiceSession();
    bool waitUntilServing();

    QTemporaryDir folder_;
    QProcess bus_, keyring_;
    bool available_ = false;
    std::string why_;
};

} // namespace platform::testing
