// Why a library could not be used, coarse enough to decide what the user is offered: an update
// (updateRequired), a restore (corruption), fixing the cause and retrying (operational), or
// nothing known (unknown). Written as its case with its value in parentheses: corruption(schema),
// operational(busy), updateRequired(3), unknown.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace pallimer {

// Raw values are the case names; the restore journal stores them.
enum class LibraryCorruption { storage, schema, noteIdentity, timestamp, document };
enum class LibraryOperationalFailure { permission, diskFull, busy, io, cancelled };

std::string_view rawValue(LibraryCorruption corruption);
std::string_view rawValue(LibraryOperationalFailure failure);
std::optional<LibraryCorruption> libraryCorruptionFromRaw(std::string_view raw);
std::optional<LibraryOperationalFailure> libraryOperationalFailureFromRaw(std::string_view raw);

class LibraryFailureDiagnosis {
 public:
  enum class Kind { updateRequired, corruption, operational, unknown };

  static LibraryFailureDiagnosis updateRequired(std::int64_t schemaVersion) {
    return LibraryFailureDiagnosis(Kind::updateRequired, schemaVersion);
  }
  static LibraryFailureDiagnosis corruption(LibraryCorruption where) {
    return LibraryFailureDiagnosis(Kind::corruption, static_cast<std::int64_t>(where));
  }
  static LibraryFailureDiagnosis operational(LibraryOperationalFailure why) {
    return LibraryFailureDiagnosis(Kind::operational, static_cast<std::int64_t>(why));
  }
  static LibraryFailureDiagnosis unknown() { return LibraryFailureDiagnosis(Kind::unknown, 0); }

  // A bare SQLite result code, primary or extended: only the low 8 bits count.
  static LibraryFailureDiagnosis sqlite(int code);
  // Any error; never throws. A null pointer is unknown.
  static LibraryFailureDiagnosis classify(const std::exception_ptr& error);

  Kind kind() const { return kind_; }
  // The file itself is damaged or too new (updateRequired or corruption), whatever the operation.
  bool isLibraryFileFailure() const { return kind_ == Kind::updateRequired || kind_ == Kind::corruption; }
  // Meaningful only for the matching kind.
  std::int64_t schemaVersion() const { return value_; }
  LibraryCorruption corruption() const { return static_cast<LibraryCorruption>(value_); }
  LibraryOperationalFailure operational() const { return static_cast<LibraryOperationalFailure>(value_); }

  std::string text() const;
  bool operator==(const LibraryFailureDiagnosis&) const = default;

 private:
  LibraryFailureDiagnosis(Kind kind, std::int64_t value) : kind_(kind), value_(value) {}

  Kind kind_;
  std::int64_t value_;
};

}  // namespace pallimer
