/*
 * Implements the shared helpers from base.h: ASCII-only case folding, comparison and ordering,
 * printf-style formatting into a std::string, and conversion between Gregorian dates and day
 * numbers. The script-date split and join are built on that date conversion, moving between the
 * 1899-12-30 day zero and the 1970-01-01 epoch by a fixed day offset. No function keeps state.
 */
#include "base/base.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace base {

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // Texts of different lengths are unequal before any character is compared, since ranges::equal
  // checks the sizes of sized ranges.
  return std::ranges::equal(a, b, [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

bool EqualsNoCase(std::u16string_view text, std::string_view word) {
  return std::ranges::equal(text, word, [](char16_t x, char y) {
    return x <= 0x7F && LowerAscii(static_cast<char>(x)) == LowerAscii(y);
  });
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool NoCaseLess::operator()(std::string_view a, std::string_view b) const {
  return std::ranges::lexicographical_compare(a, b, [](char x, char y) {
    // The unsigned cast sorts bytes from 0x80 up after all of ASCII, whatever the signedness of
    // char.
    return static_cast<unsigned char>(LowerAscii(x)) < static_cast<unsigned char>(LowerAscii(y));
  });
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measuring;
  va_copy(measuring, args);
  // This first pass only measures. It works on a copy because a vsnprintf call consumes the
  // va_list it is given.
  const int size = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  // The extra byte lets vsnprintf write its NUL into the string's own terminator slot; a negative
  // size (an encoding error) leaves the text empty.
  if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  return text;
}

int64_t DaysFromCivil(Civil c) {
  // Years are counted from March, so the leap day ends a year. For 1970-01-01: y 1969, era 4,
  // yearOfEra 369, dayOfYear 306, dayOfEra 135080, and 4 × 146097 + 135080 − 719468 = 0.
  const int64_t y = c.year - (c.month <= 2);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yearOfEra = y - era * 400;
  const int64_t dayOfYear = (153 * (c.month + (c.month > 2 ? -3 : 9)) + 2) / 5 + c.day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

Civil CivilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {static_cast<int>(yearOfEra + era * 400 + (month <= 2)), month, day};
}

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kUnixDayOfDateZero = -25569;  // 1899-12-30 counted from 1970-01-01
constexpr double kFirstDate = -657435.0;        // exclusive: 0100-01-01 ends just above it
constexpr double kEndDate = 2958466.0;          // exclusive: 10000-01-01

}  // namespace

std::optional<DateParts> SplitScriptDate(double date) {
  // The negated test also rejects NaN, for which both comparisons are false.
  if (!(date > kFirstDate && date < kEndDate)) return std::nullopt;
  int64_t day = static_cast<int64_t>(std::trunc(date));
  // The fraction counts away from zero: -1.25 gives day -1 (1899-12-29) and 0.25 × 86400 = 21600
  // seconds, 06:00.
  int64_t seconds = std::llround(std::fabs(date - static_cast<double>(day)) * kSecondsPerDay);
  if (seconds == kSecondsPerDay) {
    seconds = 0;
    ++day;
  }
  // A rounded-up day can pass the end: 2958465.999999999 becomes day 2958466 and is refused.
  if (day >= static_cast<int64_t>(kEndDate)) return std::nullopt;
  return DateParts{CivilFromDays(day + kUnixDayOfDateZero), static_cast<int>(seconds)};
}

std::optional<double> JoinScriptDate(DateParts parts) {
  const Civil c = parts.date;
  // The round trip rejects days the month lacks: 2001-02-30 comes back as 2001-03-02.
  if (c.year < 100 || c.year > 9999 || c.month < 1 || c.month > 12 || c.day < 1 ||
      CivilFromDays(DaysFromCivil(c)) != c || parts.secondOfDay < 0 ||
      parts.secondOfDay >= kSecondsPerDay)
    return std::nullopt;
  const double day = static_cast<double>(DaysFromCivil(c) - kUnixDayOfDateZero);
  const double time = static_cast<double>(parts.secondOfDay) / kSecondsPerDay;
  return day < 0 ? day - time : day + time;
}

std::optional<int64_t> ParseDecimal(std::string_view text) {
  // Eighteen digits keep the value below 10^18, under the int64 limit, so the loop cannot
  // overflow.
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool IsSafePathPart(std::string_view part) {
  for (const char c : part)
    if (IsControlByte(c)) return false;
  return part.find_first_of("/\\") == part.npos && part.find("..") == part.npos;
}

}  // namespace base
