// The quit's wait for work to let go of what the note store serves: it ends as soon as the object
// is released, and gives up at its limit while something still holds it.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <optional>
#include <memory>

#include "platform/testing/core_application.h"
#include "ui/app/await_release.h"

namespace pallimer {
namespace {

using namespace std::chrono_literals;

struct Case {
  const char* name;
  std::optional<std::chrono::milliseconds> releasedAfter;  // never when absent
  bool released;
};

class AwaitReleaseTest : public ::testing::TestWithParam<Case> {
 protected:
  AwaitReleaseTest() { platform::testing::coreApplication(); }
};

TEST_P(AwaitReleaseTest, EndsWithTheReleaseOrAtTheLimit) {
  const Case& c = GetParam();
  auto held = std::make_shared<int>(1);
  const std::weak_ptr<const void> user = held;
  if (c.releasedAfter) QTimer::singleShot(*c.releasedAfter, [&held] { held.reset(); });

  QElapsedTimer elapsed;
  elapsed.start();
  EXPECT_EQ(awaitRelease(user, 2s), c.released);
  if (c.released) {
    EXPECT_LT(elapsed.elapsed(), 2000) << "waited past the release";
  } else {
    EXPECT_GE(elapsed.elapsed(), 2000) << "gave up before the limit";
  }
}

INSTANTIATE_TEST_SUITE_P(Quit, AwaitReleaseTest,
                         ::testing::Values(Case{"ReleasedOnTheNextTurn", 0ms, true}, Case{"ReleasedByLaterWork", 100ms, true},
                                           Case{"StillHeld", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pallimer
