// Loads or creates one profile's device identity on the Secret Service and prints its device ID:
// the other process of the two-process keychain test. Arguments: lock file, service, profile.
#include <cstdio>

#include "app/account_client/device_identity.h"
#include "platform/keychain/secret_service_keychain.h"

int main(int argc, char **argv) {
    if (argc != 4) return 2;
    try {
        platform::SecretServiceKeychain keychain("Pallimer test", QString::fromLocal8Bit(argv[1]));
        const pallimer::KeychainStore store(keychain, QString::fromLocal8Bit(argv[2]));
        const auto identity = pallimer::DeviceIdentity::loadOrCreate(QString::fromLocal8Bit(argv[3]), store);
        std::printf("%s\n", identity.deviceID().toLatin1().constData());
        return 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
