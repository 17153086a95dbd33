/*
 * Turns a commit date text into seconds since the Unix epoch by integer arithmetic alone, so the
 * process time zone plays no part. The readers share one cursor, passed by reference and moved
 * past what they accept, and the text is valid only if it ends on the terminator. The date then
 * goes to a day number and back to expose impossible days, and the output is written only after
 * every check.
 */
#include "vc/commit_date.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;

struct CivilDate {
  int64_t year;
  int64_t month;
  int64_t day;
};

// Days since 1970-01-01 of a proleptic Gregorian date; months and days out of range carry over, as
// the C library's calendar conversion does.
int64_t daysFromCivil(CivilDate date) {
  int64_t year = date.year + (date.month - 1) / 12;
  int64_t month = (date.month - 1) % 12 + 1;
  // Years run from March here, so January and February belong to the year before and a leap day
  // comes last.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t shiftedMonth = month > 2 ? month - 3 : month + 9;
  // The 153/5 step gives the days before each month from March on: 0, 31, 61, 92.
  const int64_t dayOfYear = (153 * shiftedMonth + 2) / 5 + date.day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era is 400 years or 146097 days. For 1970-01-01, era 4 and day 135080 give 584388 + 135080
  // - 719468 = 0.
  return era * 146097 + dayOfEra - 719468;
}

CivilDate civilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  // Leap days are taken out before dividing: day 146096, the era's last, gives 145999 / 365 = 399,
  // not 400.
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  const int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `count` digits and moves past them.
bool readNumber(const char*& at, int count, int64_t* value) {
  int64_t result = 0;
  for (int i = 0; i < count; ++i) {
    // The terminator is no digit, so a short text fails here before anything past its end is read.
    if (!isDigit(at[i])) return false;
    result = result * 10 + (at[i] - '0');
  }
  at += count;
  *value = result;
  return true;
}

bool expect(const char*& at, char c) {
  if (*at != c) return false;
  ++at;
  return true;
}

bool inRange(int64_t value, int64_t low, int64_t high) { return value >= low && value <= high; }

// "HH:MM:SS", an optional fraction and an optional zone; the offset in seconds east of UTC.
bool readTimeOfDay(const char*& at, int64_t* secondsOfDay, int64_t* offset) {
  int64_t hour = 0, minute = 0, second = 0;
  if (!readNumber(at, 2, &hour) || !expect(at, ':') || !readNumber(at, 2, &minute) || !expect(at, ':') ||
      !readNumber(at, 2, &second)) {
    return false;
  }
  if (!inRange(hour, 0, 23) || !inRange(minute, 0, 59) || !inRange(second, 0, 59)) return false;
  *secondsOfDay = hour * 3600 + minute * 60 + second;
  if (*at == '.' || *at == ',') {
    ++at;
    if (!isDigit(*at)) return false;
    while (isDigit(*at)) ++at;
  }
  *offset = 0;
  if (*at == 'Z') {
    ++at;
  } else if (*at == '+' || *at == '-') {
    const int64_t sign = *at == '+' ? 1 : -1;
    ++at;
    int64_t offsetHours = 0, offsetMinutes = 0;
    if (!readNumber(at, 2, &offsetHours) || !expect(at, ':') || !readNumber(at, 2, &offsetMinutes)) return false;
    if (!inRange(offsetHours, 0, 23) || !inRange(offsetMinutes, 0, 59)) return false;
    *offset = sign * (3600 * offsetHours + 60 * offsetMinutes);
  }
  return true;
}

}  // namespace

int vaskmereParseCommitDate(const char* text, int64_t* seconds) {
  if (text == nullptr || seconds == nullptr) return 1;
  const char* at = text;
  CivilDate date{};
  if (!readNumber(at, 4, &date.year) || !expect(at, '-') || !readNumber(at, 2, &date.month) || !expect(at, '-') ||
      !readNumber(at, 2, &date.day)) {
    return 1;
  }
  if (date.year == 0 || !inRange(date.month, 1, 12) || !inRange(date.day, 1, 31)) return 1;
  int64_t secondsOfDay = 0;
  int64_t offset = 0;
  if (*at == 'T' && !readTimeOfDay(++at, &secondsOfDay, &offset)) return 1;
  if (*at != '\0') return 1;
  const int64_t days = daysFromCivil(date);
  const CivilDate back = civilFromDays(days);
  // 2023-02-30 comes back as 2023-03-02 and is refused. The date is compared as written, before
  // the offset, which may still move the result into a neighbouring day.
  if (back.year != date.year || back.month != date.month || back.day != date.day) return 1;
  *seconds = days * kSecondsPerDay + secondsOfDay - offset;
  return 0;
}
