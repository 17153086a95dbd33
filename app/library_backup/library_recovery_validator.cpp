#include "app/library_backup/library_recovery_validator.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "app/library_backup/library_file_reader.h"
#include "app/library_backup/library_storage_check.h"
#include "app/library_backup/stored_document_batch_decoder.h"
#include "document/semantic_document_codec.h"
#include "document/stored_timestamp.h"
#include "document/utf8.h"
#include "document/uuid.h"

namespace pallimer {
namespace {

using D = LibraryFailureDiagnosis;
using Row = LibraryFileReader::Row;
using Column = LibraryFileReader::Column;
using Decoded = StoredDocumentBatchDecoder::Decoded;

constexpr std::int64_t kNoMetadataVersion = 0;
constexpr std::string_view kUnbornHead = "unborn";
// The open, where the user waits, decodes the notes' documents on this many threads beside the
// reading one; the checks of copies, beside the user's work, decode on their own thread only.
constexpr int kOpenDecodingThreads = 3;
// Rows read while the batch before them is decoded: enough to keep the threads busy between
// hand-overs, few enough that their copies weigh little.
constexpr std::size_t kDecodedBatchRows = 128;

// pragma_table_info('notes') as name, upper(type), notnull, pk.
const std::vector<Row> kNotesLayoutV2 = {
    {"id", "TEXT", "1", "1"},
    {"document", "TEXT", "1", "0"},
    {"created_at", "TEXT", "1", "0"},
    {"updated_at", "TEXT", "1", "0"},
    {"archived_at", "TEXT", "0", "0"},
};
const std::vector<Row> kNotesLayoutV1 = {
    {"id", "TEXT", "1", "1"},
    {"text", "TEXT", "1", "0"},
    {"created_at", "TEXT", "1", "0"},
    {"updated_at", "TEXT", "1", "0"},
};

LibraryValidationFailure wrong(D diagnosis) { return LibraryValidationFailure(diagnosis); }

// The first column's values that are present, as texts.
std::vector<std::string> firstColumn(const std::vector<Row>& rows) {
  std::vector<std::string> values;
  for (const Row& row : rows) {
    if (!row.empty() && row[0]) values.push_back(*row[0]);
  }
  return values;
}

bool contains(const std::vector<std::string>& values, std::string_view value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// A decimal integer above 0 stored with SQL type integer; nothing otherwise.
std::optional<std::int64_t> schemaVersion(const std::vector<Row>& rows) {
  if (rows.size() != 1 || rows[0].size() < 2 || rows[0][1] != "integer" || !rows[0][0]) return std::nullopt;
  const std::string& text = *rows[0][0];
  std::int64_t version = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), version);
  if (error != std::errc() || end != text.data() + text.size() || version <= 0) return std::nullopt;
  return version;
}

std::optional<document::StoredTime> timestamp(const Column& column) {
  if (!column || !document::utf8::isValid(*column)) return std::nullopt;
  return document::parseTimestamp(*column);
}

// The checks of one notes row, in order; keeps only the ids seen, so memory stays flat in rows.
class NoteRowCheck {
 public:
  NoteRowCheck(bool storedDocuments, CheckedNotesReceiver* receiver)
      : storedDocuments_(storedDocuments), receiver_(storedDocuments ? receiver : nullptr) {}

  // For a current library, decoded is the row's document decoded; nothing for a version-1 text.
  void check(const std::vector<Column>& row, Decoded decoded = {}) {
    const document::Uuid id = checkIdentity(row[0]);
    const document::StoredTime createdAt = checkTimestamp(row[2]);
    const document::StoredTime updatedAt = checkTimestamp(row[3]);
    if (row[4]) checkTimestamp(row[4]);
    auto document = checkDocument(row[1], std::move(decoded));
    if (receiver_) receiver_->checked(row, {id, createdAt, updatedAt, std::move(*document)});
    ++noteCount_;
    if (row[4]) ++archivedCount_;
  }

  std::int64_t noteCount() const { return noteCount_; }
  std::int64_t archivedCount() const { return archivedCount_; }

 private:
  document::Uuid checkIdentity(const Column& id) {
    // Uuid::parse reads ASCII hex digits only, so bytes that are not UTF-8 never parse.
    const auto uuid = id ? document::Uuid::parse(*id) : std::nullopt;
    if (!uuid || !ids_.insert(*uuid).second) throw wrong(D::corruption(LibraryCorruption::noteIdentity));
    return *uuid;
  }

  static document::StoredTime checkTimestamp(const Column& column) {
    const auto time = timestamp(column);
    if (!time) throw wrong(D::corruption(LibraryCorruption::timestamp));
    return *time;
  }

