// The private session bus of the keychain tests starts no service on demand: a request that reaches
// it before the test keyring owns its name must fail at once, not start the desktop's own keyring.
#include <gio/gio.h>  // first: GLib's headers clash with Qt's keyword macros

#include <gtest/gtest.h>

#include "platform/testing/secret_service_session.h"

namespace {

TEST(SecretServiceSession, TheBusStartsNoServiceOnDemand) {
    auto &session = platform::testing::SecretServiceSession::shared();
    if (!session.available()) GTEST_SKIP() << "Secret Service: " << session.whyUnavailable();
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(bus, nullptr) << (error ? error->message : "");
    // A name the desktop's keyring package offers for activation; nothing of this test owns it.
    GVariant *reply = g_dbus_connection_call_sync(bus, "org.freedesktop.impl.portal.Secret", "/org/freedesktop/secrets",
                                                  "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    EXPECT_EQ(reply, nullptr) << "a service was started on demand";
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)) << error->message;
    if (reply) g_variant_unref(reply);
    g_error_free(error);
    g_object_unref(bus);
}

}  // namespace
