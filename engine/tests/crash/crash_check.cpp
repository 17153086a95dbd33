/*
 * Replays the recorded file events into a disk model, one operation after the other, and stops
 * where a power loss is to be tried. At such a point it lists the losses, has the model build the
 * image each would leave, and compares the state found there with the states allowed. States are
 * cached by image, so an image seen before is not opened again. One seeded generator feeds all the
 * draws in order.
 */
#include "crash_check.h"

#include <map>
#include <random>

#include "image_files.h"
#include "library_state.h"
#include "store_fixture.h"

namespace crash {
namespace {

constexpr size_t kFailuresInFull = 5;

class PowerLossCheck {
 public:
  PowerLossCheck(const RecordedRun& run, const CrashCheckSettings& settings)
      : run_(run), settings_(settings), random_(settings.seed) {}

  CrashCheckReport check() {
    const std::string* before = &run_.stateBefore;
    // Carries on from operation to operation: with eventsEnd 4 and then 9, the first applies
    // events 0 to 3 and the second 4 to 8.
    size_t next = 0;
    for (size_t i = 0; i < run_.operations.size(); ++i) {
      const RecordedOperation& operation = run_.operations[i];
      const std::string name = "operation " + std::to_string(i) + " (" + operation.description + ")";
      // Unchecked operations are still applied to the model, as later images build on their
      // changes.
      const bool checked = i >= settings_.firstOperation;
      for (; next < operation.eventsEnd; ++next) {
        const FileEvent& event = run_.events[next];
        const bool syncs = event.kind == EventKind::kSync || event.kind == EventKind::kDirectorySync;
        // Tested before the sync is applied, while the changes can still be lost. The operation is
        // unfinished here, so both its old and its new state are allowed.
        if (checked && syncs && disk_.hasUnsyncedChanges()) {
          checkPoint({before, &operation.stateAfter}, name,
                     ", before event " + std::to_string(next) + " (" + describe(event) + ")");
        }
        disk_.apply(event);
      }
      // Once the operation has returned only its new state will do, so losing its changes now
      // counts as a failure.
      if (checked) checkPoint({&operation.stateAfter}, name, ", after it returned");
      before = &operation.stateAfter;
    }
    report_.distinctImages = static_cast<int64_t>(stateOfImage_.size());
    return report_;
  }

 private:
  unsigned nextSeed() { return static_cast<unsigned>(random_()); }

  // With entry changes pending, loseEntries set and six draws this gives 2 * 2 + 6 = 10 losses;
  // without entry changes, 2 + 6 = 8.
  std::vector<PowerLoss> lossesHere() {
    std::vector<EntryFate> entryFates{EntryFate::kKept};
    if (settings_.loseEntries && disk_.hasUnsyncedEntryChanges()) entryFates.push_back(EntryFate::kLost);
    std::vector<PowerLoss> losses;
    for (const EntryFate entries : entryFates) {
      losses.push_back({FileFate::kKept, entries, nextSeed()});
      losses.push_back({FileFate::kLost, entries, nextSeed()});
    }
    for (int i = 0; i < settings_.drawsPerPoint && !settings_.drawnFates.empty(); ++i) {
      const FileFate files = settings_.drawnFates[random_() % settings_.drawnFates.size()];
      losses.push_back({files, entryFates[random_() % entryFates.size()], nextSeed()});
    }
    return losses;
  }

  const std::string& stateOf(const Image& image) {
    const std::string key = imageKey(image);
    const auto known = stateOfImage_.find(key);
    if (known != stateOfImage_.end()) return known->second;
    // The returned reference stays valid while the map grows, as std::map doesn't move its
    // elements.
    return stateOfImage_[key] = imageState(image, run_.library, scratch_.file(""));
  }

  void checkPoint(const std::vector<const std::string*>& expected, const std::string& operation,
                  const std::string& point) {
    for (const PowerLoss& loss : lossesHere()) {
      ++report_.images;
      const std::string& found = stateOf(disk_.imageAfter(loss));
      bool allowed = false;
      for (const std::string* state : expected) allowed = allowed || found == *state;
      if (allowed) continue;
      ++report_.failed;
      ++report_.failedPerOperation[operation];
      // Past the limit a failure is still counted; only its text is left out.
      if (report_.failures.size() >= kFailuresInFull) continue;
      std::string failure = operation + point + ", " + describe(loss) + "\nfound:\n" + found;
      for (const std::string* state : expected) failure += "\nexpected:\n" + *state;
      report_.failures.push_back(failure);
    }
  }

  const RecordedRun& run_;
  const CrashCheckSettings& settings_;
  std::mt19937 random_;
  DiskModel disk_;
  TempDir scratch_;
  std::map<std::string, std::string> stateOfImage_;
  CrashCheckReport report_;
};

}  // namespace

std::string CrashCheckReport::text() const {
  std::string text = std::to_string(failed) + " of " + std::to_string(images) + " images failed";
  for (const auto& [operation, count] : failedPerOperation) text += "\n" + std::to_string(count) + " in " + operation;
  for (const std::string& failure : failures) text += "\n\n" + failure;
  return text;
}

CrashCheckReport checkPowerLosses(const RecordedRun& run, const CrashCheckSettings& settings) {
  return PowerLossCheck(run, settings).check();
}

}  // namespace crash
