/*
 * Converts a restore journal to one JSON object and back. encode writes the fields in a fixed
 * order and leaves out absent optional ones; decode looks each field up by key and goes through
 * small typed readers that either return a value or throw a decoding error naming the field. Both
 * sides share the phase names and the record's date conversion. A new field needs a line in both
 * functions, or it is lost when the journal is rewritten.
 */
#include "app/library_backup/library_recovery_journal.h"

#include <array>
#include <cmath>
#include <cstdlib>

#include "app/library_backup/json_integer.h"
#include "app/library_backup/library_backup_failure.h"
#include "app/library_backup/library_backup_metadata.h"
#include "document/json_reader.h"
#include "document/json_writer.h"

namespace pallimer {
namespace {

using document::JSONObject;
using document::JSONValue;
using Decoding = LibraryRecordDecodingError;

// Indexed by the numeric value of LibraryRecoveryPhase, so the order must match the enum's. The
// names are stored in journals: changing one makes existing journals undecodable.
constexpr std::array<std::string_view, 5> kPhaseNames = {"prepared", "preserved", "ready", "installed", "activated"};

// Absent for a missing key and for null alike.
const JSONValue* optional(const JSONObject& object, std::string_view key) {
  // Optional fields go through here, required ones through requiredMember. A value that is present
  // with the wrong type is still returned, so the typed reader after it throws instead of taking
  // it as absent.
  const JSONValue* value = object.find(key);
  return value == nullptr || value->as<document::JSONNull>() != nullptr ? nullptr : value;
}

// The reference points into the given value and is good only as long as the parsed tree lives.
const JSONObject& objectOf(const JSONValue& value, std::string_view what) {
  const auto* object = value.as<JSONObject>();
  if (object == nullptr) throw Decoding(std::string(what) + " is not an object");
  return *object;
}

std::string textOf(const JSONValue& value, std::string_view what) {
  const auto* text = value.as<std::string_view>();
  if (text == nullptr) throw Decoding(std::string(what) + " is not a string");
  return std::string(*text);
}

std::int64_t signedOf(const JSONValue& value, std::string_view what) {
  const auto result = signedInteger(value);
  if (!result) throw Decoding(std::string(what) + " is not an integer");
  return *result;
}

// Fractions and whole numbers are both accepted. The number's text is copied into a string because
// strtod needs a terminating NUL, which a view does not promise.
LibraryDate dateOf(const JSONValue& value, std::string_view what) {
  const auto* number = value.as<document::JSONNumber>();
  if (number == nullptr) throw Decoding(std::string(what) + " is not a number");
  return fromSecondsSinceRecordEpoch(std::strtod(std::string(number->text).c_str(), nullptr));
}

// Two ways to fail: a value that is no string throws in textOf, a string that does not parse
// throws here.
document::Uuid uuidOf(const JSONValue& value, std::string_view what) {
  const auto uuid = document::Uuid::parse(textOf(value, what));
  if (!uuid) throw Decoding(std::string(what) + " is not a UUID");
  return *uuid;
}

AccountRoute routeOf(const JSONValue& value, std::string_view what) {
  auto route = AccountRoute::fromJSON(value);
  if (!route) throw Decoding(std::string(what) + " is not an account route");
  return *route;
}

LibraryBackupIdentity identityOf(const JSONValue& value) {
  const JSONObject& object = objectOf(value, "identity");
  LibraryBackupIdentity identity{textOf(requiredMember(object, "localID"), "localID"),
                                 textOf(requiredMember(object, "databasePath"), "databasePath"), std::nullopt};
  // A missing or null account leaves the identity without one, but an account that is present and
  // malformed fails the whole journal, so damage is not mistaken for a library without an account.
  if (const JSONValue* account = optional(object, "account")) {
    identity.account = AccountKey::fromJSON(*account);
    if (!identity.account) throw Decoding("account is not an account key");
  }
  return identity;
}

// JSON has no notation for infinity or NaN, so such a date is refused here before it reaches the
// writer.
double finiteSeconds(LibraryDate date) {
  const double seconds = secondsSinceRecordEpoch(date);
  if (!std::isfinite(seconds)) throw LibraryBackupFailure(LibraryBackupFailure::Kind::invalidMetadata);
  return seconds;
}

}  // namespace

// The cast is the index: ready is 2 and gives "ready". There is no range check, so the phase must
// be one of the declared cases.
std::string_view rawValue(LibraryRecoveryPhase phase) { return kPhaseNames[static_cast<std::size_t>(phase)]; }

// The inverse of rawValue, by exact comparison: "installed" gives index 3, while "Installed" or an
// empty text gives nothing.
std::optional<LibraryRecoveryPhase> libraryRecoveryPhaseFromRaw(std::string_view raw) {
  for (std::size_t i = 0; i < kPhaseNames.size(); ++i) {
    if (kPhaseNames[i] == raw) return static_cast<LibraryRecoveryPhase>(i);
  }
  return std::nullopt;
}

// The text is built in a local writer and returned only when complete, so a date refused midway
// leaves the caller with an exception and no partial journal.
std::string LibraryRecoveryJournal::encode() const {
  document::JSONWriter writer;
  writer.beginObject().key("format").integer(format);
  writer.key("attempt").string(attempt.upperText()).key("incident").string(incident.upperText());
  writer.key("identity").beginObject().key("localID").string(identity.localID);
  writer.key("databasePath").string(identity.databasePath);
  // The key is written first and the writer passed on, so the account's own JSON becomes that
  // key's value. The stamps and routes below are nested the same way.
  if (identity.account) identity.account->writeJSON(writer.key("account"));
  writer.endObject();
  writer.key("kind").string(rawValue(kind)).key("capturedAt").number(finiteSeconds(capturedAt));
  if (applicationSchemaVersion) writer.key("applicationSchemaVersion").integer(*applicationSchemaVersion);
  if (applicationVersion) writer.key("applicationVersion").string(*applicationVersion);
  if (applicationBuild) writer.key("applicationBuild").string(*applicationBuild);
  originalStamp.writeJSON(writer.key("originalStamp"));
  if (installStamp) installStamp->writeJSON(writer.key("installStamp"));
  writer.key("candidateDigest").string(candidateDigest).key("candidateFingerprint").string(candidateFingerprint);
  if (backupCapturedAt) writer.key("backupCapturedAt").number(finiteSeconds(*backupCapturedAt));
  if (remoteRoute) remoteRoute->writeJSON(writer.key("remoteRoute"));
  if (remoteDownloadedAt) writer.key("remoteDownloadedAt").number(finiteSeconds(*remoteDownloadedAt));
  if (remoteRegistryGeneration) writer.key("remoteRegistryGeneration").unsignedInteger(*remoteRegistryGeneration);
  if (remoteRegistryRoute) remoteRegistryRoute->writeJSON(writer.key("remoteRegistryRoute"));
  writer.key("originals").beginObject();
  // A map iterates in order of its names, so equal journals encode their originals in the same
  // order. With no originals the object is still written, empty, because decode requires the key.
  for (const auto& [name, digest] : originals) writer.key(name).string(digest);
  writer.endObject();
  writer.key("phase").string(rawValue(phase)).endObject();
  return writer.text();
}

// The fields are read in a fixed order whatever the order in the text, so with several faults the
// first in this order is reported. An exception leaves no half-filled journal behind.
LibraryRecoveryJournal LibraryRecoveryJournal::decode(std::string_view json) {
  const auto read = document::readJSON(json);
  if (!read) throw Decoding("not JSON: " + read.error().description());
  const JSONObject& root = objectOf(read->root, "journal");
  LibraryRecoveryJournal journal;
  // Any integer that fits is kept as read, even one other than kRecoveryJournalFormat.
  journal.format = signedOf(requiredMember(root, "format"), "format");
  journal.attempt = uuidOf(requiredMember(root, "attempt"), "attempt");
  journal.incident = uuidOf(requiredMember(root, "incident"), "incident");
  journal.identity = identityOf(requiredMember(root, "identity"));
  const auto kind = libraryCorruptionFromRaw(textOf(requiredMember(root, "kind"), "kind"));
  // A kind this build does not know is an error; the field's default of storage does not stand in
  // for it.
  if (!kind) throw Decoding("unknown kind");
  journal.kind = *kind;
  journal.capturedAt = dateOf(requiredMember(root, "capturedAt"), "capturedAt");
  // An absent field keeps the empty optional the journal starts with, here and for the optional
  // fields below.
  if (const JSONValue* v = optional(root, "applicationSchemaVersion")) {
    journal.applicationSchemaVersion = signedOf(*v, "applicationSchemaVersion");
  }
  if (const JSONValue* v = optional(root, "applicationVersion")) journal.applicationVersion = textOf(*v, "applicationVersion");
  if (const JSONValue* v = optional(root, "applicationBuild")) journal.applicationBuild = textOf(*v, "applicationBuild");
  journal.originalStamp = LibraryFileStamp::fromJSON(requiredMember(root, "originalStamp"));
  if (const JSONValue* v = optional(root, "installStamp")) journal.installStamp = LibraryFileStamp::fromJSON(*v);
  journal.candidateDigest = textOf(requiredMember(root, "candidateDigest"), "candidateDigest");
  journal.candidateFingerprint = textOf(requiredMember(root, "candidateFingerprint"), "candidateFingerprint");
  if (const JSONValue* v = optional(root, "backupCapturedAt")) journal.backupCapturedAt = dateOf(*v, "backupCapturedAt");
  if (const JSONValue* v = optional(root, "remoteRoute")) journal.remoteRoute = routeOf(*v, "remoteRoute");
  if (const JSONValue* v = optional(root, "remoteDownloadedAt")) journal.remoteDownloadedAt = dateOf(*v, "remoteDownloadedAt");
  // Read unsigned to match the writer: 18446744073709551615 comes back exactly, and a negative
  // number is refused.
  if (const JSONValue* v = optional(root, "remoteRegistryGeneration")) {
    const auto generation = unsignedInteger(*v);
    if (!generation) throw Decoding("remoteRegistryGeneration is not an unsigned integer");
    journal.remoteRegistryGeneration = *generation;
  }
  if (const JSONValue* v = optional(root, "remoteRegistryRoute")) journal.remoteRegistryRoute = routeOf(*v, "remoteRegistryRoute");
  // The member names are data here, not known keys, so each one is taken. Should a name occur
  // twice, the later digest replaces the earlier one.
  for (const auto& member : objectOf(requiredMember(root, "originals"), "originals").members) {
    journal.originals[std::string(member.key)] = textOf(member.value, "an original's digest");
  }
  // Required like the kind: without a known phase the journal cannot tell how far the attempt got,
  // and falling back to the default would claim it had only been prepared.
  const auto phase = libraryRecoveryPhaseFromRaw(textOf(requiredMember(root, "phase"), "phase"));
  if (!phase) throw Decoding("unknown phase");
  journal.phase = *phase;
  return journal;
}

}  // namespace pallimer
