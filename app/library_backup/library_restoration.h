// An installed replacement: the attempt folder that holds its journal and the damaged library's
// preserved files, the live path where the replacement now lies, and the incident it answers.
#pragma once

#include <QUrl>

#include "document/uuid.h"

namespace pallimer {

struct LibraryRestoration {
  QUrl artifactURL;
  QUrl databaseURL;
  document::Uuid incident;

  bool operator==(const LibraryRestoration&) const = default;
};

}  // namespace pallimer
