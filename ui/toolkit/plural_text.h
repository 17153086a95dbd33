// Counts with their English noun: "1 word", "2 words", "0 minutes". Every noun the views count takes
// the regular plural in -s.
#pragma once

#include <QString>
#include <cstdint>

namespace pallimer::toolkit {

QString countedNoun(std::int64_t count, const QString& singular);

}  // namespace pallimer::toolkit
