// Notes for the note database and note store benchmarks: 1 to 4 KB of text each, different for
// every note and every revision.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "document/note.h"

namespace benchnotes {

// Builds each note from its number, revision and accent choice with no random input, so equal
// arguments give equal IDs, text and times, and a benchmark can name a stored note through noteID
// without searching.
enum class Accents { none, everyTenthNote };

inline document::Uuid noteID(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return *document::Uuid::parse(text);
}

// The target length runs from 1024 to 4095 bytes: n = 1 gives 1024 + 7919 % 3072 = 2799, and the
// last phrase may overshoot it. The product is an int, so n must stay within 0 to 271,181.
inline document::Note note(int n, int revision = 0, Accents accents = Accents::none) {
  const std::size_t length = 1024 + static_cast<std::size_t>((n * 7919) % 3072);
  const bool accented = accents == Accents::everyTenthNote && n % 10 == 0;
  const char* words = accented ? "Crème brûlée au café, déjà noté à Zürich. " : "Words of a note to keep around. ";
  std::string text = "Note " + std::to_string(n) + " revision " + std::to_string(revision) + "\n";
  while (text.size() < length) text += words;
  const auto time = document::NoteTime(std::chrono::seconds(1700000000 + n + revision));
  return {noteID(n), document::SemanticDocument::legacy(text, noteID(n)), time, time};
}

inline std::vector<document::Note> notes(int count, Accents accents = Accents::none) {
  std::vector<document::Note> list;
  for (int n = 0; n < count; ++n) list.push_back(note(n, 0, accents));
  return list;
}

}  // namespace benchnotes
