// The one error of the account note import's own: a notes row that is not a valid note (wrong
// column count, a missing required column, an id that is no UUID, a timestamp that does not parse).
// Engine errors and the document codec's errors pass through unchanged.
#pragma once

#include <exception>

namespace pallimer {

class AccountNoteImportFailure : public std::exception {
 public:
  enum class Kind { malformedRow };

  static AccountNoteImportFailure malformedRow() { return AccountNoteImportFailure(Kind::malformedRow); }

  Kind kind() const { return kind_; }
  const char* what() const noexcept override;
  bool operator==(const AccountNoteImportFailure& other) const { return kind_ == other.kind_; }

 private:
  explicit AccountNoteImportFailure(Kind kind) : kind_(kind) {}
  Kind kind_;
};

}  // namespace pallimer
