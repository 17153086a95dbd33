/*
 * Assembles a pane test in dependency order: the optional sync bench, a snapshot, the scripted
 * session, the model and then the pane. The destructor releases held operations and lets their
 * results arrive before it takes the pane and the model down.
 */
#include "ui/settings/tests/account_pane_fixture.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "ui/notes_window/tests/window_fixture.h"

namespace pallimer::testing {

PaneFixture::PaneFixture(PaneSetup setup) {
  // Comes first because account() takes the snapshot's key from the bench when there is one.
  if (setup.withSync) sync = std::make_unique<SignedInSyncBench>();
  AccountSessionSnapshot current = snapshot(setup.status);
  if (!setup.hasAccount) current.account.reset();
  if (setup.devices) {
    current.profileSummary.emplace();
    current.profileSummary->deviceCount = *setup.devices;
  }
  // The model starts signed out and takes the session's state in as the application's does.
  session = std::make_shared<ScriptedAccountSettingsSession>(current);
  AccountSettingsModelSetup start;
  start.session = session;
  start.initialNotice = setup.notice;
  start.isConfigurationAvailable = setup.configured;
  start.awaitsInitialRestore = setup.awaitsRestore;
  if (sync) start.syncController = sync->controller;
  start.initialSyncPresentation = setup.presentation;
  start.analytics = &recording.front;
  model = std::make_unique<AccountSettingsModel>(std::move(start));
  // The hold must be in place before observe(), since a signed-in session without a profile
  // summary makes the model request the profile.
  if (setup.holdsProfile) session->holdNext(ScriptedAccountSettingsSession::Operation::profile);
  model->observe(session);
  pane = std::make_unique<AccountSettingsView>(*model);
  settle();
}

PaneFixture::~PaneFixture() {
  using Operation = ScriptedAccountSettingsSession::Operation;
  for (const Operation operation : {Operation::restore, Operation::signIn, Operation::cancelSignIn, Operation::profile,
                                    Operation::signOut, Operation::deleteAccount}) {
    session->release(operation);
  }
  if (sync && sync->coordinator->isHolding()) sync->coordinator->release();
  settle();
  // The pane was built on a reference to the model, so it has to go first.
  pane.reset();
  model.reset();
  settle();
}

AccountKey PaneFixture::account() const {
  return sync ? sync->account() : AccountKey{AccountSessionBench::kEnvironment, "pane-user"};
}

AccountSessionSnapshot PaneFixture::snapshot(AccountSessionStatus status) const {
  AccountSessionSnapshot snapshot;
  snapshot.status = status;
  snapshot.account = account();
  return snapshot;
}

void PaneFixture::show() {
  // 400 is the width the pane gets in the settings window: 440 less 20 of padding on either side.
  pane->resize(400, pane->sizeHint().height());
  pane->show();
  QApplication::setActiveWindow(pane.get());
  settle();
}

void PaneFixture::settle() {
  if (sync) sync->settle();
  settleWidgets();
}

int PaneFixture::events(const AnalyticsEvent& event) const {
  return static_cast<int>(std::ranges::count(recording.sink->events, event));
}

}  // namespace pallimer::testing
