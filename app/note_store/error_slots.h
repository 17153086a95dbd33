// The note store's error slots: one per source of failure (one per note for archiving, restoring
// and retiring), each set by its operation's failure and cleared by its next success. The message
// shown is that of the slot set most recently and still set, so clearing one slot uncovers an
// older message that is still true instead of hiding it.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/analytics/analytics_event.h"
#include "document/uuid.h"

namespace pallimer {

class ErrorOwner {
 public:
  enum class Kind { lifecycle, content, archiveRead, archiveFallback, commitsRead, historyRead, historyRestore, startup, termination };

  static ErrorOwner lifecycle(const document::Uuid& note) { return ErrorOwner(Kind::lifecycle, note); }
  static ErrorOwner content() { return ErrorOwner(Kind::content); }
  static ErrorOwner archiveRead() { return ErrorOwner(Kind::archiveRead); }
  static ErrorOwner archiveFallback() { return ErrorOwner(Kind::archiveFallback); }
  static ErrorOwner commitsRead() { return ErrorOwner(Kind::commitsRead); }
  static ErrorOwner historyRead(const document::Uuid& note) { return ErrorOwner(Kind::historyRead, note); }
  static ErrorOwner historyRestore(const document::Uuid& note) { return ErrorOwner(Kind::historyRestore, note); }
  static ErrorOwner startup() { return ErrorOwner(Kind::startup); }
  static ErrorOwner termination() { return ErrorOwner(Kind::termination); }

  Kind kind() const { return kind_; }
  // The note of a lifecycle or history slot; the nil UUID for the others.
  const document::Uuid& note() const { return note_; }

  // The error code a slot records when it is set; the lifecycle slot's comes from its caller.
  std::optional<AnalyticsError> analyticsError(std::optional<AnalyticsError> lifecycleError) const;

  bool operator==(const ErrorOwner&) const = default;

 private:
  explicit ErrorOwner(Kind kind, document::Uuid note = {}) : kind_(kind), note_(note) {}
  Kind kind_;
  document::Uuid note_;
};

struct ErrorOwnerHash {
  std::size_t operator()(const ErrorOwner& owner) const noexcept;
};

class ErrorSlots {
 public:
  // Puts message into owner's slot and makes it the newest.
  void set(const ErrorOwner& owner, std::string message);
  void clear(const ErrorOwner& owner);
  void clearAll();

  // The newest slot's message; none when no slot is set.
  std::optional<std::string> newestMessage() const;
  const std::vector<ErrorOwner>& order() const { return order_; }
  std::optional<std::string> message(const ErrorOwner& owner) const;

 private:
  void removeFromOrder(const ErrorOwner& owner);

  std::unordered_map<ErrorOwner, std::string, ErrorOwnerHash> errors_;
  std::vector<ErrorOwner> order_;  // oldest first, each owner once
};

}  // namespace pallimer
