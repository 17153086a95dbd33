// Where top-level windows stand in the X server's stack. With no window manager (the tests' private
// Xvfb), the windows are the root's children, which the server lists from the bottom of the stack
// up.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <xcb/xcb.h>

namespace pallimer::testing {

// The root's children, from the bottom of the stack up.
inline std::vector<xcb_window_t> rootStack() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
  std::vector<xcb_window_t> stack;
  if (tree != nullptr) {
    const xcb_window_t* children = xcb_query_tree_children(tree);
    stack.assign(children, children + xcb_query_tree_children_length(tree));
  }
  std::free(tree);
  xcb_disconnect(connection);
  return stack;
}

// Whether window `upper` stands above window `lower`; false when either is not a child of the root.
inline bool standsAbove(xcb_window_t upper, xcb_window_t lower) {
  const std::vector<xcb_window_t> stack = rootStack();
  const auto upperAt = std::ranges::find(stack, upper);
  const auto lowerAt = std::ranges::find(stack, lower);
  return upperAt != stack.end() && lowerAt != stack.end() && upperAt > lowerAt;
}

}  // namespace pallimer::testing
