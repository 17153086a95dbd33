/*
 * Turns blocks and runs into document JSON by string concatenation, with the members of each
 * object in alphabetical order. One counter per call numbers containers and runs alike, so no such
 * identifier repeats inside a document and the same input gives the same text every time. Note and
 * link identifiers use other fixed prefixes, which keeps them apart from those.
 */
#include "document_json.h"

#include <cstdio>

namespace export_test {

namespace {

// Twelve upper-case hex digits fill the last UUID group, so 10 ends in 00000000000A; the
// thirteenth char holds the terminating null.
std::string numbered_uuid(std::string_view prefix, int n) {
  char digits[13];
  std::snprintf(digits, sizeof digits, "%012X", static_cast<unsigned>(n));
  return std::string(prefix) + digits;
}

std::string marks_json(const RunInput& run) {
  std::string marks;
  auto add = [&](const std::string& mark) { marks += (marks.empty() ? "" : ",") + mark; };
  if (run.strong) add(R"({"kind":"strong"})");
  if (run.emphasis) add(R"({"kind":"emphasis"})");
  if (run.link_to)
    add(R"({"id":")" + link_id(*run.link_to) + R"(","kind":"note_link","target":")" + note_id(*run.link_to) + "\"}");
  return "[" + marks + "]";
}

}  // namespace

std::string note_id(int n) { return numbered_uuid("E621E1F8-C36C-495A-93FC-", n); }
std::string link_id(int n) { return numbered_uuid("11111111-2222-4333-8444-", n); }

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Where plain char is signed, a UTF-8 byte of 0x80 or more would be negative and be escaped as
    // if below 0x20.
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escape[7];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string document_json(const std::vector<BlockInput>& blocks) {
  int next_id = 1;
  auto fresh_id = [&] { return "\"" + numbered_uuid("AAAAAAAA-BBBB-4CCC-8DDD-", next_id++) + "\""; };
  bool structured = false;
  std::string containers;
  for (const BlockInput& block : blocks) {
    structured = structured || block.kind != "text";
    std::string runs;
    // Taken before the runs ask for theirs: the first container gets 1, its runs 2 onwards.
    std::string container_id = fresh_id();
    for (const RunInput& run : block.runs) {
      if (!runs.empty()) runs += ",";
      runs += "{\"id\":" + fresh_id() + ",\"marks\":" + marks_json(run) + ",\"text\":" + json_string(run.text) + "}";
    }
    if (!containers.empty()) containers += ",";
    containers += "{";
    if (block.kind == "checkbox") containers += std::string("\"checked\":") + (block.checked ? "true" : "false") + ",";
    containers += "\"id\":" + container_id + ",\"kind\":" + json_string(block.kind) + ",\"runs\":[" + runs + "]}";
  }
  return "{\"containers\":[" + containers + "],\"version\":" + (structured ? "2" : "1") + "}";
}

}  // namespace export_test
