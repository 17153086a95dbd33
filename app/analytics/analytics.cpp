/*
 * Passes usage events to a sink once the build and the opt-in both allow it. The constructor, a
 * changed opt-in and each permitted record go through startIfAllowed(), which makes the sink on
 * the first success and then leaves it alone. transition() and reportLibraryRecovery() filter out
 * repeats first and hand the rest to record().
 */
#include "app/analytics/analytics.h"

#include "app/analytics/usage_analytics_sink.h"

namespace pallimer {
namespace {

Analytics* sharedFront = nullptr;

// Info.json's "PallimerAnalyticsURL", read once: the bundle does not change during a run.
Analytics::SinkFactory defaultSinkFactory() {
  return [](const QString& appID, AnalyticsMode mode) {
    static const std::optional<QString> serviceURL = bundledAnalyticsServiceURL();
    return usageAnalyticsSinkFactory(serviceURL)(appID, mode);
  };
}

}  // namespace

Analytics::Analytics(AnalyticsBuildContext context, platform::UserDefaults& defaults, SinkFactory makeSink)
    : Analytics(std::move(context), nullptr, defaults, std::move(makeSink)) {}

// An empty path gives settings that keep their values in memory only.
Analytics::Analytics(AnalyticsBuildContext context, std::unique_ptr<platform::UserDefaults> ownDefaults,
                     SinkFactory makeSink)
    : Analytics(std::move(context), std::move(ownDefaults), *ownDefaults, std::move(makeSink)) {}

// The pointer arrives by rvalue reference, so the delegating constructor can still dereference it
// in the same argument list; it is moved only here, and the object defaults_ refers to stays in
// place.
Analytics::Analytics(AnalyticsBuildContext context, std::unique_ptr<platform::UserDefaults>&& ownDefaults,
                     platform::UserDefaults& defaults, SinkFactory makeSink)
    : context_(std::move(context)),
      buildAllowsReporting_(context_.allowsReporting()),
      ownDefaults_(std::move(ownDefaults)),
      defaults_(defaults),
      makeSink_(makeSink ? std::move(makeSink) : defaultSinkFactory()) {
  sharingEnabled_ = defaults_.boolean(QString::fromLatin1(kSharingKey)).value_or(true);
  startIfAllowed();
}

Analytics::~Analytics() {
  // Another front may have been made shared since; destroying this one must not unset it.
  if (sharedFront == this) sharedFront = nullptr;
}

Analytics& Analytics::shared() {
  if (sharedFront) return *sharedFront;
  // Never destroyed: the thread of its sink may still run while the process ends.
  static Analytics* const standalone =
      new Analytics(AnalyticsBuildContext::current(), std::make_unique<platform::UserDefaults>(QString()), {});
  return *standalone;
}

void Analytics::makeShared() { sharedFront = this; }

void Analytics::setSharingEnabled(bool enabled) {
  if (enabled == sharingEnabled_) return;
  sharingEnabled_ = enabled;
  emit sharingEnabledChanged(enabled);
  defaults_.setBoolean(QString::fromLatin1(kSharingKey), enabled);
  // An opt-out keeps the sink, only disabled, so a later opt-in resumes with the same one.
  if (sink_) sink_->setEnabled(enabled);
  startIfAllowed();
}

void Analytics::record(const AnalyticsEvent& event) {
  if (!buildAllowsReporting_ || !sharingEnabled_) return;
  startIfAllowed();
  if (sink_) sink_->record(event, accountState_);
}

void Analytics::transition(ErrorSlot slot, std::optional<AnalyticsError> error) {
  const auto current = errors_.find(slot);
  // Compared before the slot is overwritten. For one slot, syncError, syncError, none, syncError
  // records the first and the last. The slot changes even when record() drops the event.
  const bool changed = current == errors_.end() || current->second != error;
  if (!error) {
    errors_.erase(slot);
    return;
  }
  errors_[slot] = *error;
  if (changed) record(AnalyticsEvent::error(*error));
}

void Analytics::reportLibraryRecovery(const document::Uuid& incident, LibraryCorruption kind,
                                      AnalyticsRecoveryOutcome outcome) {
  if (recoveryOutcomes_[incident].insert(outcome).second) record(AnalyticsEvent::libraryRecovery(kind, outcome));
}

// A failing factory leaves no sink and no message; the next record or opt-in change tries again.
void Analytics::startIfAllowed() {
  if (sink_) return;
  const AnalyticsMode mode = context_.mode(sharingEnabled_);
  if (mode == AnalyticsMode::off) return;
  // A mode other than off implies that appID holds a value.
  sink_ = makeSink_(*context_.appID, mode);
}

}  // namespace pallimer

#include "moc_analytics.cpp"
