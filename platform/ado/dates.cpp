/*
 * Converts between DateTime parts and VT_DATE values through base's script date helpers, carrying
 * the time of day as seconds.
 */
#include "ado/ado.h"
#include "base/base.h"

namespace ado {

std::optional<DATE> DateFromParts(const DateTime& p) {
  // The time fields are checked here; the date fields are left to base::JoinScriptDate.
  if (p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 ||
      p.second > 59)
    return std::nullopt;
  return base::JoinScriptDate(
      {{p.year, p.month, p.day}, p.hour * 3600 + p.minute * 60 + p.second});
}

std::optional<DateTime> PartsOfDate(DATE date) {
  const std::optional<base::DateParts> parts = base::SplitScriptDate(date);
  if (!parts) return std::nullopt;
  const int seconds = parts->secondOfDay;
  // Example: secondOfDay 45296 gives 12:34:56.
  return DateTime{parts->date.year, parts->date.month, parts->date.day,
                  seconds / 3600,   seconds / 60 % 60,  seconds % 60};
}

}  // namespace ado
