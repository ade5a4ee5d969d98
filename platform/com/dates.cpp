// DATE <-> text in the Korean system locale: "2006-12-25 오후 3:05:09".
//
// A DATE counts days from 1899-12-30; its fraction is the time of day, measured away from zero
// for days before that one (-1.25 is 1899-12-29 06:00).
#include <cstdio>

#include "base/base.h"
#include "com/internal.h"

namespace com::internal {

namespace {

// The calendar day of DATE 0. FormatDate prints only the time for it, and ParseDate uses it when
// the text holds a time and no date.
constexpr base::Civil kDateZero{1899, 12, 30};
// The markers are written before the time. ParseDate also accepts AM and PM, in any case, in their
// place.
constexpr std::u16string_view kMorning = u"오전";
constexpr std::u16string_view kAfternoon = u"오후";

// Copies each byte into one char16_t, which is only right for ASCII text such as the snprintf
// output here.
std::u16string Widen(const char* ascii) {
  std::u16string out;
  for (; *ascii; ++ascii) out += static_cast<char16_t>(*ascii);
  return out;
}

// `seconds` is the second of the day. For 54309, the hour is 15, the minute 5 and the second 9,
// giving "오후 3:05:09". Hours 0 and 12 both print as 12, with the morning and afternoon marker
// respectively.
std::u16string FormatTime(int64_t seconds) {
  const int hour = static_cast<int>(seconds / 3600);
  char digits[48];
  std::snprintf(digits, sizeof digits, " %d:%02d:%02d", hour % 12 == 0 ? 12 : hour % 12,
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return std::u16string(hour < 12 ? kMorning : kAfternoon) + Widen(digits);
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Splits "12:05:09" or "2006-12-25" at `separators` into numbers; false unless every part is
// 1 to 4 ASCII digits and there are `low` to `high` parts.
bool SplitNumbers(std::u16string_view token, std::u16string_view separators, size_t low,
                  size_t high, std::vector<int>& parts) {
  // Starts with one empty part. A separator opens a new part only after at least one digit, so a
  // leading, doubled or trailing separator fails. A fifth digit falls to the else branch and fails
  // too.
  parts.assign(1, 0);
  size_t digits = 0;
  for (char16_t c : token) {
    if (c >= u'0' && c <= u'9' && digits < 4) {
      parts.back() = parts.back() * 10 + (c - u'0');
      ++digits;
    } else if (separators.find(c) != std::u16string_view::npos && digits > 0) {
      parts.push_back(0);
      digits = 0;
    } else {
      return false;
    }
  }
  return digits > 0 && parts.size() >= low && parts.size() <= high;
}

}  // namespace

std::optional<std::u16string> FormatDate(DATE date) {
  const std::optional<base::DateParts> parts = base::SplitScriptDate(date);
  if (!parts) return std::nullopt;
  // A midnight time on another day is left out, so the text is the date alone.
  if (parts->date == kDateZero) return FormatTime(parts->secondOfDay);
  const base::Civil c = parts->date;
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", c.year, c.month, c.day);
  std::u16string out = Widen(text);
  if (parts->secondOfDay != 0) out += u' ' + FormatTime(parts->secondOfDay);
  return out;
}

std::optional<DATE> ParseDate(std::u16string_view text) {
  std::optional<base::Civil> date;
  std::optional<int> hour, minute, second;
  enum class Half { None, Morning, Afternoon } half = Half::None;
  std::vector<int> parts;
  size_t i = 0;
  while (i < text.size()) {
    if (IsBlank(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    const std::u16string_view token = text.substr(i, end - i);
    i = end;
    // Each blank-separated token is a marker, a time or a date, in any order. A repeated marker,
    // time or date, or an unknown token, rejects the whole text.
    if (token == kMorning || base::EqualsNoCase(token, "AM")) {
      if (half != Half::None) return std::nullopt;
      half = Half::Morning;
    } else if (token == kAfternoon || base::EqualsNoCase(token, "PM")) {
      if (half != Half::None) return std::nullopt;
      half = Half::Afternoon;
    } else if (!hour && SplitNumbers(token, u":", 2, 3, parts)) {
      hour = parts[0];
      minute = parts[1];
      // "3:05" has no seconds part and counts as 3:05:00.
      second = parts.size() == 3 ? parts[2] : 0;
    } else if (!date && SplitNumbers(token, u"-/.", 3, 3, parts) &&
               token.find_first_of(u"-/.") == 4) {
      date = base::Civil{parts[0], parts[1], parts[2]};
    } else {
      return std::nullopt;
    }
  }
  if (!date && !hour) return std::nullopt;
  int seconds = 0;
  if (hour) {
    int h = *hour;
    if (half != Half::None) {
      if (h < 1 || h > 12) return std::nullopt;
      // 12 with the morning marker becomes 0, 12 with the afternoon marker stays 12, and 3 with
      // the afternoon marker becomes 15.
      h = h % 12 + (half == Half::Afternoon ? 12 : 0);
    }
    if (h > 23 || *minute > 59 || *second > 59) return std::nullopt;
    seconds = h * 3600 + *minute * 60 + *second;
  } else if (half != Half::None) {
    return std::nullopt;
  }
  // A date alone gives midnight of that day, and a time alone gives that time on day 0.
  return base::JoinScriptDate({date.value_or(kDateZero), seconds});
}

}  // namespace com::internal
