// The character rules that account texts (configuration values, the keychain namespace, user ids
// and claims) are judged by, over the Unicode general categories of their code points. Texts are
// UTF-8.
#pragma once

#include <string_view>

namespace pallimer::account_text {

// Whether a scalar of general category Cc or Cf occurs anywhere in the text.
bool hasControlCharacter(std::string_view text);

// Whether nothing is left once white space is trimmed from both ends: general category Z,
// U+0009 to U+000D and U+0085. The empty text is blank.
bool isBlank(std::string_view text);

}  // namespace pallimer::account_text
