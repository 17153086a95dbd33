/*
 * Splits a document into editable lines and builds a document back from them. linesOf cuts each
 * container's plain text at its line feeds, and position and lineStart convert between plain-text
 * offsets and rows by counting one line feed between lines. makeDocument runs three passes whose
 * order matters: lines to be merged first get equal container identifiers, neighbours with equal
 * identifiers are then joined, and each joined entry becomes a container. The last pass shares one
 * set of used identifiers, so no container or run repeats one.
 */
#include "block_lines.h"

#include <unordered_set>

#include "document/unicode_text.h"
#include "random_uuid.h"
#include "utf16_text.h"

namespace pallimer::blocklines {

namespace {

constexpr char16_t kLineFeed = u'\n';

bool isText(const Line& line) { return line.kind == SemanticBlockKind::text; }

// Pass 1: a run of consecutive text lines with a flagged line becomes one container, the first's.
void joinFlaggedTextLines(std::vector<Line>& lines) {
  // With text lines A, B (flagged), C and then a checkbox, B and C take A's identifiers and the
  // loop resumes at the checkbox.
  for (std::size_t i = 0; i < lines.size();) {
    if (!isText(lines[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    bool flagged = false;
    // The scan goes on after a flag is found, because `end` has to reach the end of the run.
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

// Pass 2: a text line following a text line of the same container continues its text.
std::vector<Line> groupContainers(std::vector<Line> lines) {
  std::vector<Line> entries;
  entries.reserve(lines.size());
  for (Line& line : lines) {
    // Only the last entry is compared, so lines of one container with another kind between them
    // stay apart, and the later one gets a fresh identifier in claim. Checkbox lines are not
    // joined: a checkbox holding a line feed comes back as two.
    if (!entries.empty() && isText(line) && isText(entries.back()) &&
        entries.back().containerID == line.containerID) {
      entries.back().text.push_back(kLineFeed);
      entries.back().text += line.text;
    } else {
      entries.push_back(std::move(line));
    }
  }
  return entries;
}

// An identifier not used yet in this document: the preferred one when free, else a fresh one.
Uuid claim(std::optional<Uuid> preferred, std::unordered_set<Uuid>& used) {
  // A repeated or absent identifier gets a random one; the loop below covers a random one that is
  // already taken.
  Uuid chosen = preferred && !used.contains(*preferred) ? *preferred : randomUuid();
  while (!used.insert(chosen).second) chosen = randomUuid();
  return chosen;
}

// Pass 3: one container per entry, each with one unmarked run in form C, or none when empty.
SemanticContainer makeContainer(const Line& entry, std::unordered_set<Uuid>& used) {
  SemanticContainer container;
  container.id = claim(entry.containerID, used);
  container.kind = entry.kind;
  container.checked = entry.checked;
  // A checkbox without a state becomes unchecked, so each rebuilt checkbox has one.
  if (!container.checked && entry.kind == SemanticBlockKind::checkbox) container.checked = false;
  if (!entry.text.empty()) {
    SemanticTextRun run;
    run.id = claim(entry.runID, used);
    // Form C can shorten the text: e followed by U+0301 is two units here and one afterwards, so
    // offsets measured on the lines may not fit the rebuilt document.
    run.text = unicode::toNFC(utf16::toUtf8(entry.text));
    container.runs.push_back(std::move(run));
  }
  return container;
}

}  // namespace

std::vector<Line> linesOf(const SemanticDocument& document, const Uuid& emptyContainerID) {
  std::vector<Line> lines;
  if (document.containers.empty()) {
    Line empty;
    empty.containerID = emptyContainerID;
    lines.push_back(std::move(empty));
    return lines;
  }
  lines.reserve(document.containers.size());
  for (const SemanticContainer& container : document.containers) {
    const std::optional<Uuid> runID =
        container.runs.empty() ? std::nullopt : std::optional<Uuid>(container.runs.front().id);
    const std::u16string text = utf16::fromUtf8(container.plainText());
    std::size_t start = 0;
    while (true) {
      // For "a\n" the second search starts at 2, the text's size; it finds nothing and substr
      // yields the empty last line.
      const std::size_t end = text.find(kLineFeed, start);
      lines.push_back(Line{.containerID = container.id,
                           .runID = runID,
                           .kind = container.kind,
                           .checked = container.checked,
                           .text = text.substr(start, end == std::u16string::npos ? end : end - start)});
      if (end == std::u16string::npos) break;
      start = end + 1;
    }
  }
  return lines;
}

Position position(std::int64_t offset, const std::vector<Line>& lines) {
  std::int64_t start = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto length = static_cast<std::int64_t>(lines[i].text.size());
    // With lines "ab" and "c", offset 2 gives row 0, column 2, and offset 3 gives row 1, column 0.
    // An offset past the end lands on the last row with a column beyond its text.
    if (offset <= start + length || i + 1 == lines.size()) return {i, offset - start};
    start += length + 1;
  }
  return {};
}

std::int64_t lineStart(std::size_t row, const std::vector<Line>& lines) {
  std::int64_t start = 0;
  for (std::size_t i = 0; i < row && i < lines.size(); ++i) start += static_cast<std::int64_t>(lines[i].text.size()) + 1;
  return start;
}

SemanticDocument makeDocument(std::vector<Line> lines) {
  joinFlaggedTextLines(lines);
  const std::vector<Line> entries = groupContainers(std::move(lines));
  std::unordered_set<Uuid> used;
  // An entry claims at most two identifiers, its container's and its run's.
  used.reserve(entries.size() * 2);
  std::vector<SemanticContainer> containers;
  containers.reserve(entries.size());
  for (const Line& entry : entries) containers.push_back(makeContainer(entry, used));
  return SemanticDocument(std::move(containers));
}

}  // namespace pallimer::blocklines
