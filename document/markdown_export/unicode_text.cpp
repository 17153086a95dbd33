/*
 * Decodes, checks, normalises and segments UTF-8 by handing the bytes to ICU. ICU counts in
 * int32_t, so text lengths pass through icu_length on their way in. The two scalar decoders rely
 * on text that is_valid_utf8 would accept. first_graphemes slices at the byte offsets found by
 * grapheme_boundaries, which borrows its thread's shared break iterator and must detach it from
 * the text before returning.
 */
#include "unicode_text.h"

#include <cassert>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace semantic_export::unicode {

namespace {

// Precondition: at most INT32_MAX bytes, since ICU indexes with signed 32-bit integers.
int32_t icu_length(std::string_view text) {
    assert(text.size() <= static_cast<std::size_t>(INT32_MAX));
    return static_cast<int32_t>(text.size());
}

// A character break iterator is costly to create; each thread keeps one and resets its text.
icu::BreakIterator& character_breaks() {
    // The initialiser runs on a thread's first call, so threads share no iterator state and need
    // no lock. The root locale keeps cluster boundaries independent of the user's language.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !made) std::abort();  // ICU without its break data cannot segment anything
        return made;
    }();
    return *iterator;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = icu_length(text);
    for (int32_t i = 0; i < length;) {
        UChar32 scalar;
        // Moves i past the sequence and gives a negative scalar for ill-formed bytes, such as a
        // lone C3 at the end of the text. An empty text skips the loop and counts as valid.
        U8_NEXT(bytes, i, length, scalar);
        if (scalar < 0) return false;
    }
    return true;
}

char32_t next_scalar(std::string_view text, std::size_t& offset) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t i = static_cast<int32_t>(offset);
    UChar32 scalar;
    // Needs offset < text.size(), as the macro reads a byte before it checks the length. For "é"
    // (C3 A9), offset 0 gives U+00E9 and becomes 2.
    U8_NEXT(bytes, i, icu_length(text), scalar);
    offset = static_cast<std::size_t>(i);
    return static_cast<char32_t>(scalar);
}

char32_t previous_scalar(std::string_view text, std::size_t& offset) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t i = static_cast<int32_t>(offset);
    UChar32 scalar;
    // Needs offset > 0, because the macro steps back before it reads. For "é", offset 2 becomes 0.
    U8_PREV(bytes, 0, i, scalar);
    offset = static_cast<std::size_t>(i);
    return static_cast<char32_t>(scalar);
}

std::string to_nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) std::abort();  // the NFC data is built into ICU; without it nothing here works
    icu::StringPiece input(text.data(), icu_length(text));
    // Text already in NFC is copied unchanged. An error in this check is not final: it falls
    // through to full normalisation.
    if (nfc->isNormalizedUTF8(input, status) && U_SUCCESS(status)) return std::string(text);
    // ICU calls return at once when handed a failed status, so an error from the check must be
    // cleared first.
    status = U_ZERO_ERROR;
    std::string normalized;
    icu::StringByteSink<std::string> sink(&normalized, icu_length(text));
    nfc->normalizeUTF8(0, input, sink, nullptr, status);
    assert(U_SUCCESS(status));
    return normalized;
}

bool is_white_space(char32_t scalar) {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE);
}

std::vector<std::size_t> grapheme_boundaries(std::string_view text) {
    std::vector<std::size_t> boundaries{0};
    if (text.empty()) return boundaries;
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), icu_length(text), &status);
    icu::BreakIterator& breaks = character_breaks();
    // Over a UTF-8 UText the iterator reports byte offsets, not UTF-16 indexes, so the results can
    // slice the text directly.
    breaks.setText(utext, status);
    assert(U_SUCCESS(status));
    for (int32_t at = breaks.next(); at != icu::BreakIterator::DONE; at = breaks.next())
        boundaries.push_back(static_cast<std::size_t>(at));
    // The iterator keeps a shallow copy of the UText; give it an empty one before the text goes away.
    breaks.setText(icu::UnicodeString());
    utext_close(utext);
    return boundaries;
}

std::string_view first_graphemes(std::string_view text, std::size_t count) {
    std::vector<std::size_t> boundaries = grapheme_boundaries(text);
    // The list holds at least the 0, so the subtraction cannot wrap, and size() - 1 is the cluster
    // count. For "e", U+0301, "x" the boundaries are {0, 3, 4}, and a count of 1 keeps 3 bytes.
    // The result views the caller's storage.
    if (boundaries.size() - 1 <= count) return text;
    return text.substr(0, boundaries[count]);
}

}  // namespace semantic_export::unicode
