// The Unicode services the note layers share, over ICU: normalisation form C and canonical
// equivalence, character properties, and extended grapheme clusters (UAX #29). Texts are valid
// UTF-8 throughout.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace document::unicode {

bool isNFC(std::string_view text);
std::string toNFC(std::string_view text);

// Texts are equal when canonically equivalent (e followed by U+0301 equals U+00E9); the hash
// agrees with that equality.
bool canonicallyEqual(std::string_view a, std::string_view b);
std::size_t canonicalHash(std::string_view text);

// The White_Space property: what counts as blank in emptiness tests.
bool isWhiteSpace(char32_t c);

// The Unicode general categories, under their two-letter names.
enum class GeneralCategory {
  Lu, Ll, Lt, Lm, Lo,
  Mn, Mc, Me,
  Nd, Nl, No,
  Pc, Pd, Ps, Pe, Pi, Pf, Po,
  Sm, Sc, Sk, So,
  Zs, Zl, Zp,
  Cc, Cf, Cs, Co, Cn,
};
GeneralCategory generalCategory(char32_t c);
// General category Cc or Cf: controls and invisible format characters, refused in names and ids.
bool isControlOrFormat(char32_t c);

// The text without the leading and trailing scalars for which the predicate holds.
std::string_view trimScalars(std::string_view text, bool (*trimmed)(char32_t));
// Whether every scalar of the text satisfies the predicate (true for the empty text).
bool allScalars(std::string_view text, bool (*predicate)(char32_t));

// The byte length of the text's first count extended grapheme clusters (the whole text when it
// holds fewer).
std::size_t graphemePrefixLength(std::string_view text, std::size_t count);

}  // namespace document::unicode
