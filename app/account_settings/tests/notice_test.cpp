// Notices, their texts and the account error slot they drive.
#include <gtest/gtest.h>

#include "app/account_settings/tests/model_fixture.h"

namespace pallimer::testing {
namespace {

using Notice = AccountSettingsNotice;
using Strings = std::vector<std::string>;

struct SlotCase {
  const char* name;
  std::vector<std::optional<Notice>> notices;  // set in this order
  Strings events;
};

using NoticeTest = ModelTest;

// A report goes out when the slot's error changes, not whenever a notice is set. A failed sign-in
// and a rejected authorization share one error code, so the second adds nothing. A deletion in
// progress has no error of its own and empties the slot, as clearing the notice does, so the same
// error after it is reported again.
TEST_F(NoticeTest, TheAccountSlotReportsANoticeWhenItBecomesCurrent) {
  const SlotCase cases[] = {
      {"twice", {Notice::signInFailed, Notice::signInFailed}, {"error:account.sign_in_failed"}},
      {"rejected after failed", {Notice::signInFailed, Notice::appleAuthorizationRejected}, {"error:account.sign_in_failed"}},
      {"deletion in progress", {Notice::deletionInProgress}, {}},
      {"deletion in progress empties the slot", {Notice::signInFailed, Notice::deletionInProgress, Notice::signInFailed},
       {"error:account.sign_in_failed", "error:account.sign_in_failed"}},
      {"cleared in between", {Notice::profileUnavailable, std::nullopt, Notice::profileUnavailable},
       {"error:account.profile_unavailable", "error:account.profile_unavailable"}},
      {"another error", {Notice::signOutFailed, Notice::deleteFailed},
       {"error:account.sign_out_failed", "error:account.delete_failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The sink belongs to the fixture and outlives the row's model, so events of earlier rows
    // would otherwise add up. The new model gives an empty slot: the first row ends with
    // signInFailed and the second starts with it, yet expects a report.
    analytics.sink->events.clear();
    makeWithoutServices();
    for (const auto& notice : c.notices) model->setNotice(notice);
    EXPECT_EQ(events(), c.events);
    // The notice shown is the last one set, whether or not it was reported.
    EXPECT_EQ(model->notice(), c.notices.back());
  }
}

TEST_F(NoticeTest, ConstructionClearsTheSlotWithoutAReport) {
  makeWithoutServices();
  model->setNotice(Notice::signInFailed);
  AccountSettingsModel::Setup setup = plainSetup();
  setup.initialNotice = Notice::signInFailed;
  AccountSettingsModel second(setup);
  EXPECT_EQ(second.notice(), Notice::signInFailed);
  // Both models report through the same analytics front. This notice equals the one already shown,
  // but an initial notice does not fill the slot, so setting it still counts as new.
  second.setNotice(Notice::signInFailed);
  EXPECT_EQ(events(), (Strings{"error:account.sign_in_failed", "error:account.sign_in_failed"}));
}

// The sentences are compared in full, so a change of wording has to be made here as well.
TEST(AccountSettingsNoticeText, EachNoticeHasItsSentence) {
  const std::pair<Notice, const char*> cases[] = {
      {Notice::configurationUnavailable, "Account features are temporarily unavailable."},
      {Notice::deletionInProgress, "Account deletion is still in progress. Try signing in later."},
      {Notice::deletionOutcomeUnknown, "The account may have been deleted. You have been signed out."},
  };
  for (const auto& [notice, text] : cases) EXPECT_EQ(message(notice), QString::fromUtf8(text));
}

}  // namespace
}  // namespace pallimer::testing
