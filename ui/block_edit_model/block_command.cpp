/*
 * Keeps one fixed table of block commands, built on the first call to all() and alive until the
 * program exits, so the spans handed out stay valid.
 */
#include "block_command.h"

namespace blockediting {

std::string_view BlockCommand::id() const { return rawValue(kind); }

std::span<const BlockCommand> BlockCommand::all() {
  static const std::vector<BlockCommand> commands{
      {SemanticBlockKind::text, "Text", '0', {"text", "plain", "paragraph"}},
      {SemanticBlockKind::heading, "Heading", '1', {"heading", "header", "title", "h1"}},
      {SemanticBlockKind::bullet, "Bulleted List", '7', {"bullet", "bulleted", "list"}},
      {SemanticBlockKind::checkbox, "Checkbox", '9', {"checkbox", "check", "todo", "task"}},
  };
  return commands;
}

}  // namespace blockediting
