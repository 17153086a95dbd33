// A new random (version 4) UUID for incidents, editing contexts and the like; new notes take
// freshNoteID.
#pragma once

#include <algorithm>

#include <QUuid>

#include "document/uuid.h"

namespace pallimer {

inline document::Uuid freshUuid() {
  const QByteArray bytes = QUuid::createUuid().toRfc4122();
  document::Uuid::Bytes raw{};
  std::copy_n(bytes.constBegin(), raw.size(), raw.begin());
  return document::Uuid(raw);
}

}  // namespace pallimer
