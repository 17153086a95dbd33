/*
 * Composes the text of a note database error once, at construction, by visiting the variant that
 * holds the case; what() then only hands out the stored string and can stay noexcept.
 */
#include "app/library_backup/note_database_failure.h"

namespace pallimer {
namespace {

// std::visit must be able to call this with every alternative of Case, so a new case needs a text
// here too.
struct FailureText {
  using F = NoteDatabaseFailure;
  std::string operator()(const F::Sql& f) const { return "vaskmere: " + f.message; }
  std::string operator()(const F::Sqlite& f) const { return "vaskmere (" + std::to_string(f.code) + "): " + f.message; }
  std::string operator()(const VaskmereSyncError& f) const { return f.text(); }
  std::string operator()(const F::UnsupportedSchema& f) const {
    return "Unsupported notes schema version " + std::to_string(f.version) + "; this app supports " +
           std::to_string(kSupportedNotesSchemaVersion);
  }
  std::string operator()(const F::MalformedRow& f) const { return "Malformed note row: " + f.field; }
  std::string operator()(const F::OpaqueDocumentConflict& f) const {
    return "Refusing to overwrite opaque note document " + f.id.upperText() + ".";
  }
  std::string operator()(const F::MissingLifecycleTarget& f) const {
    return "Lifecycle target " + f.id.upperText() + " does not exist.";
  }
  std::string operator()(const F::InvalidSchemaVersion&) const {
    return "The notes database has a missing or invalid schema version.";
  }
};

}  // namespace

// value_ is declared before text_ and so initialized first. The visit reads value_, since the
// parameter has already been moved from.
NoteDatabaseFailure::NoteDatabaseFailure(Case value)
    : value_(std::move(value)), text_(std::visit(FailureText{}, value_)) {}

}  // namespace pallimer