  // The decoded document of a current library; nothing for a version-1 text.
  std::optional<document::SemanticDocument> checkDocument(const Column& document, Decoded decoding) {
    if (!document) throw wrong(D::corruption(LibraryCorruption::document));
    if (storedDocuments_) {
      auto decoded = std::move(decoding).take();
      if (!decoded) throw LibraryValidationFailure(D::corruption(LibraryCorruption::document), decoded.error());
      return std::move(*decoded);
    }
    if (!document::utf8::isValid(*document)) throw wrong(D::corruption(LibraryCorruption::document));
    return std::nullopt;
  }

  bool storedDocuments_;
  CheckedNotesReceiver* receiver_;
  std::unordered_set<document::Uuid> ids_;
  std::int64_t noteCount_ = 0;
  std::int64_t archivedCount_ = 0;
};

// The rows of a current library go to the check in batches: while one batch's documents are
// decoded on the decoder's threads, the next is read. The rows are judged in the table's order all
// the same, so the first failure is the one reported.
class DecodedRowBatches {
 public:
  DecodedRowBatches(NoteRowCheck& check, int threads) : check_(check), decoder_(threads) {}

  // Keeps a copy of the row: the reader's views end with its step.
  void add(const std::vector<Column>& row) {
    Row& copy = read_.emplace_back();
    copy.reserve(row.size());
    for (const Column& column : row) copy.push_back(column ? std::optional<std::string>(*column) : std::nullopt);
    if (read_.size() < kDecodedBatchRows) return;
    checkDecoding();
    startDecoding();
  }

  // Checks every row added; nothing once a check has failed.
  void finish() {
    if (failed_) return;
    checkDecoding();
    startDecoding();
    checkDecoding();
  }

 private:
  // The texts stay where they are when the rows move: a vector's move keeps its elements.
  void startDecoding() {
    std::vector<std::string_view> texts;
    texts.reserve(read_.size());
    for (const Row& row : read_) texts.push_back(row[1] ? std::string_view(*row[1]) : std::string_view());
    decoder_.start(std::move(texts));
    decoding_ = std::move(read_);
    read_.clear();
  }

  void checkDecoding() {
    if (decoding_.empty()) return;
    std::vector<Decoded> decoded = decoder_.wait();
    std::vector<Column> columns;
    failed_ = true;  // until every row of the batch has passed
    for (std::size_t i = 0; i < decoding_.size(); ++i) {
      columns.assign(decoding_[i].begin(), decoding_[i].end());
      check_.check(columns, std::move(decoded[i]));
    }
    failed_ = false;
    decoding_.clear();
  }

