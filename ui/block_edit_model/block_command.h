#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document_types.h"

namespace blockediting {

// One block kind as offered by the "Format" menu and the slash menu.
struct BlockCommand {
  SemanticBlockKind kind;
  std::string title;  // menu text; its words are matched against a slash query
  char key;           // Shift-Command key equivalent, also shown as the slash-menu hint
  std::vector<std::string> aliases;  // further words matched against a slash query

  // Identity for lists: the kind's raw value.
  std::string_view id() const;

  bool operator==(const BlockCommand&) const = default;

  // The four commands in menu order.
  static std::span<const BlockCommand> all();
};

}  // namespace blockediting
