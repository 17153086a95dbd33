/*
 * Converts an account registry snapshot to JSON text and back. Encoding writes the members of the
 * objects built here in alphabetical order and leaves out empty optionals. Decoding looks members
 * up by name, so their order does not matter and unknown ones are ignored. The small readers throw
 * Undecodable at the first value they cannot accept, and decodeRegistry turns that into an empty
 * result, so a caller gets a whole snapshot or none. A new field needs a line in both the matching
 * write and read function, or it is lost on the next save.
 */
#include "app/account_state/account_registry_codec.h"

#include "app/library_backup/json_integer.h"
#include "document/json_reader.h"
#include "document/json_writer.h"

namespace pallimer {
namespace {

using document::JSONArray;
using document::JSONObject;
using document::JSONValue;
using document::JSONWriter;

// Any refusal while decoding; caught at the top and turned into "not a registry".
struct Undecodable {};

// An empty list is written as [] and not left out, because readRecord requires
// retained_database_paths to be present.
void writeStrings(JSONWriter& writer, const std::vector<std::string>& texts) {
  writer.beginArray();
  for (const std::string& text : texts) writer.string(text);
  writer.endArray();
}

// catalog_generation and reservation_id are left out when empty, which the reader's optional turns
// back into nullopt.
void writeBootstrap(JSONWriter& writer, const AccountBootstrapState& bootstrap) {
  writer.beginObject();
  if (bootstrap.catalogGeneration) writer.key("catalog_generation").integer(*bootstrap.catalogGeneration);
  writer.key("intended_commit").string(bootstrap.intendedCommit);
  if (bootstrap.reservationID) writer.key("reservation_id").string(*bootstrap.reservationID);
  writer.key("source_database_path").string(bootstrap.sourceDatabasePath).endObject();
}

void writeRecord(JSONWriter& writer, const AccountRecord& record) {
  writer.beginObject();
  // key() gives back the writer, so the nested object becomes the value of the member just named;
  // the key must be written only when a value follows.
  if (record.bootstrap) writeBootstrap(writer.key("bootstrap"), *record.bootstrap);
  writer.key("database_path").string(record.databasePath);
  record.key.writeJSON(writer.key("key"));
  writer.key("local_id").string(record.localID).key("local_state").string(rawValue(record.localState));
  if (record.needsImport) writer.key("needs_import").boolean(*record.needsImport);
  if (record.pendingPushCommit) writer.key("pending_push_commit").string(*record.pendingPushCommit);
  if (record.remoteHead) writer.key("remote_head").string(*record.remoteHead);
  writeStrings(writer.key("retained_database_paths"), record.retainedDatabasePaths);
  if (record.route) record.route->writeJSON(writer.key("route"));
  writer.endObject();
}

// Keep the calls in alphabetical order of their keys when adding a member, with optional ones in
// their place among the rest.
void writeJournal(JSONWriter& writer, const AccountSwitchJournal& journal) {
  writer.beginObject().key("candidate_database_path").string(journal.candidateDatabasePath);
  if (journal.fromAccount) journal.fromAccount->writeJSON(writer.key("from_account"));
  // Written in upper case, and parsed back into a Uuid by readJournal, so compare ids as Uuid
  // values and not as text.
  writer.key("id").string(journal.id.upperText());
  if (journal.intendedCommit) writer.key("intended_commit").string(*journal.intendedCommit);
  if (journal.preservesDirtyCache) writer.key("preserves_dirty_cache").boolean(*journal.preservesDirtyCache);
  writer.key("source_database_path").string(journal.sourceDatabasePath);
  if (journal.targetNeedsImport) writer.key("target_needs_import").boolean(*journal.targetNeedsImport);
  if (journal.toAccount) journal.toAccount->writeJSON(writer.key("to_account"));
  writer.endObject();
}

// A member that is present and not null.
const JSONValue* present(const JSONObject& object, std::string_view key) {
  const JSONValue* value = object.find(key);
  return value == nullptr || value->as<document::JSONNull>() != nullptr ? nullptr : value;
}

// A null counts as missing: "local_id": null is refused just like a record without local_id.
const JSONValue& required(const JSONObject& object, std::string_view key) {
  const JSONValue* value = present(object, key);
  if (value == nullptr) throw Undecodable{};
  return *value;
}

// The reference points into the parsed document and is valid only while decodeRegistry holds it.
const JSONObject& asObject(const JSONValue& value) {
  const auto* object = value.as<JSONObject>();
  if (object == nullptr) throw Undecodable{};
  return *object;
}

// Copies the text, since the view belongs to the parsed document and the snapshot outlives it.
std::string asText(const JSONValue& value) {
  const auto* text = value.as<std::string_view>();
  if (text == nullptr) throw Undecodable{};
  return std::string(*text);
}

// Accepts only a JSON true or false; a number such as 1 or the text "true" is refused.
bool asBool(const JSONValue& value) {
  const auto* flag = value.as<bool>();
  if (flag == nullptr) throw Undecodable{};
  return *flag;
}

std::int64_t asSigned(const JSONValue& value) {
  const auto number = signedInteger(value);
  if (!number) throw Undecodable{};
  return *number;
}

AccountKey asKey(const JSONValue& value) {
  auto key = AccountKey::fromJSON(value);
  if (!key) throw Undecodable{};
  return std::move(*key);
}

// One element that is not text refuses the whole list: ["a", 1] throws and does not yield just
// "a".
std::vector<std::string> asTexts(const JSONValue& value) {
  const auto* array = value.as<JSONArray>();
  if (array == nullptr) throw Undecodable{};
  std::vector<std::string> texts;
  texts.reserve(array->size());
  for (const JSONValue& element : *array) texts.push_back(asText(element));
  return texts;
}

// Only an absent or null member gives nullopt. A present value of the wrong kind still throws from
// read, so damage is not mistaken for "not set": "needs_import": null gives nullopt, while
// "needs_import": "yes" refuses the registry.
template <typename T, typename Read>
std::optional<T> optional(const JSONObject& object, std::string_view key, Read read) {
  const JSONValue* value = present(object, key);
  if (value == nullptr) return std::nullopt;
  return read(*value);
}

AccountBootstrapState readBootstrap(const JSONObject& object) {
  return AccountBootstrapState{
      .intendedCommit = asText(required(object, "intended_commit")),
      .sourceDatabasePath = asText(required(object, "source_database_path")),
      .reservationID = optional<std::string>(object, "reservation_id", asText),
      .catalogGeneration = optional<std::int64_t>(object, "catalog_generation", asSigned),
  };
}

AccountRecord readRecord(const JSONObject& object) {
  AccountRecord record;
  record.key = asKey(required(object, "key"));
  record.localID = asText(required(object, "local_id"));
  record.databasePath = asText(required(object, "database_path"));
  // fromJSON reports failure as an empty optional; without this throw an unreadable route would
  // look like a record that has none.
  record.route = optional<AccountRoute>(object, "route", [](const JSONValue& value) {
    auto route = AccountRoute::fromJSON(value);
    if (!route) throw Undecodable{};
    return std::move(*route);
  });
  // An unknown state name refuses the whole registry instead of falling back to a default, so a
  // newly added state makes the file undecodable for builds that lack it.
  const auto state = accountLocalState(asText(required(object, "local_state")));
  if (!state) throw Undecodable{};
  record.localState = *state;
  record.retainedDatabasePaths = asTexts(required(object, "retained_database_paths"));
  record.bootstrap = optional<AccountBootstrapState>(object, "bootstrap",
                                                      [](const JSONValue& value) { return readBootstrap(asObject(value)); });
  record.pendingPushCommit = optional<std::string>(object, "pending_push_commit", asText);
  record.needsImport = optional<bool>(object, "needs_import", asBool);
  record.remoteHead = optional<std::string>(object, "remote_head", asText);
  return record;
}

// The id is parsed first because a failed parse has to throw before the journal is built; the
// remaining members are checked while it is being filled.
AccountSwitchJournal readJournal(const JSONObject& object) {
  const auto id = document::Uuid::parse(asText(required(object, "id")));
  if (!id) throw Undecodable{};
  return AccountSwitchJournal{
      .id = *id,
      .fromAccount = optional<AccountKey>(object, "from_account", asKey),
      .toAccount = optional<AccountKey>(object, "to_account", asKey),
      .sourceDatabasePath = asText(required(object, "source_database_path")),
      .candidateDatabasePath = asText(required(object, "candidate_database_path")),
      .intendedCommit = optional<std::string>(object, "intended_commit", asText),
      .targetNeedsImport = optional<bool>(object, "target_needs_import", asBool),
      .preservesDirtyCache = optional<bool>(object, "preserves_dirty_cache", asBool),
  };
}

// Top-level members may be missing, and the snapshot then keeps its default for them, so {}
// decodes successfully. Inside a record or journal the required members stay mandatory.
AccountRegistrySnapshot readSnapshot(const JSONObject& object) {
  AccountRegistrySnapshot snapshot;
  // The version is only copied, not judged: a file with format_version 99 decodes if the rest
  // fits, and the caller has to decide whether it supports that version.
  if (const auto* version = present(object, "format_version")) snapshot.formatVersion = asSigned(*version);
  if (const auto* path = present(object, "anonymous_database_path")) snapshot.anonymousDatabasePath = asText(*path);
  if (const auto* retired = present(object, "retired_anonymous_database_paths")) {
    snapshot.retiredAnonymousDatabasePaths = asTexts(*retired);
  }
  snapshot.activeAccount = optional<AccountKey>(object, "active_account", asKey);
  if (const auto* accounts = present(object, "accounts")) {
    const auto* array = accounts->as<JSONArray>();
    if (array == nullptr) throw Undecodable{};
    // A single bad record fails everything. With three accounts of which the second lacks
    // local_id, the result is no snapshot, not one with two accounts that a later save would make
    // permanent.
    for (const JSONValue& record : *array) snapshot.accounts.push_back(readRecord(asObject(record)));
  }
  snapshot.pendingSwitch = optional<AccountSwitchJournal>(object, "pending_switch",
                                                          [](const JSONValue& value) { return readJournal(asObject(value)); });
  if (const auto* deletions = present(object, "pending_deletions")) {
    const auto* array = deletions->as<JSONArray>();
    if (array == nullptr) throw Undecodable{};
    for (const JSONValue& key : *array) snapshot.pendingDeletions.push_back(asKey(key));
  }
  if (const auto* generation = present(object, "generation")) {
    // Read as unsigned to match the writer: a generation of 9223372036854775808 fits std::uint64_t
    // but would be out of range for asSigned.
    const auto value = unsignedInteger(*generation);
    if (!value) throw Undecodable{};
    snapshot.generation = *value;
  }
  return snapshot;
}

}  // namespace

// Fixed member order and omitted optionals mean that equal snapshots give equal text. Slashes are
// escaped, so the path a/b is written as a\/b.
std::string encodeRegistry(const AccountRegistrySnapshot& snapshot) {
  JSONWriter writer(document::SlashEscaping::escaped);
  writer.beginObject().key("accounts").beginArray();
  for (const AccountRecord& record : snapshot.accounts) writeRecord(writer, record);
  writer.endArray();
  // No active account is expressed by leaving the member out; the reader would treat a null the
  // same way.
  if (snapshot.activeAccount) snapshot.activeAccount->writeJSON(writer.key("active_account"));
  writer.key("anonymous_database_path").string(snapshot.anonymousDatabasePath);
  writer.key("format_version").integer(snapshot.formatVersion);
  writer.key("generation").unsignedInteger(snapshot.generation);
  writer.key("pending_deletions").beginArray();
  for (const AccountKey& key : snapshot.pendingDeletions) key.writeJSON(writer);
  writer.endArray();
  if (snapshot.pendingSwitch) writeJournal(writer.key("pending_switch"), *snapshot.pendingSwitch);
  writeStrings(writer.key("retired_anonymous_database_paths"), snapshot.retiredAnonymousDatabasePaths);
  writer.endObject();
  return writer.text();
}

// Text that is not JSON and JSON of the wrong shape give the same empty result: [] parses, but its
// root is not an object. The parsed document is held in read until the return, because the readers
// use references and views into it.
std::optional<AccountRegistrySnapshot> decodeRegistry(std::string_view json) {
  const auto read = document::readJSON(json);
  if (!read) return std::nullopt;
  // Only Undecodable is caught, so an unrelated exception such as std::bad_alloc reaches the
  // caller and is not reported as an unreadable registry.
  try {
    return readSnapshot(asObject(read->root));
  } catch (const Undecodable&) {
    return std::nullopt;
  }
}

}  // namespace pallimer
