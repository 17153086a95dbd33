#include "app/note_store/written_notes.h"

#include <algorithm>
#include <vector>

namespace pallimer {

PersistableNotes WrittenNotes::persistable() const {
  NoteIDSet leftOut;
  for (const auto& id : list_.pendingRemoval()) {
    if (list_.notes().contains(id)) leftOut.insert(id);
  }
  // A blank note is left out only when no write ever took it: a draft.
  for (const auto& id : undurableIDs_) {
    const auto position = list_.notes().position(id);
    if (!position || persistedIDs_.contains(id) || durableCandidates_.contains(id)) continue;
    if (list_.notes()[*position].isContentEmpty()) leftOut.insert(id);
  }
  return PersistableNotes(list_.notes(), std::move(leftOut));
}

void WrittenNotes::handOver(const PersistableNotes& notes) {
  std::erase_if(undurableIDs_, [&](const document::Uuid& id) {
    if (!list_.notes().contains(id) || durableCandidates_.contains(id)) return true;
    if (!notes.contains(id)) return false;
    durableCandidates_.insert(id);
    return true;
  });
}

void WrittenNotes::recordWritten(const PersistableNotes& written) {
  // Every other note of written that is still listed is persisted already.
  std::erase_if(unpersistedIDs_, [&](const document::Uuid& id) {
    if (!list_.notes().contains(id) || persistedIDs_.contains(id)) return true;
    if (!written.contains(id)) return false;
    persistedIDs_.insert(id);
    durableCandidates_.insert(id);
    return true;
  });
  recordCreatedAmong([&](const document::Uuid& id) { return written.contains(id); });
}

void WrittenNotes::recordCreatedAmong(const std::function<bool(const document::Uuid&)>& written) {
  std::erase_if(creationCandidates_, [&](const document::Uuid& id) {
    if (!written(id)) return false;
    analytics_.record(AnalyticsEvent::noteCreated());
    return true;
  });
}

void WrittenNotes::trackUnwritten(const document::Uuid& id) {
  if (persistedIDs_.contains(id)) return;
  unpersistedIDs_.insert(id);
  if (!durableCandidates_.contains(id)) undurableIDs_.insert(id);
}

void WrittenNotes::trackEntering(const NoteListSnapshot& incoming) {
  for (const auto& note : incoming.shared()) {
    if (!list_.notes().contains(note->id)) trackUnwritten(note->id);
  }
}

void WrittenNotes::recordCreated(const SharedNotes& written) {
  if (creationCandidates_.empty()) return;
  for (const auto& note : written) {
    if (creationCandidates_.erase(note->id) > 0) analytics_.record(AnalyticsEvent::noteCreated());
  }
}

void WrittenNotes::recordPersisted(const document::Uuid& id) {
  persistedIDs_.insert(id);
  durableCandidates_.insert(id);
}

void WrittenNotes::forget(const document::Uuid& id) {
  persistedIDs_.erase(id);
  durableCandidates_.erase(id);
}

void WrittenNotes::forgetAll() {
  persistedIDs_.clear();
  durableCandidates_.clear();
}

void WrittenNotes::adoptLoaded(NoteIDSet written, NoteIDSet durable) {
  // The few notes still to be reported as created are looked up, not every loaded one.
  recordCreatedAmong([&](const document::Uuid& id) { return written.contains(id); });
  persistedIDs_ = std::move(written);
  durableCandidates_ = std::move(durable);
}

void WrittenNotes::trackListed() {
  unpersistedIDs_.clear();
  undurableIDs_.clear();
  // Every written note is listed: a list of no more notes than those, the usual load, holds no other.
  if (list_.notes().size() == persistedIDs_.size()) return;
  for (const auto& note : list_.notes().shared()) trackUnwritten(note->id);
}

SharedNotes WrittenNotes::blankUnpersisted() const {
  // Only notes not persisted can be such a note: those are looked at, in the list's order.
  std::vector<std::size_t> positions;
  for (const auto& id : unpersistedIDs_) {
    const auto position = list_.notes().position(id);
    if (position && !persistedIDs_.contains(id) && list_.notes()[*position].isContentEmpty()) {
      positions.push_back(*position);
    }
  }
  std::ranges::sort(positions);
  SharedNotes blank;
  for (const std::size_t position : positions) blank.push_back(list_.notes().shared()[position]);
  return blank;
}

void WrittenNotes::adoptReloaded(const SharedNotes& reloaded, const SharedNotes& blankKept) {
  recordCreated(reloaded);
  persistedIDs_.clear();
  for (const auto& note : reloaded) persistedIDs_.insert(note->id);
  durableCandidates_.insert(persistedIDs_.begin(), persistedIDs_.end());
  unpersistedIDs_.clear();
  undurableIDs_.clear();
  for (const auto& note : blankKept) trackUnwritten(note->id);
}

}  // namespace pallimer
