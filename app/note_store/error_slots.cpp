/*
 * Keeps failure messages by owner and answers which one is to be shown. A hash map holds the texts
 * and a vector holds the owners in the order they were set; both change together, so an owner is
 * in both or in neither. Clearing the newest owner therefore uncovers the message set before it.
 */
#include "app/note_store/error_slots.h"

#include <algorithm>

#include "document/hash_combine.h"

namespace pallimer {

std::optional<AnalyticsError> ErrorOwner::analyticsError(std::optional<AnalyticsError> lifecycleError) const {
  switch (kind_) {
    case Kind::lifecycle: return lifecycleError;
    case Kind::content: return AnalyticsError::storeSaveFailed;
    case Kind::archiveRead:
    case Kind::archiveFallback: return AnalyticsError::archiveLoadFailed;
    case Kind::commitsRead:
    case Kind::historyRead:
    case Kind::historyRestore: return std::nullopt;
    case Kind::startup: return AnalyticsError::storeStartupFailed;
    case Kind::termination: return AnalyticsError::storeQuitFlushFailed;
  }
  return std::nullopt;
}

std::size_t ErrorOwnerHash::operator()(const ErrorOwner& owner) const noexcept {
  return document::hashCombine(std::hash<int>{}(static_cast<int>(owner.kind())),
                               std::hash<document::Uuid>{}(owner.note()));
}

void ErrorSlots::set(const ErrorOwner& owner, std::string message) {
  errors_[owner] = std::move(message);
  // Setting an owner again moves it to the end: with A, B in order, setting A gives B, A. Without
  // the removal A would be listed twice.
  removeFromOrder(owner);
  order_.push_back(owner);
}

void ErrorSlots::clear(const ErrorOwner& owner) {
  errors_.erase(owner);
  removeFromOrder(owner);
}

void ErrorSlots::clearAll() {
  errors_.clear();
  order_.clear();
}

std::optional<std::string> ErrorSlots::newestMessage() const {
  if (order_.empty()) return std::nullopt;
  // The lookup finds its key because set and clear change the map and the order together.
  return errors_.at(order_.back());
}

std::optional<std::string> ErrorSlots::message(const ErrorOwner& owner) const {
  const auto found = errors_.find(owner);
  if (found == errors_.end()) return std::nullopt;
  return found->second;
}

void ErrorSlots::removeFromOrder(const ErrorOwner& owner) { std::erase(order_, owner); }

}  // namespace pallimer
