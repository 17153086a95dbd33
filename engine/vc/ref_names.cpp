/*
 * Decides whether a user may give a name to a new branch or tag. Whole-name tests for reserved
 * words and commit hashes come first, then tests of the ends, the bytes, the slash-separated
 * components and a few forbidden sequences; the first one that matches refuses the name.
 */
#include "vc/ref_names.h"

#include <cstring>
#include <string_view>

#include "objects/hash_text.h"
#include "sqlite3.h"

namespace {

constexpr std::string_view kLockSuffix = ".lock";

bool hasRefusedByte(std::string_view name) {
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    // The range test must come first: strchr also finds the terminating zero, so a zero byte would
    // match there. Together the tests leave only printable ASCII without spaces.
    if (c <= 0x20 || c >= 0x7F || std::strchr("*:?[\\^~", c) != nullptr) return true;
  }
  return false;
}

bool isReservedName(const char* name) {
  return std::strcmp(name, "HEAD") == 0 || std::strcmp(name, "head") == 0 || std::strcmp(name, "@") == 0 ||
         std::strcmp(name, "-") == 0 || sqlite3_stricmp(name, "WORKING") == 0 || sqlite3_stricmp(name, "STAGED") == 0;
}

bool looksLikeCommitHash(const char* name) {
  ProllyHash ignored;
  return vaskmereHashFromHex(name, &ignored);
}

// A component (the text between slashes) that begins with "." or ends with ".lock".
bool hasBadComponent(std::string_view name) {
  size_t start = 0;
  // The <= lets the empty component after a final slash be visited; the break ends the loop.
  // "a/.b" gives "a", then ".b", which is refused.
  while (start <= name.size()) {
    const size_t slash = name.find('/', start);
    const std::string_view component = name.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (!component.empty() && component.front() == '.') return true;
    if (component.size() >= kLockSuffix.size() &&
        component.substr(component.size() - kLockSuffix.size()) == kLockSuffix) {
      return true;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}

}  // namespace

int vaskmereUserRefNameIsValid(const char* name) {
  if (name == nullptr || name[0] == '\0' || isReservedName(name) || looksLikeCommitHash(name)) return 0;
  const std::string_view text(name);
  // front() and back() need a non-empty text, which the first test above guarantees.
  if (text.front() == '/' || text.back() == '.' || text.back() == '/') return 0;
  if (hasRefusedByte(text) || hasBadComponent(text)) return 0;
  if (text.find("..") != std::string_view::npos || text.find("//") != std::string_view::npos ||
      text.find("@{") != std::string_view::npos) {
    return 0;
  }
  return 1;
}
