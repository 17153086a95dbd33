// The application's one entry for usage events. Whether an event leaves at all, and in which mode,
// follows from the build (AnalyticsBuildContext) and the user's opt-in, read once from the user
// defaults; the sink is made lazily, once, and kept; every event carries the account state. Error
// slots report an error when it becomes a slot's current one; library recovery outcomes are
// reported once per incident. Nothing is buffered: an event recorded while reporting is off is
// dropped. Main thread only; no operation fails.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <QObject>

#include "app/analytics/analytics_build_context.h"
#include "app/analytics/analytics_event.h"
#include "app/analytics/analytics_sink.h"
#include "document/uuid.h"
#include "platform/settings/user_defaults.h"

namespace pallimer {

class Analytics : public QObject {
  Q_OBJECT
 public:
  // The defaults key of the opt-in, a Boolean; absent or not a Boolean reads as sharing on.
  static constexpr const char* kSharingKey = "shareAnonymousUsageData";

  enum class ErrorSlot { sync, account };

  // Makes the sink for the identifier, untrimmed, and a mode other than off; none when it cannot,
  // and the front tries again at the next record or opt-in change.
  using SinkFactory = std::function<std::shared_ptr<AnalyticsSink>(const QString& appID, AnalyticsMode mode)>;

  // Without a factory the front makes usage analytics sinks to Info.json's "PallimerAnalyticsURL".
  Analytics(AnalyticsBuildContext context, platform::UserDefaults& defaults, SinkFactory makeSink = {});
  ~Analytics() override;

  // The front the application made shared at launch, over its user defaults; in a process without
  // the application, one made on first use from this process's build context, whose opt-in is kept
  // in memory.
  static Analytics& shared();
  // Makes this front the one shared() returns, until it is destroyed.
  void makeShared();

  bool sharingEnabled() const { return sharingEnabled_; }
  // An unchanged value does nothing; a change is published, stored, passed to the sink, and may
  // make the sink.
  void setSharingEnabled(bool enabled);

  AnalyticsAccountState accountState() const { return accountState_; }
  void setAccountState(AnalyticsAccountState state) { accountState_ = state; }

  void record(const AnalyticsEvent& event);
  // Records the error when it differs from the slot's current one; none empties the slot.
  void transition(ErrorSlot slot, std::optional<AnalyticsError> error);
  // Records a library recovery outcome once per incident.
  void reportLibraryRecovery(const document::Uuid& incident, LibraryCorruption kind, AnalyticsRecoveryOutcome outcome);

 signals:
  void sharingEnabledChanged(bool enabled);

 private:
  Analytics(AnalyticsBuildContext context, std::unique_ptr<platform::UserDefaults> ownDefaults, SinkFactory makeSink);
  Analytics(AnalyticsBuildContext context, std::unique_ptr<platform::UserDefaults>&& ownDefaults,
            platform::UserDefaults& defaults, SinkFactory makeSink);
  void startIfAllowed();

  bool sharingEnabled_;
  AnalyticsAccountState accountState_ = AnalyticsAccountState::signedOut;
  const AnalyticsBuildContext context_;
  // Worked out once: the build never changes during a run.
  const bool buildAllowsReporting_;
  std::unique_ptr<platform::UserDefaults> ownDefaults_;
  platform::UserDefaults& defaults_;
  const SinkFactory makeSink_;
  std::shared_ptr<AnalyticsSink> sink_;
  std::map<ErrorSlot, AnalyticsError> errors_;
  // Kept for the life of the process: an outcome is told once per incident.
  std::map<document::Uuid, std::set<AnalyticsRecoveryOutcome>> recoveryOutcomes_;
};

}  // namespace pallimer
