// One row of the notes table as the account note import and merge see it: the five column texts
// exactly as stored (id, document, created_at, updated_at, archived_at), checked on construction
// but never normalised, so writing a row back gives the same bytes.
//
// Equality is canonical: texts that differ only in composed or decomposed characters are equal.
// The latest-write rule picks the row whose updated_at is the later instant; on a tie it compares
// the keys (document, created_at, archived_at or "", updated_at, id) at the first field that is not
// canonically equal, by raw UTF-8 bytes, and the greater wins, the first on a full tie.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace pallimer {

class AccountNoteRow {
 public:
  using Values = std::vector<std::optional<std::string>>;
  static constexpr std::size_t kColumnCount = 5;

  // Checks, in this order: five values; a UUID id; document, created_at and updated_at present;
  // created_at, updated_at, then a present archived_at parse as internet date-times (fractions
  // allowed) or in an older form the note database reads; the document decodes. Throws AccountNoteImportFailure::malformedRow, or the document
  // codec's document::SemanticDocumentError unchanged for the last check.
  explicit AccountNoteRow(Values values);

  const std::string& id() const { return id_; }
  const std::string& document() const { return document_; }
  const std::string& createdAt() const { return createdAt_; }
  const std::string& updatedAt() const { return updatedAt_; }
  const std::optional<std::string>& archivedAt() const { return archivedAt_; }

  // This row under the id text of another valid row: valid without checking again (the document
  // is not decoded a second time).
  AccountNoteRow withIDOf(const AccountNoteRow& other) const;

  // The five column values in column order; only archived_at can be absent.
  Values values() const;

  // The row that wins of two versions of one note; one of the two, unchanged.
  static const AccountNoteRow& winner(const AccountNoteRow& first, const AccountNoteRow& second);

  bool operator==(const AccountNoteRow& other) const;

 private:
  std::string id_;
  std::string document_;
  std::string createdAt_;
  std::string updatedAt_;
  std::optional<std::string> archivedAt_;
};

// Canonical equality of optional texts: absent equals only absent.
bool canonicallyEqualValues(const std::optional<std::string>& a, const std::optional<std::string>& b);

}  // namespace pallimer
