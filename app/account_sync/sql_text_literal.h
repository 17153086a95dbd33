// SQL text literals of the account sync statements: every literal single-quoted, every quote
// inside it doubled, so a URL or path can never end the literal early.
#pragma once

#include <string>
#include <string_view>

namespace pallimer {

inline std::string sqlTextLiteral(std::string_view text) {
  std::string literal = "'";
  for (const char c : text) {
    literal.push_back(c);
    if (c == '\'') literal.push_back('\'');
  }
  literal.push_back('\'');
  return literal;
}

}  // namespace pallimer
