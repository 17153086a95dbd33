#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include "app/account_client/device_identity.h"
#include "app/account_client/enrollment_error.h"
#include "app/account_client/testing/device_proof_verifier.h"
#include "platform/crypto/crypto_error.h"
#include "platform/keychain/memory_keychain.h"
#include "platform/keychain/secret_service_keychain.h"
#include "platform/testing/secret_service_session.h"

namespace pallimer {
namespace {

// The P-256 key of RFC 6979, A.2.5. The expected texts below were computed once with python3's
// hashlib and base64 from the RFC's public coordinates.
const QByteArray kRFCScalar =
    QByteArray::fromHex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
constexpr const char *kRFCX = "YP7UuiVanTHJYet0xjVtaMBJuJI7Yfps5mliLmDyn7Y";
constexpr const char *kRFCY = "eQP-EAi4vJmkGunpVii8ZPLxsgwtfp9Rd6PClNRGIpk";
constexpr const char *kRFCDeviceID = "DOvxvJiAdIqVWIkFt5hDtCunXLF0BV4-JGv4f-ALSm0";

const EnrollmentChallenge kChallenge{"n-0S6_WzA2Mj", "https://api.example.com/enroll", 1700000000, 1700000300};

DeviceIdentity rfcIdentity() { return DeviceIdentity(platform::P256SigningKey::fromRawScalar(kRFCScalar)); }

struct ProofParts {
    std::string header, claims, signature;
    std::string encodedHeader, encodedClaims;
};

ProofParts split(const platform::SecretText &proof) {
    const QList<QByteArray> parts = proof.reveal().split('.');
    EXPECT_EQ(parts.size(), 3);
    if (parts.size() != 3) return {};
    const auto decode = [](const QByteArray &part) {
        return testing::decodeBase64Url(part.toStdString()).value_or("(not base64url)");
    };
    return {decode(parts[0]), decode(parts[1]), decode(parts[2]), parts[0].toStdString(), parts[1].toStdString()};
}

TEST(DeviceIdentityTest, KnownKeyPublishesItsJWKAndThumbprint) {
    const DeviceIdentity identity = rfcIdentity();
    EXPECT_EQ(identity.publicJWK(), (PublicJWK{"EC", "P-256", kRFCX, kRFCY}));
    EXPECT_EQ(identity.deviceID(), kRFCDeviceID);
}

TEST(DeviceIdentityTest, ReuseProofOfKnownKeyHasExactBytesAndAValidSignature) {
    const platform::SecretText proof = rfcIdentity().enrollmentProof(
        platform::SecretText("idp.token.value"), kChallenge, EnrollmentReuseIntent{"user-42"});
    const ProofParts parts = split(proof);
    EXPECT_EQ(parts.header,
              R"({"alg":"ES256","jwk":{"crv":"P-256","kty":"EC","x":"YP7UuiVanTHJYet0xjVtaMBJuJI7Yfps5mliLmDyn7Y",)"
              R"("y":"eQP-EAi4vJmkGunpVii8ZPLxsgwtfp9Rd6PClNRGIpk"},"typ":"device-enrollment-reuse+jwt"})");
    EXPECT_EQ(parts.encodedHeader,
              "eyJhbGciOiJFUzI1NiIsImp3ayI6eyJjcnYiOiJQLTI1NiIsImt0eSI6IkVDIiwieCI6IllQN1V1aVZhblRISllldDB4alZ0YU1CSnVKSTdZZnBzNW1saUxtRHluN1kiLCJ5IjoiZVFQLUVBaTR2Sm1rR3VucFZpaThaUEx4c2d3dGZwOVJkNlBDbE5SR0lwayJ9LCJ0eXAiOiJkZXZpY2UtZW5yb2xsbWVudC1yZXVzZStqd3QifQ");
    EXPECT_EQ(parts.claims,
              R"({"aud":"https:\/\/api.example.com\/enroll","exp":1700000300,"iat":1700000000,)"
              R"("idp_token":"idp.token.value","nonce":"n-0S6_WzA2Mj",)"
              R"("reuse":{"expected_user_id":"user-42","require_existing_binding":true}})");
    EXPECT_EQ(parts.encodedClaims,
              "eyJhdWQiOiJodHRwczpcL1wvYXBpLmV4YW1wbGUuY29tXC9lbnJvbGwiLCJleHAiOjE3MDAwMDAzMDAsImlhdCI6MTcwMDAwMDAwMCwiaWRwX3Rva2VuIjoiaWRwLnRva2VuLnZhbHVlIiwibm9uY2UiOiJuLTBTNl9XekEyTWoiLCJyZXVzZSI6eyJleHBlY3RlZF91c2VyX2lkIjoidXNlci00MiIsInJlcXVpcmVfZXhpc3RpbmdfYmluZGluZyI6dHJ1ZX19");
    EXPECT_EQ(parts.signature.size(), 64u);

    const auto verified = testing::verifyDeviceProof(proof.reveal().toStdString());
    ASSERT_TRUE(verified) << "OpenSSL refuses the signature";
    EXPECT_EQ(verified->deviceID, kRFCDeviceID);
    EXPECT_EQ(verified->type, "device-enrollment-reuse+jwt");
}

TEST(DeviceIdentityTest, EnrollmentAndRenewalProofsCarryTheChallengeClaimsOnly) {
    const DeviceIdentity identity = rfcIdentity();
    const ProofParts enrollment = split(identity.enrollmentProof(platform::SecretText("t/k"), kChallenge, std::nullopt));
    EXPECT_EQ(enrollment.claims,
              R"({"aud":"https:\/\/api.example.com\/enroll","exp":1700000300,"iat":1700000000,)"
              R"("idp_token":"t\/k","nonce":"n-0S6_WzA2Mj"})");
    EXPECT_NE(enrollment.header.find(R"("typ":"device-enrollment+jwt")"), std::string::npos);

    const EnrollmentChallenge session{"r-nonce", "https://api.example.com/session/renew", 1700000000, 1700000120};
    const platform::SecretText renewal = identity.renewalProof(session);
    const ProofParts parts = split(renewal);
    EXPECT_EQ(parts.claims,
              R"({"aud":"https:\/\/api.example.com\/session\/renew","exp":1700000120,"iat":1700000000,"nonce":"r-nonce"})");
    EXPECT_EQ(parts.encodedClaims,
              "eyJhdWQiOiJodHRwczpcL1wvYXBpLmV4YW1wbGUuY29tXC9zZXNzaW9uXC9yZW5ldyIsImV4cCI6MTcwMDAwMDEyMCwiaWF0IjoxNzAwMDAwMDAwLCJub25jZSI6InItbm9uY2UifQ");
    const auto verified = testing::verifyDeviceProof(renewal.reveal().toStdString());
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->type, "device-renewal+jwt");
}

TEST(DeviceIdentityTest, FreshKeysEncodeFullCoordinatesAndSignVerifiably) {
    for (int i = 0; i < 16; ++i) {
        const DeviceIdentity identity(platform::P256SigningKey::generate());
        const PublicJWK jwk = identity.publicJWK();
        EXPECT_EQ(jwk.x.size(), 43);
        EXPECT_EQ(jwk.y.size(), 43);
        EXPECT_EQ(identity.deviceID().size(), 43);
        const auto verified = testing::verifyDeviceProof(identity.renewalProof(kChallenge).reveal().toStdString());
        ASSERT_TRUE(verified);
        EXPECT_EQ(QString::fromStdString(verified->deviceID), identity.deviceID());
    }
}

// The fake service's verifier is what the end-to-end tests trust: it must refuse what is not a
// valid proof of the key in its header.
TEST(DeviceProofVerifierTest, RefusesAlteredProofs) {
    const std::string proof = rfcIdentity().renewalProof(kChallenge).reveal().toStdString();
    ASSERT_TRUE(testing::verifyDeviceProof(proof));
    const std::size_t firstDot = proof.find('.');
    const std::size_t secondDot = proof.find('.', firstDot + 1);
    const std::string header = proof.substr(0, firstDot);
    const std::string signature = proof.substr(secondDot + 1);
    const std::string otherClaims = testing::encodeBase64Url(R"({"aud":"x","exp":2,"iat":1,"nonce":"n"})");
    const std::string otherKeyProof =
        DeviceIdentity(platform::P256SigningKey::generate()).renewalProof(kChallenge).reveal().toStdString();
    std::string flipped = proof;
    flipped[secondDot + 5] = flipped[secondDot + 5] == 'A' ? 'B' : 'A';

    const struct {
        const char *name;
        std::string proof;
    } cases[] = {
        {"other claims", header + "." + otherClaims + "." + signature},
        {"a changed signature", flipped},
        {"another key's header", otherKeyProof.substr(0, otherKeyProof.find('.')) + proof.substr(firstDot)},
        {"a short signature", proof.substr(0, proof.size() - 2)},
        {"four parts", proof + ".e30"},
        {"two parts", proof.substr(0, secondDot)},
        {"padding", proof + "=="},
        {"a header that is no object",
         testing::encodeBase64Url("[]") + proof.substr(firstDot)},
    };
    for (const auto &c : cases) EXPECT_FALSE(testing::verifyDeviceProof(c.proof)) << c.name;
}

TEST(DeviceIdentityTest, ReuseUserIDsMustBeShortAndFreeOfControlAndFormatCharacters) {
    const struct {
        const char *name;
        QString userID;
        bool accepted;
    } cases[] = {
        {"256 bytes", QString(256, 'a'), true},
        {"257 bytes", QString(257, 'a'), false},
        {"128 two-byte characters", QString(128, QChar(0x00E9)), true},
        {"129 two-byte characters", QString(129, QChar(0x00E9)), false},
        {"empty", "", false},
        {"line feed", "user\n42", false},
        {"tab", "user\t42", false},
        {"zero-width space", QString("user") + QChar(0x200B) + "42", false},
        {"DEL", "user\x7f", false},
        {"ordinary", "001234.abcdef.0042", true},
    };
    const DeviceIdentity identity = rfcIdentity();
    for (const auto &c : cases) {
        bool accepted = true;
        try {
            identity.enrollmentProof(platform::SecretText("t"), kChallenge, EnrollmentReuseIntent{c.userID});
        } catch (const EnrollmentError &error) {
            EXPECT_EQ(error.kind(), EnrollmentError::Kind::invalidResponse) << c.name;
            accepted = false;
        }
        EXPECT_EQ(accepted, c.accepted) << c.name;
    }
}

TEST(DeviceIdentityTest, DebugOutputShowsNoProofOrKey) {
    QString text;
    QDebug(&text) << rfcIdentity().enrollmentProof(platform::SecretText("idp.token.value"), kChallenge, std::nullopt)
                  << rfcIdentity();
    EXPECT_TRUE(text.contains("(redacted)"));
    EXPECT_TRUE(text.contains(kRFCDeviceID));
    EXPECT_FALSE(text.contains("eyJ"));
    EXPECT_FALSE(text.contains("idp.token.value"));
}

// A backing whose every call fails the way a locked Secret Service does.
class FailingKeychain final : public platform::KeychainBacking {
public:
    std::optional<QByteArray> read(const QString &, const QString &) override { fail(); }
    bool add(const QString &, const QString &, const QByteArray &) override { fail(); }
    bool update(const QString &, const QString &, const QByteArray &) override { fail(); }
    void remove(const QString &, const QString &) override { fail(); }

private:
    [[noreturn]] static void fail() { throw platform::KeychainError(2, "Cannot unlock the login collection"); }
};

// An item removed by someone else between save's add and its update.
class VanishingKeychain final : public platform::KeychainBacking {
public:
    platform::MemoryKeychain items;
    std::optional<QByteArray> read(const QString &s, const QString &a) override { return items.read(s, a); }
    bool add(const QString &s, const QString &a, const QByteArray &v) override { return items.add(s, a, v); }
    bool update(const QString &s, const QString &a, const QByteArray &v) override {
        items.remove(s, a);
        return items.update(s, a, v);
    }
    void remove(const QString &s, const QString &a) override { items.remove(s, a); }
};

// Reports an item on add that is gone again when read: the add lost a race to an item since removed.
class LostRaceKeychain final : public platform::KeychainBacking {
public:
    std::optional<QByteArray> read(const QString &, const QString &) override { return std::nullopt; }
    bool add(const QString &, const QString &, const QByteArray &) override { return false; }
    bool update(const QString &, const QString &, const QByteArray &) override { return false; }
    void remove(const QString &, const QString &) override {}
};

class KeychainStoreTest : public ::testing::Test {
protected:
    platform::MemoryKeychain backing;
    KeychainStore store{backing, "pallimer.test"};
};

TEST_F(KeychainStoreTest, ReadsInsertsSavesAndRemovesItems) {
    EXPECT_EQ(store.read("identity:absent"), std::nullopt);
    EXPECT_NO_THROW(store.remove("identity:absent"));

    EXPECT_TRUE(store.insert("first", "item"));
    EXPECT_FALSE(store.insert("second", "item"));
    EXPECT_EQ(store.read("item"), "first") << "insert over an item leaves it unchanged";

    store.save("third", "item");
    EXPECT_EQ(store.read("item"), "third");
    store.save("new", "other");
    EXPECT_EQ(store.read("other"), "new");
    EXPECT_EQ(backing.read("pallimer.test", "other"), "new") << "items live under the store's service";

    store.remove("item");
    EXPECT_EQ(store.read("item"), std::nullopt);
}

TEST(KeychainStoreRaceTest, SaveAddsOnceMoreWhenTheItemVanishesBeforeItsUpdate) {
    VanishingKeychain backing;
    KeychainStore store(backing, "pallimer.test");
    ASSERT_TRUE(store.insert("old", "item"));
    store.save("new", "item");
    EXPECT_EQ(store.read("item"), "new");
}

TEST(KeychainStoreFailureTest, EveryOperationReportsTheStoresOwnText) {
    FailingKeychain backing;
    KeychainStore store(backing, "pallimer.test");
    const std::vector<std::function<void()>> operations = {
        [&] { store.read("item"); },
        [&] { store.insert("v", "item"); },
        [&] { store.save("v", "item"); },
        [&] { store.remove("item"); },
        [&] { DeviceIdentity::loadOrCreate("default", store); },
    };
    for (const auto &operation : operations) {
        try {
            operation();
            ADD_FAILURE() << "no error";
        } catch (const EnrollmentError &error) {
            EXPECT_EQ(error.kind(), EnrollmentError::Kind::keychain);
            EXPECT_EQ(error.keychainStatus(), 2);
            EXPECT_EQ(error.errorDescription(), "Keychain: Cannot unlock the login collection");
        }
    }
}

TEST(KeychainStoreRaceTest, LoadOrCreateWhoseRivalItemVanishedIsAnInvalidResponse) {
    LostRaceKeychain backing;
    KeychainStore store(backing, "pallimer.test");
    try {
        DeviceIdentity::loadOrCreate("default", store);
        ADD_FAILURE() << "an identity without an item";
    } catch (const EnrollmentError &error) {
        EXPECT_EQ(error.kind(), EnrollmentError::Kind::invalidResponse);
    }
}

TEST_F(KeychainStoreTest, LoadOrCreateStoresTheRawScalarOnceAndReadsItBack) {
    const DeviceIdentity created = DeviceIdentity::loadOrCreate("default", store);
    const auto stored = store.read("identity:default");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 32);
    EXPECT_EQ(DeviceIdentity::loadOrCreate("default", store).deviceID(), created.deviceID());
    EXPECT_NE(DeviceIdentity::loadOrCreate("other", store).deviceID(), created.deviceID());

