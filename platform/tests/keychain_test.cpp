/*
 * Runs one set of contract tests against two keychain backings, one in memory and one on a Secret
 * Service session. Each parameter carries a factory that SetUp calls; a null result skips the
 * test. The tests use only the KeychainBacking interface, so both backings must agree on add,
 * update, read and remove. Items live under a service name derived from the running test, and
 * TearDown removes them.
 */
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/keychain/memory_keychain.h"
#include "platform/keychain/secret_service_keychain.h"
#include "platform/testing/secret_service_session.h"

using platform::KeychainBacking;
using platform::testing::SecretServiceSession;

namespace {

struct BackingCase {
    const char *name;
    std::function<std::unique_ptr<KeychainBacking>()> make;  // nothing when it cannot run here
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const BackingCase &backing, std::ostream *out) { *out << backing.name; }

class KeychainBackingTest : public ::testing::TestWithParam<BackingCase> {
protected:
    void SetUp() override {
        backing = GetParam().make();
        if (!backing) GTEST_SKIP() << "Secret Service: " << SecretServiceSession::shared().whyUnavailable();
        // Items of one test never meet those of another, also in a keyring that outlives a run.
        service = QString("pallimer.test.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The name of a parameterised test ends in a slash and its parameter, so a suffix of
        // /Memory becomes .Memory here.
        service.replace('/', '.');
    }
    void TearDown() override {
        // GoogleTest calls TearDown after a skipped SetUp as well, when there is no backing.
        if (!backing) return;
        // Has to list each account the tests add; one missing here would stay behind in a lasting
        // keyring and make a later add fail.
        for (const char *account : {"identity:default", "session-v1.abc", "other"}) backing->remove(service, account);
    }

    std::unique_ptr<KeychainBacking> backing;
    QString service;
};

TEST_P(KeychainBackingTest, AddsOnlyWhenAbsentAndUpdatesOnlyWhatExists) {
    EXPECT_EQ(backing->read(service, "identity:default"), std::nullopt);
    EXPECT_FALSE(backing->update(service, "identity:default", "x")) << "update never adds";
    EXPECT_EQ(backing->read(service, "identity:default"), std::nullopt);

    // The explicit length keeps the zero byte at the front, where a C string would end. It counts
    // four escaped bytes, eleven characters and the terminating zero, so values must survive as
    // binary data.
    const QByteArray key("\x00\x01\xfe\xff raw scalar", 16);
    EXPECT_TRUE(backing->add(service, "identity:default", key));
    EXPECT_FALSE(backing->add(service, "identity:default", "another"));
    EXPECT_EQ(backing->read(service, "identity:default"), key) << "a refused add leaves the item as it was";

    EXPECT_TRUE(backing->update(service, "identity:default", "replaced"));
    EXPECT_EQ(backing->read(service, "identity:default"), "replaced");
}

TEST_P(KeychainBackingTest, ItemsAreKeyedByServiceAndAccount) {
    ASSERT_TRUE(backing->add(service, "session-v1.abc", "one"));
    EXPECT_EQ(backing->read(service, "other"), std::nullopt);
    EXPECT_EQ(backing->read(service + ".elsewhere", "session-v1.abc"), std::nullopt);
    EXPECT_TRUE(backing->add(service, "other", "two"));
    EXPECT_EQ(backing->read(service, "session-v1.abc"), "one");
}

TEST_P(KeychainBackingTest, RemovesItemsAndToleratesAbsentOnes) {
    ASSERT_TRUE(backing->add(service, "session-v1.abc", "one"));
    backing->remove(service, "session-v1.abc");
    EXPECT_EQ(backing->read(service, "session-v1.abc"), std::nullopt);
    EXPECT_NO_THROW(backing->remove(service, "session-v1.abc"));
    EXPECT_TRUE(backing->add(service, "session-v1.abc", "again"));
}

TEST_P(KeychainBackingTest, ConcurrentAddsOfOneItemHaveExactlyOneWinner) {
    constexpr int contenders = 8;
    std::atomic<int> winners{0};
    // Filled before the first thread starts, so the threads only read it.
    std::vector<QByteArray> values;
    for (int i = 0; i < contenders; ++i) values.push_back("key-" + QByteArray::number(i));
    std::vector<std::thread> threads;
    std::atomic<int> winner{-1};
    for (int i = 0; i < contenders; ++i) {
        threads.emplace_back([&, i] {
            if (backing->add(service, "identity:default", values[size_t(i)])) {
                ++winners;
                winner = i;
            }
        });
    }
    for (auto &thread : threads) thread.join();
    // Must stop the test on failure: with no winner the index is still -1, which as size_t lies
    // far outside the vector.
    ASSERT_EQ(winners.load(), 1);
    EXPECT_EQ(backing->read(service, "identity:default"), values[size_t(winner.load())]);
}

INSTANTIATE_TEST_SUITE_P(
    Backings, KeychainBackingTest,
    ::testing::Values(
        BackingCase{"Memory", [] { return std::unique_ptr<KeychainBacking>(new platform::MemoryKeychain); }},
        BackingCase{"SecretService",
                    []() -> std::unique_ptr<KeychainBacking> {
                        auto &session = SecretServiceSession::shared();
                        // A null backing makes SetUp skip the test and report the session's
                        // reason.
                        if (!session.available()) return nullptr;
                        return std::make_unique<platform::SecretServiceKeychain>("Pallimer test", session.lockFile());
                    }}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
