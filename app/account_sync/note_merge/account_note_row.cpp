#include "app/account_sync/note_merge/account_note_row.h"

#include <array>
#include <chrono>
#include <string_view>

#include "app/account_sync/note_merge/account_note_import_failure.h"
#include "document/internet_date_time.h"
#include "document/semantic_document_codec.h"
#include "document/stored_timestamp.h"
#include "document/unicode_text.h"
#include "document/uuid.h"

namespace pallimer {
namespace {

// The internet date-time, with or without a fraction, or any older form that the note database
// reads: a note the library shows can always be brought into an account.
std::optional<document::PreciseTime> instant(std::string_view text) {
  if (const auto internet = document::parseInternetDateTime(text, document::FractionalSeconds::accepted)) {
    return internet;
  }
  const auto stored = document::parseTimestamp(text);
  if (!stored) return std::nullopt;
  const auto seconds = std::chrono::floor<std::chrono::seconds>(*stored);
  return document::PreciseTime{seconds, *stored - seconds};
}

const std::string& required(const std::optional<std::string>& value) {
  if (!value) throw AccountNoteImportFailure::malformedRow();
  return *value;
}

void requireTimestamp(const std::string& text) {
  if (!instant(text)) throw AccountNoteImportFailure::malformedRow();
}

// The tie-break key, in comparison order.
std::array<std::string_view, AccountNoteRow::kColumnCount> key(const AccountNoteRow& row) {
  return {row.document(), row.createdAt(), row.archivedAt() ? std::string_view(*row.archivedAt()) : std::string_view(),
          row.updatedAt(), row.id()};
}

}  // namespace

AccountNoteRow::AccountNoteRow(Values values) {
  if (values.size() != kColumnCount) throw AccountNoteImportFailure::malformedRow();
  if (!values[0] || !document::Uuid::parse(*values[0])) throw AccountNoteImportFailure::malformedRow();
  const std::string& document = required(values[1]);
  const std::string& createdAt = required(values[2]);
  const std::string& updatedAt = required(values[3]);
  requireTimestamp(createdAt);
  requireTimestamp(updatedAt);
  if (values[4]) requireTimestamp(*values[4]);
  const auto decoded = document::SemanticDocumentCodec::decodeStored(document);
  if (!decoded) throw decoded.error();
  id_ = std::move(*values[0]);
  document_ = std::move(*values[1]);
  createdAt_ = std::move(*values[2]);
  updatedAt_ = std::move(*values[3]);
  archivedAt_ = std::move(values[4]);
}

AccountNoteRow AccountNoteRow::withIDOf(const AccountNoteRow& other) const {
  AccountNoteRow row = *this;
  row.id_ = other.id_;
  return row;
}

AccountNoteRow::Values AccountNoteRow::values() const { return {id_, document_, createdAt_, updatedAt_, archivedAt_}; }

const AccountNoteRow& AccountNoteRow::winner(const AccountNoteRow& first, const AccountNoteRow& second) {
  // Valid rows only: both updated_at texts parsed when the rows were made.
  const document::PreciseTime firstTime = *instant(first.updatedAt_);
  const document::PreciseTime secondTime = *instant(second.updatedAt_);
  if (firstTime != secondTime) return firstTime > secondTime ? first : second;
  const auto firstKey = key(first);
  const auto secondKey = key(second);
  for (std::size_t field = 0; field < kColumnCount; ++field) {
    if (document::unicode::canonicallyEqual(firstKey[field], secondKey[field])) continue;
    // string_view compares char as unsigned char: byte order of the UTF-8 texts.
    return firstKey[field] < secondKey[field] ? second : first;
  }
  return first;
}

bool canonicallyEqualValues(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return !a && !b;
  return document::unicode::canonicallyEqual(*a, *b);
}

bool AccountNoteRow::operator==(const AccountNoteRow& other) const {
  // Field by field in place: an import compares every note it finds on both sides.
  return document::unicode::canonicallyEqual(id_, other.id_) &&
         document::unicode::canonicallyEqual(document_, other.document_) &&
         document::unicode::canonicallyEqual(createdAt_, other.createdAt_) &&
         document::unicode::canonicallyEqual(updatedAt_, other.updatedAt_) &&
         canonicallyEqualValues(archivedAt_, other.archivedAt_);
}

}  // namespace pallimer
