/*
 * Checks an author text and splits it into name and e-mail. The parser walks the text piece by
 * piece, lets findAddressStart locate the divider in each, and copies both halves only after a
 * piece has matched, so a format error allocates nothing.
 */
#include "vc/cmd_author.h"

#include <cstring>
#include <string_view>

namespace {

constexpr const char* kAuthorMissingMessage = "Option 'author' requires a value";
constexpr const char* kAuthorFormatMessage =
    "Author not formatted correctly. Use 'Name <name@example.com>' format";
constexpr size_t kShortestAuthorPiece = 4;  // "A <b"

// The last position of " <" in the piece with at least one character before it and one after it.
size_t findAddressStart(std::string_view piece) {
  // Keeps size() - 3 below from wrapping around; in A <b the search starts and ends at position 1.
  if (piece.size() < kShortestAuthorPiece) return std::string_view::npos;
  for (size_t p = piece.size() - 3; p >= 1; --p) {
    if (piece[p] == ' ' && piece[p + 1] == '<') return p;
  }
  return std::string_view::npos;
}

char* copyWithout(std::string_view text, char dropped) {
  char* copy = static_cast<char*>(sqlite3_malloc64(text.size() + 1));
  if (copy == nullptr) return nullptr;
  size_t n = 0;
  for (char c : text) {
    if (c != dropped) copy[n++] = c;
  }
  copy[n] = '\0';
  return copy;
}

}  // namespace

int vaskmereCmdParseAuthor(sqlite3_context* context, const char* author, char** name, char** email) {
  if (name != nullptr) *name = nullptr;
  if (email != nullptr) *email = nullptr;
  if (author == nullptr || author[0] == '\0') {
    sqlite3_result_error(context, kAuthorMissingMessage, -1);
    return SQLITE_ERROR;
  }
  std::string_view rest(author);
  std::string_view piece;
  size_t space = std::string_view::npos;
  // For A (b) C <d> the first piece, A (b, has no divider; the second has it at position 2, so the
  // name is the text before that and the e-mail is d.
  while (space == std::string_view::npos) {
    const size_t close = rest.find(')');
    piece = rest.substr(0, close);
    space = findAddressStart(piece);
    if (close == std::string_view::npos) break;
    rest.remove_prefix(close + 1);
  }
  if (space == std::string_view::npos) {
    sqlite3_result_error(context, kAuthorFormatMessage, -1);
    return SQLITE_ERROR;
  }
  if (name == nullptr || email == nullptr) return SQLITE_OK;
  *name = copyWithout(piece.substr(0, space), '\0');
  *email = copyWithout(piece.substr(space + 2), '>');
  // Both copies are attempted before this check, so one may exist without the other; both are
  // freed and cleared so that the caller never receives half a result.
  if (*name == nullptr || *email == nullptr) {
    sqlite3_free(*name);
    sqlite3_free(*email);
    *name = nullptr;
    *email = nullptr;
    sqlite3_result_error_nomem(context);
    return SQLITE_NOMEM;
  }
  return SQLITE_OK;
}
