// The spacing of the timeline, whose order is the store's (newerFirst): above each card a gap
// that grows with the time since the next newer note, from 6 (made together) to 26 (30 days apart
// or more) on a logarithmic scale of hours, with a spoken description of that gap.
#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "document/note.h"

namespace pallimer {

struct Cadence {
  double spacing = 0;
  QString accessibilityHint;

  bool operator==(const Cadence&) const = default;
};

// The first row (no newer neighbour) has no gap and the hint "Newest note".
Cadence cadence(const std::optional<document::NoteTime>& newerCreatedAt, document::NoteTime createdAt);
// The spacing alone, without making the hint's text.
double cadenceSpacing(const std::optional<document::NoteTime>& newerCreatedAt, document::NoteTime createdAt);

// A gap in the largest of days, hours and minutes it reaches, as a whole number with the unit's full
// name: "1 hour", "3 days", "0 minutes". Rounded down.
QString gapDurationText(double seconds);

// The plain text with every run of white space (line breaks included) made one space, none at the
// ends.
QString flattenedText(const document::Note& note);

}  // namespace pallimer
