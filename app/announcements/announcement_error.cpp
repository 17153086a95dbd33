/*
 * Maps the content error's kind to a fixed text that needs no allocation.
 */
#include "app/announcements/announcement_error.h"

namespace pallimer {

const char* AnnouncementError::what() const noexcept {
  switch (kind_) {
    case Kind::invalidContent: return "The announcement content is invalid.";
  }
  return "";
}

}  // namespace pallimer
