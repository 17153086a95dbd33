// Archived notes handed to an archive model by a script instead of the store: rows in the script's
// order, a read that can be held at a gate or made to fail, and fallback documents.
#pragma once

#include <stdexcept>
#include <string_view>

#include "app/note_store/tests/note_store_fixture.h"
#include "ui/notes_window/archive_model.h"

namespace pallimer::testing {

inline document::Uuid archivedID(std::uint8_t last) {
  document::Uuid::Bytes bytes{};
  bytes[0] = 0x77;
  bytes[15] = last;
  return document::Uuid(bytes);
}

// An archived note with the id archivedID(idByte), archived `archivedSecond` seconds after a fixed
// instant (undated without one), with a fallback document when given its text.
inline document::ArchivedNote archivedNote(std::string_view text, std::optional<int> archivedSecond, std::uint8_t idByte,
                                           std::optional<std::string_view> fallback = std::nullopt) {
  const document::Uuid id = archivedID(idByte);
  const document::NoteTime time(std::chrono::seconds(1'650'000'000));
  document::ArchivedNote archived{document::Note{id, document::SemanticDocument::legacy(text, id), time, time}, {}, {}};
  if (archivedSecond) archived.archivedAt = time + std::chrono::seconds(*archivedSecond);
  if (fallback) archived.fallbackDocument = document::SemanticDocument::legacy(*fallback, id);
  return archived;
}

struct ScriptedArchive {
  ArchivedNoteList rows;
  bool fails = false;
  Gate gate;
  int reads = 0;
  NoteStore::FallbackDocuments fallbacks;
  int fallbackReads = 0;

  // Makes this script the model's reader and fallback lookup.
  void install(ArchiveModel& model) {
    model.read = [this](platform::CancellationToken) { return read(this); };
    model.fallback = [this](std::vector<document::Uuid>, platform::CancellationToken) { return lookUp(this); };
  }

 private:
  static QCoro::Task<ArchivedNoteList> read(ScriptedArchive* script) {
    ++script->reads;
    co_await script->gate;
    if (script->fails) throw std::runtime_error("unreadable");
    // A copy: QCoro's co_return moves from the lvalue it is given.
    ArchivedNoteList rows = script->rows;
    co_return rows;
  }
  static QCoro::Task<NoteStore::FallbackDocuments> lookUp(ScriptedArchive* script) {
    ++script->fallbackReads;
    NoteStore::FallbackDocuments documents = script->fallbacks;
    co_return documents;
  }
};

}  // namespace pallimer::testing
