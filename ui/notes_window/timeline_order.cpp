/*
 * Turns the time between a note and its next newer neighbour into a gap above the card and a hint
 * in words, and flattens a note's text to one line. Spacing and hint clamp the time alike, so a
 * neighbour dated earlier gives the smallest gap and zero minutes.
 */
#include "ui/notes_window/timeline_order.h"

#include <cmath>

#include "ui/toolkit/plural_text.h"

namespace pallimer {
namespace {

constexpr double kSecondsPerHour = 3600;
constexpr double kThirtyDaysInHours = 720;
constexpr double kSmallestGap = 6;
constexpr double kGapRange = 20;

// Negative, or not a number, counts as none.
double gapSeconds(document::NoteTime newerCreatedAt, document::NoteTime createdAt) {
  const double gap = std::chrono::duration<double>(newerCreatedAt - createdAt).count();
  return gap > 0 ? gap : 0;
}

}  // namespace

double cadenceSpacing(const std::optional<document::NoteTime>& newerCreatedAt, document::NoteTime createdAt) {
  if (!newerCreatedAt) return 0;
  const double seconds = gapSeconds(*newerCreatedAt, createdAt);
  // Adding one inside the logarithm makes a zero gap give exactly 0, and the cap holds gaps past
  // 30 days at 1. One hour gives 0.693 / 6.58, about 0.105, so a spacing of about 8.1.
  const double t = std::min(std::log1p(seconds / kSecondsPerHour) / std::log1p(kThirtyDaysInHours), 1.0);
  return kSmallestGap + kGapRange * t;
}

Cadence cadence(const std::optional<document::NoteTime>& newerCreatedAt, document::NoteTime createdAt) {
  if (!newerCreatedAt) return {0, QStringLiteral("Newest note")};
  return {cadenceSpacing(newerCreatedAt, createdAt),
          QStringLiteral("About %1 before the next newer note").arg(gapDurationText(gapSeconds(*newerCreatedAt, createdAt)))};
}

QString gapDurationText(double seconds) {
  // Integer division below drops the remainder: 90,000 seconds read as 1 day, 7,199 as 1 hour.
  const auto whole = static_cast<std::int64_t>(std::floor(seconds));
  if (whole >= 86400) return toolkit::countedNoun(whole / 86400, QStringLiteral("day"));
  if (whole >= 3600) return toolkit::countedNoun(whole / 3600, QStringLiteral("hour"));
  return toolkit::countedNoun(whole / 60, QStringLiteral("minute"));
}

QString flattenedText(const document::Note& note) {
  return QString::fromStdString(note.document.plainText()).simplified();
}

}  // namespace pallimer