  NoteRowCheck& check_;
  std::vector<Row> read_;
  std::vector<Row> decoding_;
  bool failed_ = false;
  // Declared last: its threads are done with the batch before the rows go away.
  StoredDocumentBatchDecoder decoder_;
};

// The checks before the rows: the version the file claims and the layout it must then have.
std::int64_t checkSchema(LibraryFileReader& reader) {
  const std::vector<std::string> tables = firstColumn(reader.rows("SELECT name FROM sqlite_schema WHERE type='table'"));
  std::int64_t version = kNoMetadataVersion;
  std::vector<std::string> metadataColumns;
  if (contains(tables, "app_metadata")) {
    metadataColumns = firstColumn(reader.strings("SELECT name FROM pragma_table_info('app_metadata')"));
    if (!contains(metadataColumns, "key") || !contains(metadataColumns, "value")) throw wrong(D::unknown());
    const auto claimed =
        schemaVersion(reader.strings("SELECT value, typeof(value) FROM app_metadata WHERE key='schema_version'"));
    if (!claimed) throw wrong(D::corruption(LibraryCorruption::schema));
    if (*claimed > kSupportedNotesSchemaVersion) throw wrong(D::updateRequired(*claimed));
    version = *claimed;
  }
  const D layoutFailure = version > kNoMetadataVersion ? D::corruption(LibraryCorruption::schema) : D::unknown();
  if (!contains(tables, "notes")) throw wrong(layoutFailure);
  if (version > kNoMetadataVersion && metadataColumns != std::vector<std::string>{"key", "value"}) {
    throw wrong(D::corruption(LibraryCorruption::schema));
  }
  const auto& layout = version == kSupportedNotesSchemaVersion ? kNotesLayoutV2 : kNotesLayoutV1;
  if (reader.strings("SELECT name, upper(type), \"notnull\", pk FROM pragma_table_info('notes')") != layout) {
    throw wrong(layoutFailure);
  }
  return version;
}

// The first column of the first row as UTF-8 text, or nothing.
std::optional<std::string> firstText(LibraryFileReader& reader, std::string_view sql) {
  const auto rows = reader.strings(sql);
  if (rows.empty() || rows[0].empty()) return std::nullopt;
  return rows[0][0];
}

// The notes rows and the log, after the schema check.
void checkRows(LibraryFileReader& reader, ValidatedLibrary& result, CheckedNotesReceiver* receiver) {
  const bool current = result.schemaVersion == kSupportedNotesSchemaVersion;
  NoteRowCheck rows(current, receiver);
  if (current) {
    DecodedRowBatches batches(rows, receiver != nullptr ? kOpenDecodingThreads : 0);
    try {
      reader.forEachRow("SELECT id, document, created_at, updated_at, archived_at, "
                        "typeof(updated_at) = 'blob' FROM notes",
                        [&](const std::vector<Column>& row) { batches.add(row); });
    } catch (...) {
      // A failure of a row read before the one that failed comes first.
      batches.finish();
      throw;
    }
    batches.finish();
  } else {
    reader.forEachRow("SELECT id, text, created_at, updated_at, NULL FROM notes",
                      [&](const std::vector<Column>& row) { rows.check(row); });
  }
  result.noteCount = rows.noteCount();
  result.archivedCount = rows.archivedCount();
  result.commitHashes = firstColumn(reader.rows("SELECT commit_hash FROM vask_log"));
  if (!current || receiver == nullptr) return;
  // Only what the receiver takes: a failure here is no failure of the library.
  std::optional<std::string> catalog;
  try {
    catalog = firstText(reader, "SELECT vask_hashof_catalog('WORKING')");
  } catch (...) {
  }
  receiver->readFrom(std::move(catalog));
}

// The schema and the rows on the reader while the storage's walk runs beside them. When more than
// one check fails, the first in the order schema, storage, rows is the one reported.
ValidatedLibrary checkLibrary(LibraryFileReader& reader, LibraryStorageCheck& storage,
                              const platform::CancellationToken& cancel, CheckedNotesReceiver* receiver) {
  ValidatedLibrary result;
  result.schemaVersion = checkSchema(reader);
  std::exception_ptr rowFailure;
  try {
    checkRows(reader, result, receiver);
  } catch (...) {
    rowFailure = std::current_exception();
  }
  storage.finish(cancel);
  if (rowFailure) std::rethrow_exception(rowFailure);
  return result;
}

}  // namespace

ValidatedLibrary LibraryRecoveryValidator::validate(const QUrl& url, const platform::CancellationToken& cancel,
                                                    CheckedNotesReceiver* receiver) {
  try {
    LibraryFileReader reader(url);
    // An interruption only ends a statement under way: one cancelled before is seen here.
    const platform::CancellationCallback interruption = cancel.onCancel([&reader] { reader.interrupt(); });
    cancel.throwIfCancelled();
    LibraryStorageCheck storage(url);
    reader.rows("BEGIN");
    ValidatedLibrary result;
    try {
      result = checkLibrary(reader, storage, cancel, receiver);
    } catch (...) {
      reader.runIgnoringFailure("ROLLBACK");
      throw;
    }
    reader.runIgnoringFailure("ROLLBACK");
    reader.close();
    return result;
  } catch (const LibraryValidationFailure&) {
    cancel.throwIfCancelled();
    throw;
  } catch (...) {
    cancel.throwIfCancelled();
    const std::exception_ptr error = std::current_exception();
    throw LibraryValidationFailure(D::classify(error), error);
  }
}

std::string LibraryRecoveryValidator::fingerprint(const QUrl& url) {
  LibraryFileReader reader(url);
  reader.rows("BEGIN");
  const auto catalog = firstText(reader, "SELECT vask_hashof_catalog('WORKING')");
  const auto head = firstText(reader, "SELECT commit_hash FROM vask_log LIMIT 1");
  reader.rows("ROLLBACK");
  if (!catalog) throw wrong(D::unknown());
  reader.close();
  return *catalog + ":" + head.value_or(std::string(kUnbornHead));
}

std::vector<std::string> LibraryRecoveryValidator::history(const QUrl& url) {
  LibraryFileReader reader(url);
  const auto hashes = firstColumn(reader.rows("SELECT commit_hash FROM vask_log"));
  reader.close();
  return hashes;
}

std::optional<std::string> LibraryRecoveryValidator::fingerprintHead(std::string_view fingerprint) {
  const auto colon = fingerprint.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view head = fingerprint.substr(colon + 1);
  if (head.empty() || head == kUnbornHead) return std::nullopt;
  return std::string(head);
}

}  // namespace pallimer
