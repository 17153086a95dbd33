/*
 * Drives the MCP settings model directly, without the account settings model around it, and checks
 * how its endpoint is formed and when its token state starts over. Each update hands over the
 * current account and availability, and the generation counter shows whether that update reset the
 * state. The feature is offered once a session, an endpoint, an account and availability have come
 * together. A session can be connected after construction, but it takes effect with the next
 * update.
 */
#include "app/account_settings/mcp_settings_model.h"

#include <gtest/gtest.h>

namespace pallimer {
namespace {

AccountKey key(const char* environment, const char* user) { return AccountKey{environment, user}; }

// A trailing slash adds no empty component, and an existing path is extended, not replaced: both
// ".../api" and ".../api/" give ".../api/mcp".
TEST(MCPSettingsModel, TheEndpointIsTheOriginWithOneMoreComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://sync.example", "https://sync.example/mcp"},
      {"https://sync.example/", "https://sync.example/mcp"},
      {"https://sync.example/api", "https://sync.example/api/mcp"},
      {"https://sync.example/api/", "https://sync.example/api/mcp"},
  };
  for (const auto& [origin, endpoint] : cases) {
    EXPECT_EQ(MCPSettingsModel::endpointFor(QUrl(QString::fromUtf8(origin))), QUrl(QString::fromUtf8(endpoint))) << origin;
  }
}

struct UpdateCase {
  const char* name;
  std::optional<AccountKey> first;
  std::optional<AccountKey> second;
  // Applies to the second update; the first one passes true in every row.
  bool available;
  bool resets;  // by the second update
  bool offered;
};

TEST(MCPSettingsModel, UpdatesResetTheTokenStateWhenTheAccountOrAvailabilityChanges) {
  const UpdateCase cases[] = {
      {"same account, available", key("e", "u1"), key("e", "u1"), true, false, true},
      {"same account, not available", key("e", "u1"), key("e", "u1"), false, true, false},
      {"another user", key("e", "u1"), key("e", "u2"), true, true, true},
      {"another environment", key("e", "u1"), key("f", "u1"), true, true, true},
      {"signed out", key("e", "u1"), std::nullopt, true, true, false},
      {"still signed out", std::nullopt, std::nullopt, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MCPSettingsModel model(std::make_shared<MCPSettingsSessionAPI>(), QUrl(QStringLiteral("https://sync.example/mcp")));
    model.update(c.first, true);
    const auto generation = model.generation();
    // An account moves a fresh model from generation 0 to 1, while updating it with no account
    // changes nothing and leaves it at 0.
    EXPECT_EQ(generation, c.first ? 1u : 0u) << "a fresh model resets at its first account";
    int changes = 0;
    // Connected after the first update, so that the counter sees the second one alone.
    QObject::connect(&model, &MCPSettingsModel::changed, [&] { ++changes; });
    model.update(c.second, c.available);
    // For example, "another user" goes from 1 to 2, and "still signed out" stays at 0 although
    // availability is passed as true.
    EXPECT_EQ(model.generation(), generation + (c.resets ? 1 : 0));
    EXPECT_EQ(model.isAvailable(), c.offered);
    EXPECT_EQ(model.clientName(), QString());
    EXPECT_EQ(model.expiresInDays(), 30);
    if (c.resets) {
      EXPECT_GT(changes, 0);
    }
  }
}

TEST(MCPSettingsModel, TheFeatureNeedsASessionAndAnEndpoint) {
  MCPSettingsModel unconnected;
  unconnected.update(key("e", "u1"), true);
  EXPECT_FALSE(unconnected.isAvailable());

  MCPSettingsModel noEndpoint(std::make_shared<MCPSettingsSessionAPI>());
  noEndpoint.update(key("e", "u1"), true);
  EXPECT_FALSE(noEndpoint.isAvailable());

  // Connecting publishes nothing; the next update offers the feature.
  unconnected.connectSession(std::make_shared<MCPSettingsSessionAPI>(), QUrl(QStringLiteral("https://sync.example")));
  EXPECT_FALSE(unconnected.isAvailable());
  // connectSession is given the origin, and the endpoint comes out with the extra component.
  EXPECT_EQ(unconnected.endpoint(), QUrl(QStringLiteral("https://sync.example/mcp")));
  unconnected.update(key("e", "u1"), true);
  EXPECT_TRUE(unconnected.isAvailable());
}

}  // namespace
}  // namespace pallimer
