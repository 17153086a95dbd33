#include "block_lines.h"

#include "block_paragraph.h"
#include "document/unicode_text.h"
#include "document/uuid_set.h"
#include "random_uuid.h"
#include "utf16_text.h"

namespace blockediting::blocklines {

namespace {

constexpr char kLineFeed = '\n';

bool isText(const Line& line) { return line.kind == SemanticBlockKind::text; }

std::optional<bool> checkedFor(SemanticBlockKind kind, std::optional<bool> checked) {
  if (kind == SemanticBlockKind::checkbox) return checked.value_or(false);
  return checked;
}

// Pass 1: a run of consecutive text lines with a flagged line becomes one container, the first's.
void joinFlaggedTextLines(std::vector<Line>& lines) {
  for (std::size_t i = 0; i < lines.size();) {
    if (!isText(lines[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    bool flagged = false;
    for (; end < lines.size() && isText(lines[end]); ++end) flagged = flagged || lines[end].mergeNeighbors;
    if (flagged) {
      for (std::size_t j = i + 1; j < end; ++j) {
        lines[j].containerID = lines[i].containerID;
        lines[j].runID = lines[i].runID;
      }
    }
    i = end;
  }
}

// One output entry: a line, or several text lines of one container joined by line feeds.
struct Entry {
  const Line* first;
  std::string joined;  // used only when several lines were joined
  bool isJoined = false;

  std::string_view text() const { return isJoined ? std::string_view(joined) : first->text; }
};

// Pass 2: a text line following a text line of the same container continues its text.
std::vector<Entry> groupContainers(const std::vector<Line>& lines) {
  std::vector<Entry> entries;
  entries.reserve(lines.size());
  for (const Line& line : lines) {
    if (!entries.empty() && isText(line) && isText(*entries.back().first) &&
        entries.back().first->containerID == line.containerID) {
      Entry& entry = entries.back();
      if (!entry.isJoined) entry.joined = entry.first->text;
      entry.isJoined = true;
      entry.joined.push_back(kLineFeed);
      entry.joined += line.text;
    } else {
      entries.push_back(Entry{&line, {}});
    }
  }
  return entries;
}

// An identifier not used yet in this document: the preferred one when free, else a fresh one.
Uuid claim(const std::optional<Uuid>& preferred, document::UuidSet& used) {
  if (preferred && used.insert(*preferred)) return *preferred;
  Uuid fresh = randomUuid();
  while (!used.insert(fresh)) fresh = randomUuid();
  return fresh;
}

// Whether rebuilding would give the line's source container back unchanged: an editable document
// is normalised, so its containers hold no run or one unmarked run of non-empty text in form C.
bool rebuildsItsSource(const Entry& entry, const Uuid& id, const std::optional<Uuid>& runID) {
  const SemanticContainer* source = entry.first->source;
  if (!source || entry.isJoined || source->runs.size() > 1) return false;
  const Line& line = *entry.first;
  if (source->id != id || source->kind != line.kind || source->checked != checkedFor(line.kind, line.checked)) {
    return false;
  }
  if (source->runs.empty()) return line.text.empty();
  const SemanticTextRun& run = source->runs.front();
  return runID == run.id && run.marks.empty() && run.text == line.text && document::unicode::isNFC(run.text);
}

// Pass 3: one container per entry, each with one unmarked run in form C, or none when empty.
SemanticContainer makeContainer(const Entry& entry, document::UuidSet& used) {
  const Line& line = *entry.first;
  const Uuid id = claim(line.containerID, used);
  const std::string_view text = entry.text();
  const std::optional<Uuid> runID = text.empty() ? std::nullopt : std::optional<Uuid>(claim(line.runID, used));
  if (rebuildsItsSource(entry, id, runID)) return *line.source;

  SemanticContainer container;
  container.id = id;
  container.kind = line.kind;
  container.checked = checkedFor(line.kind, line.checked);
  if (runID) container.runs.push_back(SemanticTextRun{*runID, document::unicode::toNFC(text), {}});
  return container;
}

}  // namespace

Lines::Lines(const SemanticDocument& document, const Uuid& emptyContainerID) {
  if (document.containers.empty()) {
    Line empty;
    empty.containerID = emptyContainerID;
    items_.push_back(empty);
    return;
  }
  // A pasted paragraph holds thousands of lines: the room for all of them is made once.
  std::size_t lines = 0;
  for (const SemanticContainer& container : document.containers) lines += lineCount(container);
  items_.reserve(lines);
  for (const SemanticContainer& container : document.containers) {
    std::string_view text;
    if (container.runs.size() == 1) {
      text = container.runs.front().text;
    } else if (container.runs.size() > 1) {
      text = storage_.emplace_back(container.plainText());
    }
    const std::optional<Uuid> runID =
        container.runs.empty() ? std::nullopt : std::optional<Uuid>(container.runs.front().id);
    const bool oneLine = text.find(kLineFeed) == std::string_view::npos;
    std::size_t start = 0;
    while (true) {
      const std::size_t end = text.find(kLineFeed, start);
      const std::string_view piece = text.substr(start, end == std::string_view::npos ? end : end - start);
      items_.push_back(Line{.containerID = container.id,
                            .runID = runID,
                            .kind = container.kind,
                            .checked = container.checked,
                            .text = piece,
                            .units = utf16::lengthOfUtf8(piece),
                            .mergeNeighbors = false,
                            .source = oneLine ? &container : nullptr});
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
}

std::int64_t Lines::length() const {
  std::int64_t length = static_cast<std::int64_t>(items_.size()) - 1;
  for (const Line& line : items_) length += line.units;
  return length;
}

Position Lines::position(std::int64_t offset) const {
  std::int64_t start = 0;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (offset <= start + items_[i].units || i + 1 == items_.size()) return {i, offset - start};
    start += items_[i].units + 1;
  }
  return {};
}

std::int64_t Lines::lineStart(std::size_t row) const {
  std::int64_t start = 0;
  for (std::size_t i = 0; i < row && i < items_.size(); ++i) start += items_[i].units + 1;
  return start;
}

bool Lines::isValid(TextRange range) const {
  return isValidRange(range, length(), [this](std::int64_t offset) {
    const Position at = position(offset);
    return utf16::utf8OffsetOf(items_[at.row].text, at.column).has_value();
  });
}

std::string Lines::textOf(TextRange range) const {
  const Position from = position(range.location);
  const Position to = position(range.end());
  std::string text;
  for (std::size_t row = from.row; row <= to.row; ++row) {
    const std::string_view line = items_[row].text;
    const std::size_t begin = row == from.row ? *utf16::utf8OffsetOf(line, from.column) : 0;
    const std::size_t end = row == to.row ? *utf16::utf8OffsetOf(line, to.column) : line.size();
    if (row != from.row) text.push_back(kLineFeed);
    text += line.substr(begin, end - begin);
  }
  return text;
}

std::u16string Lines::utf16Text(std::size_t first, std::size_t last) const {
  std::u16string text;
  for (std::size_t row = first; row <= last; ++row) {
    if (row != first) text.push_back(u'\n');
    text += utf16::fromUtf8(items_[row].text);
  }
  return text;
}

void Lines::setText(Line& line, std::string text) {
  line.units = utf16::lengthOfUtf8(text);
  line.text = storage_.emplace_back(std::move(text));
}

SemanticDocument makeDocument(std::vector<Line> lines) {
  joinFlaggedTextLines(lines);
  const std::vector<Entry> entries = groupContainers(lines);
  document::UuidSet used(entries.size() * 2);  // a container and a run identifier per entry at most
  std::vector<SemanticContainer> containers;
  containers.reserve(entries.size());
  for (const Entry& entry : entries) containers.push_back(makeContainer(entry, used));
  return SemanticDocument(std::move(containers));
}

}  // namespace blockediting::blocklines
