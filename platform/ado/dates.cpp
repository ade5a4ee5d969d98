#include <cmath>

#include "ado/ado.h"
#include "base/base.h"

namespace ado {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kUnixDayOfDateZero = -25569;  // 1899-12-30 counted from 1970-01-01

}  // namespace

std::optional<DATE> DateFromParts(const DateTime& p) {
  if (p.year < 100 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1 ||
      p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 ||
      p.second > 59) {
    return std::nullopt;
  }
  const int64_t days = base::DaysFromCivil({p.year, p.month, p.day});
  if (base::CivilFromDays(days).day != p.day) return std::nullopt;  // 02-30 and the like
  const double day = static_cast<double>(days - kUnixDayOfDateZero);
  const double time = (p.hour * 3600 + p.minute * 60 + p.second) / double(kSecondsPerDay);
  return day < 0 ? day - time : day + time;
}

std::optional<DateTime> PartsOfDate(DATE date) {
  if (!std::isfinite(date) || date < -657434.0 || date >= 2958466.0) return std::nullopt;
  // The whole days and the time of day, which runs away from zero on either side.
  int64_t day = static_cast<int64_t>(date);
  int64_t seconds = std::llround(std::fabs(date - static_cast<double>(day)) * kSecondsPerDay);
  if (seconds == kSecondsPerDay) {
    seconds = 0;
    day += date < 0 ? -1 : 1;
  }
  if (day >= 2958466) return std::nullopt;
  const base::Civil civil = base::CivilFromDays(day + kUnixDayOfDateZero);
  DateTime parts{civil.year, civil.month, civil.day, 0, 0, 0};
  parts.hour = static_cast<int>(seconds / 3600);
  parts.minute = static_cast<int>(seconds / 60 % 60);
  parts.second = static_cast<int>(seconds % 60);
  return parts;
}

}  // namespace ado
