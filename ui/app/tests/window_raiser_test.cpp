// The window raiser over an injected application activity and power source, on real windows of the
// offscreen platform.
#include <gtest/gtest.h>

#include <QTest>
#include <functional>

#include "ui/app/window_raiser.h"
#include "ui/notes_window/tests/window_fixture.h"

namespace pallimer {
namespace {

using testing::settleWidgets;
using testing::showActive;

// Short enough to keep the tests quick, yet long enough for a leave and return made back to back
// to fall within it.
constexpr std::chrono::milliseconds kSettle{20};

// Waits three times the delay, 60 ms, so a pending leave has been reported by then, and afterwards
// lets the widgets settle.
void waitPastSettling() {
  QTest::qWait(static_cast<int>(kSettle.count()) * 3);
  settleWidgets();
}

// Shows the window and waits until the application is active, as these tests start from: only the
// first window a process shows makes it so, and an activity built before that would see it happen in
// whichever test of the process runs first.
bool activateWith(QWidget& window) {
  showActive(window, {400, 300});
  return QTest::qWaitFor([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; });
}

// Member order matters: the window is shown and the application active before `application` is
// built, and `raiser` comes last because it refers to `application` and `power` and its callbacks
// fill the two vectors.
struct RaiserHost {
  // Empties the list as it returns it, so each check sees just the reports made since the previous
  // one.
  std::vector<bool> takeActivity() { return std::exchange(activity, {}); }

