// The one error type of the document layer (model, normalisation, reader and codec), with the
// fixed English descriptions that callers show or log.
#pragma once

#include <string>

namespace document {

class SemanticDocumentError {
 public:
  enum class Kind {
    duplicateKey,
    invalidValue,
    duplicateIdentity,
    invalidJSON,
    unsupportedVersion,
    contradictoryMarks,
    opaqueDocument,
  };

  static SemanticDocumentError duplicateKey(std::string key) { return {Kind::duplicateKey, std::move(key)}; }
  // The payload names the offending member or rule, such as "run text" or "checked".
  static SemanticDocumentError invalidValue(std::string label) { return {Kind::invalidValue, std::move(label)}; }
  // The payload is the repeated identifier as a 36-character upper-case UUID string.
  static SemanticDocumentError duplicateIdentity(std::string uuid) { return {Kind::duplicateIdentity, std::move(uuid)}; }
  static SemanticDocumentError invalidJSON() { return {Kind::invalidJSON, {}}; }
  static SemanticDocumentError unsupportedVersion() { return {Kind::unsupportedVersion, {}}; }
  static SemanticDocumentError contradictoryMarks() { return {Kind::contradictoryMarks, {}}; }
  static SemanticDocumentError opaqueDocument() { return {Kind::opaqueDocument, {}}; }

  Kind kind() const { return kind_; }
  // Empty for the cases that carry none.
  const std::string& payload() const { return payload_; }
  std::string description() const;

  bool operator==(const SemanticDocumentError&) const = default;

 private:
  SemanticDocumentError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  std::string payload_;
};

}  // namespace document
