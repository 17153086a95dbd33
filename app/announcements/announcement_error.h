// The errors of the announcement feed. Every rule of the format, of the bundled resource and of
// the feed's endpoint reports the one AnnouncementError, without detail; a document that is no JSON,
// or whose members are not of their listed types, fails to parse with AnnouncementParseError.
// Callers treat both alike: no feed.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace pallimer {

class AnnouncementError : public std::exception {
 public:
  enum class Kind { invalidContent };

  static AnnouncementError invalidContent() { return AnnouncementError(Kind::invalidContent); }

  Kind kind() const noexcept { return kind_; }
  const char* what() const noexcept override;

 private:
  explicit AnnouncementError(Kind kind) : kind_(kind) {}
  Kind kind_;
};

class AnnouncementParseError : public std::exception {
 public:
  // detail names what failed to parse, for diagnostics only.
  explicit AnnouncementParseError(std::string detail) : detail_(std::move(detail)) {}
  const char* what() const noexcept override { return detail_.c_str(); }

 private:
  std::string detail_;
};

}  // namespace pallimer