    ASSERT_TRUE(store.insert(kRFCScalar, "identity:rfc"));
    EXPECT_EQ(DeviceIdentity::loadOrCreate("rfc", store).deviceID(), kRFCDeviceID);
}

TEST_F(KeychainStoreTest, StoredBytesThatAreNoKeyFailAndStay) {
    for (const QByteArray &bytes : {QByteArray(31, '\x01'), QByteArray(33, '\x01'), QByteArray(32, '\0')}) {
        store.save(bytes, "identity:broken");
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                DeviceIdentity::loadOrCreate("broken", store);
                ADD_FAILURE() << bytes.size() << " bytes loaded";
            } catch (const platform::CryptoError &error) {
                EXPECT_EQ(error.kind(), platform::CryptoError::Kind::invalidKey);
            }
            EXPECT_EQ(store.read("identity:broken"), bytes);
        }
    }
}

TEST_F(KeychainStoreTest, ConcurrentFirstUsesOfOneProfileAgreeOnOneKey) {
    constexpr int threads = 8;
    std::vector<QString> deviceIDs(threads);
    std::vector<std::thread> workers;
    std::atomic<bool> go{false};
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            deviceIDs[std::size_t(i)] = DeviceIdentity::loadOrCreate("fresh", store).deviceID();
        });
    }
    go = true;
    for (auto &worker : workers) worker.join();
    const auto stored = store.read("identity:fresh");
    ASSERT_TRUE(stored);
    const QString storedID = DeviceIdentity(platform::P256SigningKey::fromRawScalar(*stored)).deviceID();
    for (const QString &deviceID : deviceIDs) EXPECT_EQ(deviceID, storedID);
}

