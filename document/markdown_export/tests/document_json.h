// Builds export input in the canonical document JSON form, with fresh identifiers for every
// container and run, so that a test states only what it is about.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace export_test {

struct RunInput {
  std::string text;
  bool strong = false;
  bool emphasis = false;
  std::optional<int> link_to = std::nullopt;  // the linked note, by number (see note_id)
};

struct BlockInput {
  std::string kind;
  std::vector<RunInput> runs;
  bool checked = false;  // written for checkboxes only
};

// The upper-case UUID of test note `n`, and the same note's link id.
std::string note_id(int n);
std::string link_id(int n);

// A JSON string literal with the escapes of canonical document JSON.
std::string json_string(std::string_view text);

// The document with derived version (2 as soon as a block is not text).
std::string document_json(const std::vector<BlockInput>& blocks);

}  // namespace export_test