  QWidget window;
  const bool activated = activateWith(window);
  ApplicationActivity application{kSettle};
  PowerSource power;
  std::vector<bool> activity;
  std::vector<bool> fullScreen;
  WindowRaiser raiser{application, power, [this](bool active) { activity.push_back(active); },
                      [this](bool full) { fullScreen.push_back(full); }};
};

// The steps share one host and run in order, each starting from the state the last one left.
// Adding or moving a step can change what the following ones should report.
TEST(WindowRaiser, ReportsActivityOnlyWhenItChanges) {
  struct Step {
    std::string name;
    std::function<void(RaiserHost&)> act;
    std::vector<bool> reported;
  };
  // An empty list means the step must stay silent. With the machine and the display both asleep,
  // waking the machine alone reports nothing; true comes once the display wakes too.
  const std::vector<Step> steps = {
      {"attached", [](RaiserHost& h) { h.raiser.attach(&h.window); }, {true}},
      {"attached again", [](RaiserHost& h) { h.raiser.attach(&h.window); }, {}},
      {"to another of its windows and back",
       [](RaiserHost& h) {
         // Leaving and returning at once stays within the 20 ms delay, so the leave is never
         // reported.
         h.application.follow(Qt::ApplicationInactive);
         h.application.follow(Qt::ApplicationActive);
         waitPastSettling();
       },
       {}},
      {"application left",
       [](RaiserHost& h) {
         h.application.follow(Qt::ApplicationInactive);
         // Once the settling delay has run out, however long the machine takes to get there.
         EXPECT_TRUE(QTest::qWaitFor([&] { return !h.application.isActive(); }));
         settleWidgets();
       },
       {false}},
      {"application back", [](RaiserHost& h) { h.application.follow(Qt::ApplicationActive); }, {true}},
      {"machine asleep", [](RaiserHost& h) { h.power.setAsleep(true); }, {false}},
      {"display asleep too", [](RaiserHost& h) { h.power.setDisplayAsleep(true); }, {}},
      {"machine awake, display asleep", [](RaiserHost& h) { h.power.setAsleep(false); }, {}},
      {"display awake", [](RaiserHost& h) { h.power.setDisplayAsleep(false); }, {true}},
      {"minimized",
       [](RaiserHost& h) {
         h.window.setWindowState(Qt::WindowMinimized);
         settleWidgets();
       },
       {false}},
      {"restored",
       [](RaiserHost& h) {
         h.window.setWindowState(Qt::WindowNoState);
         settleWidgets();
       },
       {true}},
      {"closed",
       [](RaiserHost& h) {
         // Closing also detaches, which is why showing the window again stays silent until it is
         // attached anew.
         h.window.close();
         settleWidgets();
       },
       {false}},
      {"shown again, not attached",
       [](RaiserHost& h) {
         h.window.show();
         settleWidgets();
       },
       {}},
      {"attached again after closing", [](RaiserHost& h) { h.raiser.attach(&h.window); }, {true}},
  };
  RaiserHost host;
  ASSERT_TRUE(host.activated);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act(host);
    EXPECT_EQ(host.takeActivity(), step.reported);
  }
  // The first attach reports false; the attach after closing finds the same value and adds
  // nothing.
  EXPECT_EQ(host.fullScreen, std::vector<bool>{false});
}

TEST(WindowRaiser, AnotherWindowMinimizedReportsNothingAndStopReportsFalse) {
  RaiserHost host;
  host.raiser.attach(&host.window);
  QWidget other;
  other.show();
  settleWidgets();
  // Drops the report from attaching, so that what follows can come only from the other window.
  host.takeActivity();
  other.setWindowState(Qt::WindowMinimized);
  settleWidgets();
  EXPECT_TRUE(host.takeActivity().empty());

  host.power.setAsleep(true);
  EXPECT_EQ(host.takeActivity(), std::vector<bool>{false});
  host.raiser.stop();
  EXPECT_EQ(host.takeActivity(), std::vector<bool>{false});  // whatever was reported before
  // Waking and attaching would both have led to a report before stop(); now neither does.
  host.power.setAsleep(false);
  host.raiser.attach(&host.window);
  EXPECT_TRUE(host.takeActivity().empty());
}

TEST(WindowRaiser, FullScreenIsReportedAtAttachAndOnChange) {
  RaiserHost host;
  // Full screen comes before the attach, so the first report has to be the state found there,
  // true, without any change being seen.
  host.window.showFullScreen();
  settleWidgets();
  host.raiser.attach(&host.window);
  EXPECT_EQ(host.fullScreen, std::vector<bool>{true});
  host.window.showNormal();
  settleWidgets();
  EXPECT_EQ(host.fullScreen, (std::vector<bool>{true, false}));
  // Already normal, so a second request must not repeat false.
  host.window.showNormal();
  settleWidgets();
  EXPECT_EQ(host.fullScreen, (std::vector<bool>{true, false}));
}

// Covers the delay without a raiser: a leave waits for it, a return does not.
TEST(ApplicationActivity, ALeaveIsReportedOnceItLastsAndAReturnOnlyAfterALeave) {
  QWidget window;
  ASSERT_TRUE(activateWith(window));
  ApplicationActivity activity(kSettle);
  int left = 0;
  int back = 0;
  QObject::connect(&activity, &ApplicationActivity::resignedActive, [&] { ++left; });
  QObject::connect(&activity, &ApplicationActivity::becameActive, [&] { ++back; });
  // The activity starts out active, so this is no return.
  activity.follow(Qt::ApplicationActive);
  EXPECT_EQ(back, 0);
  activity.follow(Qt::ApplicationInactive);
  activity.follow(Qt::ApplicationActive);
  waitPastSettling();
  EXPECT_EQ(left, 0);
  activity.follow(Qt::ApplicationInactive);
  // A second inactive state while the leave is pending must not count twice; until the delay runs
  // out the application still passes for active.
  activity.follow(Qt::ApplicationHidden);
  EXPECT_TRUE(activity.isActive());
  waitPastSettling();
  EXPECT_EQ(left, 1);
  EXPECT_FALSE(activity.isActive());
  // Counted at once, with no wait before the check.
  activity.follow(Qt::ApplicationActive);
  EXPECT_EQ(back, 1);
}

}  // namespace
}  // namespace pallimer