// Two processes creating one profile's identity on the real Secret Service end with one key.
TEST(DeviceIdentitySecretServiceTest, TwoProcessesAgreeOnOneKey) {
    auto &session = platform::testing::SecretServiceSession::shared();
    if (!session.available()) GTEST_SKIP() << "Secret Service: " << session.whyUnavailable();
    const QString service = "pallimer.test.identity." + QString::number(QCoreApplication::applicationPid());
    const QStringList arguments = {session.lockFile(), service, "shared"};
    QProcess first, second;
    first.start(DEVICE_IDENTITY_CHILD, arguments);
    second.start(DEVICE_IDENTITY_CHILD, arguments);
    ASSERT_TRUE(first.waitForFinished(30000) && second.waitForFinished(30000));
    ASSERT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    ASSERT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    const QByteArray firstID = first.readAllStandardOutput().trimmed();
    EXPECT_EQ(firstID.size(), 43);
    EXPECT_EQ(firstID, second.readAllStandardOutput().trimmed());

    platform::SecretServiceKeychain keychain("Pallimer test", session.lockFile());
    KeychainStore store(keychain, service);
    EXPECT_EQ(DeviceIdentity::loadOrCreate("shared", store).deviceID(), QString::fromLatin1(firstID));
    store.remove("identity:shared");
}

} // namespace
} // namespace pallimer
