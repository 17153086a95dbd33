/*
 * Turns the credential records into JSON bytes and back. Each encode overload fills one
 * JSONWriter, sharing the small write helpers for nested references and queue entries. Each
 * decoder goes through decoded, which parses the bytes and hands the root value to a function that
 * picks out the members. The accessors in between throw on a missing key or a wrong type, so a
 * caller gets a complete record or an exception, never a half-filled one. The operations that list
 * and reorder an account's identities are here too, and nothing is kept between calls.
 */
#include "app/account_state/credential_records.h"

#include <algorithm>
#include <cstdlib>
#include <ostream>

#include "document/json_reader.h"
#include "document/json_writer.h"

namespace pallimer {
namespace {

using document::JSONArray;
using document::JSONObject;
using document::JSONValue;
using document::JSONWriter;

std::string utf8(const QString& text) { return text.toStdString(); }

QByteArray bytesOf(const JSONWriter& writer) { return QByteArray::fromStdString(writer.text()); }

void writeReference(JSONWriter& writer, const CredentialReference& reference) {
  writer.beginObject().key("profile").string(utf8(reference.profile)).key("deviceID").string(utf8(reference.deviceID));
  writer.endObject();
}

void writeReferences(JSONWriter& writer, const std::vector<CredentialReference>& references) {
  writer.beginArray();
  for (const CredentialReference& reference : references) writeReference(writer, reference);
  writer.endArray();
}

void writeUnbind(JSONWriter& writer, const PendingDeviceUnbind& entry) {
  writer.beginObject();
  // key returns the writer, so the account writes its own value straight after its key; nothing
  // else may be written between the two.
  entry.account.writeJSON(writer.key("account"));
  writeReference(writer.key("reference"), entry.reference);
  writer.key("confirmed").boolean(entry.confirmed).endObject();
}

// The result refers into object, so it is usable only while the parsed document lives.
const JSONValue& member(const JSONObject& object, std::string_view key) {
  const JSONValue* value = object.find(key);
  if (value == nullptr) throw CredentialDecodingError("missing key " + std::string(key));
  return *value;
}

const JSONObject& objectOf(const JSONValue& value, std::string_view what) {
  const auto* object = value.as<JSONObject>();
  if (object == nullptr) throw CredentialDecodingError(std::string(what) + " is not an object");
  return *object;
}

const JSONArray& arrayOf(const JSONValue& value, std::string_view what) {
  const auto* array = value.as<JSONArray>();
  if (array == nullptr) throw CredentialDecodingError(std::string(what) + " is not an array");
  return *array;
}

QString textOf(const JSONValue& value, std::string_view what) {
  const auto* text = value.as<std::string_view>();
  if (text == nullptr) throw CredentialDecodingError(std::string(what) + " is not a string");
  // The explicit length keeps text with an embedded NUL whole, and QString makes its own copy, so
  // the record no longer depends on the parsed document.
  return QString::fromUtf8(text->data(), qsizetype(text->size()));
}

AccountKey accountOf(const JSONValue& value) {
  auto account = AccountKey::fromJSON(value);
  if (!account) throw CredentialDecodingError("account is not an account key");
  return std::move(*account);
}

CredentialReference referenceOf(const JSONValue& value) {
  const JSONObject& object = objectOf(value, "reference");
  return CredentialReference{textOf(member(object, "profile"), "profile"), textOf(member(object, "deviceID"), "deviceID")};
}

// An empty array gives an empty vector, while a single bad element throws and discards the whole
// list.
std::vector<CredentialReference> referencesOf(const JSONValue& value, std::string_view what) {
  std::vector<CredentialReference> references;
  for (const JSONValue& element : arrayOf(value, what)) references.push_back(referenceOf(element));
  return references;
}

PendingDeviceUnbind unbindOf(const JSONValue& value) {
  const JSONObject& object = objectOf(value, "unbind");
  // The struct's default of false is not used on reading: an entry without the flag throws, so a
  // lost flag is not mistaken for an unbind still to be asked for.
  const auto* confirmed = member(object, "confirmed").as<bool>();
  if (confirmed == nullptr) throw CredentialDecodingError("confirmed is not a boolean");
  return PendingDeviceUnbind{accountOf(member(object, "account")), referenceOf(member(object, "reference")), *confirmed};
}

// Reads the whole item and hands its top-level value to decode.
template <typename Decode>
auto decoded(const QByteArray& data, Decode decode) {
  // The document is local to this call, so decode has to return something that owns its data. The
  // plain auto return type drops references, which makes the result a value.
  const auto document = document::readJSON(std::string_view(data.constData(), std::size_t(data.size())));
  if (!document) throw CredentialDecodingError("not JSON");
  return decode(document->root);
}

}  // namespace

// With current A and retained [B, C], promoting B starts from [A, B, C], drops B and gives current
// B, retained [A, C] and no Apple identity hash. Promoting A gives the same set back, hash
// included.
AccountIdentitySet AccountIdentitySet::promoting(const CredentialReference& reference) const {
  AccountIdentitySet promoted{reference, references(), std::nullopt};
  std::erase(promoted.retained, reference);
  if (reference == current) promoted.appleIdentityHash = appleIdentityHash;
  return promoted;
}

// Callers rely on the order: promoting needs the old current in front to keep the most recently
// replaced first, and finishDeviceUnbind makes the first remaining reference the new current.
std::vector<CredentialReference> AccountIdentitySet::references() const {
  std::vector<CredentialReference> all{current};
  all.insert(all.end(), retained.begin(), retained.end());
  return all;
}

namespace credential_json {

QByteArray encode(const CredentialReference& reference) {
  JSONWriter writer;
  writeReference(writer, reference);
  return bytesOf(writer);
}

QByteArray encode(const AccountIdentitySet& set) {
  JSONWriter writer;
  writeReference(writer.beginObject().key("current"), set.current);
  writeReferences(writer.key("retained"), set.retained);
  // Without a hash the key is left out rather than written as null.
  if (set.appleIdentityHash) writer.key("appleIdentityHash").string(utf8(*set.appleIdentityHash));
  writer.endObject();
  return bytesOf(writer);
}

QByteArray encode(const StoredSession& session) {
  JSONWriter writer;
  session.session.writeJSON(writer.beginObject().key("session"));
  // expiresIn inside the session is a length of time with no starting point; this absolute date is
  // what lets a later launch work out how much is left.
  writer.key("expiresAt").number(secondsSinceRecordEpoch(session.expiresAt)).endObject();
  return bytesOf(writer);
}

QByteArray encode(const StoredActiveAccount& active) {
  JSONWriter writer;
  active.account.writeJSON(writer.beginObject().key("account"));
  writer.key("appleUserID").string(utf8(active.appleUserID)).endObject();
  return bytesOf(writer);
}

QByteArray encode(const std::vector<PendingDeviceUnbind>& queue) {
  JSONWriter writer;
  writer.beginArray();
  for (const PendingDeviceUnbind& entry : queue) writeUnbind(writer, entry);
  writer.endArray();
  return bytesOf(writer);
}

QByteArray encode(const AccountDeletionManifest& manifest) {
  JSONWriter writer;
  manifest.account.writeJSON(writer.beginObject().key("account"));
  writeReferences(writer.key("identities"), manifest.identities);
  writer.endObject();
  return bytesOf(writer);
}

QByteArray encode(const AccountKey& account) {
  JSONWriter writer;
  account.writeJSON(writer);
  return bytesOf(writer);
}

// Here the reference is the root value itself, so the helper that reads nested references serves
// unchanged.
CredentialReference decodeReference(const QByteArray& data) { return decoded(data, referenceOf); }

AccountIdentitySet decodeIdentitySet(const QByteArray& data) {
  return decoded(data, [](const JSONValue& root) {
    const JSONObject& object = objectOf(root, "identity set");
    AccountIdentitySet set{referenceOf(member(object, "current")), referencesOf(member(object, "retained"), "retained"),
                           std::nullopt};
    // Looked up with find because member would throw on absence. A value that is present and
    // neither null nor a string still throws, in textOf.
    const JSONValue* hash = object.find("appleIdentityHash");
    if (hash != nullptr && hash->as<document::JSONNull>() == nullptr) set.appleIdentityHash = textOf(*hash, "appleIdentityHash");
    return set;
  });
}

StoredSession decodeSession(const QByteArray& data) {
  return decoded(data, [](const JSONValue& root) {
    const JSONObject& object = objectOf(root, "stored session");
    auto session = APISession::fromJSON(member(object, "session"));
    if (!session) throw CredentialDecodingError("session is not an API session");
    const auto* expiresAt = member(object, "expiresAt").as<document::JSONNumber>();
    if (expiresAt == nullptr) throw CredentialDecodingError("expiresAt is not a number");
    // strtod reads up to a terminator, which the std::string copy supplies.
    const double seconds = std::strtod(std::string(expiresAt->text).c_str(), nullptr);
    return StoredSession{std::move(*session), fromSecondsSinceRecordEpoch(seconds)};
  });
}

StoredActiveAccount decodeActiveAccount(const QByteArray& data) {
  return decoded(data, [](const JSONValue& root) {
    const JSONObject& object = objectOf(root, "active account");
    return StoredActiveAccount{accountOf(member(object, "account")), textOf(member(object, "appleUserID"), "appleUserID")};
  });
}

// One malformed entry fails the whole queue. queueDeviceUnbind reads before it writes, so it then
// stops without saving a shortened queue over the stored one.
std::vector<PendingDeviceUnbind> decodeUnbindQueue(const QByteArray& data) {
  return decoded(data, [](const JSONValue& root) {
    std::vector<PendingDeviceUnbind> queue;
    for (const JSONValue& element : arrayOf(root, "unbind queue")) queue.push_back(unbindOf(element));
    return queue;
  });
}

// An empty identities list is valid: deleteAccountCredentials writes one for an account with no
// identity set and no queued unbinds. A missing list throws.
AccountDeletionManifest decodeManifest(const QByteArray& data) {
  return decoded(data, [](const JSONValue& root) {
    const JSONObject& object = objectOf(root, "deletion manifest");
    return AccountDeletionManifest{accountOf(member(object, "account")),
                                   referencesOf(member(object, "identities"), "identities")};
  });
}

AccountKey decodeAccountKey(const QByteArray& data) { return decoded(data, accountOf); }

}  // namespace credential_json

// GoogleTest finds PrintTo by argument-dependent lookup, so the overloads have to stay in the
// namespace of the types they print.
void PrintTo(const CredentialReference& reference, std::ostream* out) {
  *out << "{" << utf8(reference.profile) << ", " << utf8(reference.deviceID) << "}";
}

// An entry prints as {env/user, {profile, device}, confirmed}, without the last part while the
// service has yet to confirm.
void PrintTo(const PendingDeviceUnbind& entry, std::ostream* out) {
  *out << "{" << entry.account.backendEnvironmentID << "/" << entry.account.userID << ", ";
  PrintTo(entry.reference, out);
  *out << (entry.confirmed ? ", confirmed}" : "}");
}

}  // namespace pallimer
