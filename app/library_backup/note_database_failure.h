// The note database's one error type, a plain value thrown as an exception. The note database
// class names it NoteDatabase::Failure. Its text (what()) is fixed per case (codes and numbers in
// decimal, UUIDs in upper case):
//   sql                     "vaskmere: <message>"
//   sqlite                  "vaskmere (<code>): <message>"
//   sync                    the sync error's own text
//   unsupportedSchema       "Unsupported notes schema version <version>; this app supports 2"
//   malformedRow            "Malformed note row: <field>"
//   opaqueDocumentConflict  "Refusing to overwrite opaque note document <id>."
//   missingLifecycleTarget  "Lifecycle target <id> does not exist."
//   invalidSchemaVersion    "The notes database has a missing or invalid schema version."
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <variant>

#include "app/vaskmere/vaskmere_sync_error.h"
#include "document/uuid.h"

namespace pallimer {

// The notes schema version this build reads and writes.
inline constexpr std::int64_t kSupportedNotesSchemaVersion = 2;

class NoteDatabaseFailure : public std::exception {
 public:
  struct Sql {
    std::string message;
    bool operator==(const Sql&) const = default;
  };
  struct Sqlite {
    std::int32_t code = 0;  // possibly an extended result code
    std::string message;
    bool operator==(const Sqlite&) const = default;
  };
  struct UnsupportedSchema {
    std::int64_t version = 0;
    bool operator==(const UnsupportedSchema&) const = default;
  };
  struct MalformedRow {
    std::string field;
    bool operator==(const MalformedRow&) const = default;
  };
  struct OpaqueDocumentConflict {
    document::Uuid id;
    bool operator==(const OpaqueDocumentConflict&) const = default;
  };
  struct MissingLifecycleTarget {
    document::Uuid id;
    bool operator==(const MissingLifecycleTarget&) const = default;
  };
  struct InvalidSchemaVersion {
    bool operator==(const InvalidSchemaVersion&) const = default;
  };
  using Case = std::variant<Sql, Sqlite, VaskmereSyncError, UnsupportedSchema, MalformedRow, OpaqueDocumentConflict,
                            MissingLifecycleTarget, InvalidSchemaVersion>;

  NoteDatabaseFailure(Case value);
  // Implicit, so that one case converts where the failure is expected.
  template <typename C>
    requires std::constructible_from<Case, C>
  NoteDatabaseFailure(C value) : NoteDatabaseFailure(Case(std::move(value))) {}
  static NoteDatabaseFailure malformedRow(std::string_view field) { return MalformedRow{std::string(field)}; }

  const Case& value() const noexcept { return value_; }
  const char* what() const noexcept override { return text_.c_str(); }

  bool operator==(const NoteDatabaseFailure& other) const { return value_ == other.value_; }

 private:
  Case value_;
  std::string text_;
};

}  // namespace pallimer
