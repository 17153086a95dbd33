// Which notes of the list are written: persisted (the database holds them) or durable candidates
// (handed to a save or commit). A save or commit looks only at the notes that are not yet, kept
// apart as notes join the list, so that its work follows the change and not the library's size.
#include <algorithm>

#include "app/note_store/note_store.h"

namespace pallimer {

PersistableNotes NoteStore::persistableNotes() const {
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

void NoteStore::handOver(const PersistableNotes& notes) {
  std::erase_if(undurableIDs_, [&](const document::Uuid& id) {
    if (!list_.notes().contains(id) || durableCandidates_.contains(id)) return true;
    if (!notes.contains(id)) return false;
    durableCandidates_.insert(id);
    return true;
  });
}

void NoteStore::recordWritten(const PersistableNotes& written) {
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

void NoteStore::recordCreatedAmong(const std::function<bool(const document::Uuid&)>& written) {
  std::erase_if(analyticsCreationCandidates_, [&](const document::Uuid& id) {
    if (!written(id)) return false;
    analytics_.record(AnalyticsEvent::noteCreated());
    return true;
  });
}

void NoteStore::trackUnwritten(const document::Uuid& id) {
  if (persistedIDs_.contains(id)) return;
  unpersistedIDs_.insert(id);
  if (!durableCandidates_.contains(id)) undurableIDs_.insert(id);
}

void NoteStore::trackEntering(const NoteListSnapshot& incoming) {
  for (const auto& note : incoming.shared()) {
    if (!list_.notes().contains(note->id)) trackUnwritten(note->id);
  }
}

void NoteStore::recordCreatedNotes(const std::vector<document::Uuid>& written) {
  if (analyticsCreationCandidates_.empty()) return;
  for (const auto& id : written) {
    if (analyticsCreationCandidates_.erase(id) > 0) analytics_.record(AnalyticsEvent::noteCreated());
  }
}

}  // namespace pallimer
