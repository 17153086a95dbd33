// Where two top-level windows stand in the X server's stack. With no window manager (the tests'
// private Xvfb), the windows are the root's children, which the server lists from the bottom of the
// stack up.
#pragma once

#include <cstdlib>

#include <xcb/xcb.h>

namespace pallimer::testing {

// Whether window `upper` stands above window `lower`; false when either is not a child of the root.
inline bool standsAbove(xcb_window_t upper, xcb_window_t lower) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
  int upperAt = -1;
  int lowerAt = -1;
  if (tree != nullptr) {
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int n = 0; n < xcb_query_tree_children_length(tree); ++n) {
      if (children[n] == upper) upperAt = n;
      if (children[n] == lower) lowerAt = n;
    }
  }
  std::free(tree);
  xcb_disconnect(connection);
  return upperAt >= 0 && lowerAt >= 0 && upperAt > lowerAt;
}

}  // namespace pallimer::testing
