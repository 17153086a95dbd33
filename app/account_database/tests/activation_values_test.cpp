/*
 * Checks equality of activation values one change at a time: each table row edits a fresh
 * baseline, which is then compared with a second, untouched baseline.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/account_database/values/account_database_activation.h"

namespace pallimer {
namespace activation_values_test {
namespace {

AccountDatabaseActivation activation() {
  const AccountKey account{"production", "caf\xC3\xA9"};  // NFC
  // The account is stored twice, here and inside the route. The account rows edit only the outer
  // copy, so the route's copy still matches and cannot cause the inequality.
  return {account, QUrl::fromLocalFile("/home/a/accounts/1/notes.vaskmere"), AccountRoute{account, "route-1", 4}, 7};
}

TEST(AccountDatabaseActivation, EqualOnlyWhenAllFourFieldsAreEqual) {
  struct Case {
    std::string name;
    // A plain function pointer accepts only lambdas without captures, so a row's edit depends on
    // nothing but its argument.
    void (*change)(AccountDatabaseActivation&);
    bool equal;
  };
  const std::vector<Case> cases = {
      {"same", [](AccountDatabaseActivation&) {}, true},
      // Canonically equivalent spellings name one account.
      {"user in NFD", [](AccountDatabaseActivation& a) { a.account.userID = "cafe\xCC\x81"; }, true},
      {"generation", [](AccountDatabaseActivation& a) { a.registryGeneration = 8; }, false},
      {"file", [](AccountDatabaseActivation& a) { a.databaseURL = QUrl::fromLocalFile("/home/a/other.vaskmere"); }, false},
      {"route id", [](AccountDatabaseActivation& a) { a.route.routeID = "route-2"; }, false},
      {"catalog generation", [](AccountDatabaseActivation& a) { a.route.catalogGeneration = 5; }, false},
      {"account", [](AccountDatabaseActivation& a) { a.account.userID = "user-2"; }, false},
  };
  for (const Case& c : cases) {
    // Built anew for each row, so edits don't accumulate: the file row still has generation 7, not
    // the 8 set before it.
    AccountDatabaseActivation changed = activation();
    c.change(changed);
    EXPECT_EQ(changed == activation(), c.equal) << c.name;
  }
}

}  // namespace
}  // namespace activation_values_test
}  // namespace pallimer
