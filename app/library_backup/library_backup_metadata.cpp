/*
 * Converts a backup's record to JSON text and back. The helpers check the kind of each value and
 * throw an error that names the key, so decode() either returns a full record or throws. It does
 * not compare the format with kLibraryBackupFormat; acceptFolder() in the storage does that.
 */
#include "app/library_backup/library_backup_metadata.h"

#include <cmath>
#include <cstdlib>

#include "app/library_backup/library_backup_failure.h"
#include "document/json_reader.h"
#include "document/json_writer.h"

namespace pallimer {
namespace {

using document::JSONObject;
using document::JSONValue;

std::string text(const JSONObject& object, std::string_view key) {
  const auto* value = requiredMember(object, key).as<std::string_view>();
  if (value == nullptr) throw LibraryRecordDecodingError(std::string(key) + " is not a string");
  // A copy, so the record does not depend on the parsed document, which ends with decode().
  return std::string(*value);
}

// strtod over the number's source text; out-of-range values read as infinities, which is how a
// record with an absurd capture time reaches the format check instead of failing to decode.
double number(const JSONObject& object, std::string_view key) {
  const auto* value = requiredMember(object, key).as<document::JSONNumber>();
  if (value == nullptr) throw LibraryRecordDecodingError(std::string(key) + " is not a number");
  // strtod() reads up to a terminating zero, which the std::string supplies.
  const std::string source(value->text);
  return std::strtod(source.c_str(), nullptr);
}

std::int64_t integer(const JSONObject& object, std::string_view key) {
  const double value = number(object, key);
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // 2^63 is exact as a double but one more than the largest int64, so the upper test is >= while
  // -2^63 itself passes. Outside these bounds the cast would be undefined. 1e2 is accepted as 100,
  // unlike in signedInteger(); 1.5 is refused.
  if (!std::isfinite(value) || std::trunc(value) != value || value < -kLimit || value >= kLimit) {
    throw LibraryRecordDecodingError(std::string(key) + " is not an integer");
  }
  return static_cast<std::int64_t>(value);
}

const JSONObject& object(const JSONValue& value, std::string_view what) {
  const auto* result = value.as<JSONObject>();
  if (result == nullptr) throw LibraryRecordDecodingError(std::string(what) + " is not an object");
  return *result;
}

LibraryBackupIdentity identityFrom(const JSONObject& identity) {
  LibraryBackupIdentity result{text(identity, "localID"), text(identity, "databasePath"), std::nullopt};
  const JSONValue* account = identity.find("account");
  // A missing key and a null both mean a library without an account. Anything else has to decode,
  // so a damaged account is an error and does not turn into a local library.
  if (account != nullptr && account->as<document::JSONNull>() == nullptr) {
    result.account = AccountKey::fromJSON(*account);
    if (!result.account) throw LibraryRecordDecodingError("account is not an account key");
  }
  return result;
}

}  // namespace

const JSONValue& requiredMember(const JSONObject& object, std::string_view key) {
  const JSONValue* value = object.find(key);
  if (value == nullptr) throw LibraryRecordDecodingError("missing key " + std::string(key));
  return *value;
}

std::string LibraryBackupMetadata::encode() const {
  // JSON has no infinity or NaN, and a reader would refuse such a record anyway.
  if (!std::isfinite(secondsSinceRecordEpoch(capturedAt))) throw LibraryBackupFailure(LibraryBackupFailure::Kind::invalidMetadata);
  document::JSONWriter writer;
  writer.beginObject().key("format").integer(format).key("identity").beginObject();
  writer.key("localID").string(identity.localID).key("databasePath").string(identity.databasePath);
  // Without an account the key is left out, which identityFrom() reads back as no account.
  if (identity.account) identity.account->writeJSON(writer.key("account"));
  writer.endObject();
  writer.key("capturedAt").number(secondsSinceRecordEpoch(capturedAt));
  writer.key("digest").string(digest).key("fingerprint").string(fingerprint).endObject();
  return writer.text();
}

LibraryBackupMetadata LibraryBackupMetadata::decode(std::string_view json) {
  const auto read = document::readJSON(json);
  if (!read) throw LibraryRecordDecodingError("not JSON: " + read.error().description());
  // root refers into read, which therefore has to live until the last member is taken.
  const JSONObject& root = object(read->root, "record");
  LibraryBackupMetadata metadata;
  metadata.format = integer(root, "format");
  metadata.identity = identityFrom(object(requiredMember(root, "identity"), "identity"));
  metadata.capturedAt = fromSecondsSinceRecordEpoch(number(root, "capturedAt"));
  metadata.digest = text(root, "digest");
  metadata.fingerprint = text(root, "fingerprint");
  return metadata;
}

}  // namespace pallimer
