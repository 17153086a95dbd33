// Fixtures of the tests that drive a NoteDatabase directly: committing notes as the worker does,
// raw rows, and the scratch copies a test must find gone.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/note_database/note_database.h"
#include "document/semantic_document_codec.h"
#include "library_fixture.h"

namespace pallimer::testing {

// Writes the notes (all of them) and commits them under the message.
inline void commitNotes(NoteDatabase& db, const std::vector<document::Note>& notes, std::string_view message) {
  db.db().execute("BEGIN IMMEDIATE");
  db.syncUnlocked(notes, {});
  db.db().execute("COMMIT");
  db.commitIfChanged(message);
}

// A library of `count` committed notes whose first note then took `saves` saves of 100 kB each
// before one commit: about saves × 100 kB of chunks that nothing reaches any more.
inline void writeLibraryWithGarbage(const std::string& path, int count, int saves) {
  {
    NoteDatabase db(path);
    std::vector<document::Note> notes;
    for (int n = 1; n <= count; ++n) notes.push_back(textNote(n, "note " + std::to_string(n)));
    commitNotes(db, notes, "Seed");
  }
  rewriteNote(path, 1, saves, 100'000);
}

// Stores a raw document text for the note and commits it, bypassing the codec.
inline void commitStoredDocument(NoteDatabase& db, const document::Uuid& id, std::string_view documentSQL,
                                 std::string_view message) {
  db.db().execute("UPDATE notes SET document = " + std::string(documentSQL) + " WHERE id = '" + id.upperText() + "'");
  db.commitIfChanged(message);
}

// Empties the note and commits it; a stored opaque document is replaced, which no save may do.
inline void commitBlank(NoteDatabase& db, const document::Uuid& id, std::string_view message) {
  const auto blank = document::SemanticDocumentCodec::encodeNew(document::SemanticDocument::legacy("", id));
  commitStoredDocument(db, id, "'" + *blank + "'", message);
}

inline std::vector<std::string> commitMessages(NoteDatabase& db) {
  std::vector<std::string> messages;
  for (const auto& commit : db.log(-1)) messages.push_back(commit.message);
  return messages;
}

// The files left in the process's scratch folder.
inline std::vector<std::string> scratchFiles() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(NoteDatabase::scratchFolder())) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// A document of a version this build does not read: kept opaque, never editable.
inline constexpr std::string_view kOpaqueDocument = R"({"containers":[],"version":9})";

}  // namespace pallimer::testing
