// The time a commit records when vask_commit is given --date. The whole text must be one of:
//
//   YYYY-MM-DD                                  midnight UTC of that day
//   YYYY-MM-DDTHH:MM:SS[.fff|,fff][Z|+HH:MM|-HH:MM]
//
// with ASCII digits only. A fraction is read and ignored; an offset names the local time's distance
// from UTC, so 12:00:00+02:00 is 10:00:00 UTC. Year 0 is refused, and so is a day the calendar does
// not have (the 30th of February): the fields must come back unchanged from UTC calendar time.
#pragma once

#include <cstdint>

// 0 with the seconds since the Unix epoch; 1 when the text is not a valid date.
int vaskmereParseCommitDate(const char* text, int64_t* seconds);
