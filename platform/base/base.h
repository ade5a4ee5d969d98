// Small helpers that every part of the platform and the components share: ASCII case, printf
// into a string, the proleptic Gregorian calendar and script dates, hexadecimal digits and
// file-name parts.
// Texts are byte strings (code page 949 or ASCII); the case rules touch A-Z only, so the bytes
// of double-byte characters are left alone. Everything here is thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

constexpr char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string AsciiLower(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
// UTF-16 text against an ASCII word: only ASCII letters fold, any other character matches none.
bool EqualsNoCase(std::u16string_view text, std::string_view word);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
// Orders texts by their lower-cased bytes, unsigned; allows std::map's heterogeneous find.
struct NoCaseLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// The value of a hexadecimal digit in either case; -1 for anything else. Takes any character
// type, so that UTF-16 text is read without narrowing it first.
constexpr int HexDigit(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return -1;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The value of a text of decimal digits only (no sign, no blank), at most 18 of them;
// nullopt for anything else.
std::optional<int64_t> ParseDecimal(std::string_view text);

// A date of the proleptic Gregorian calendar and its day number counted from 1970-01-01
// (H. Hinnant's algorithms; any year, before the epoch included).
struct Civil {
  int year, month, day;
  friend bool operator==(const Civil&, const Civil&) = default;
};
int64_t DaysFromCivil(Civil date);
Civil CivilFromDays(int64_t days);

// A script date (the automation DATE, a double): days counted from 1899-12-30, its fraction the
// time of day measured away from zero, so -1.25 is 1899-12-29 06:00. Dates run from 0100-01-01
// to 9999-12-31 23:59:59.
struct DateParts {
  Civil date;
  int secondOfDay;  // 0 to 86399
};
// To the nearest second. A time that rounds up to 24:00 is midnight of the next calendar day,
// before 1899-12-30 as after it. nullopt outside the range, for NaN and infinities.
std::optional<DateParts> SplitScriptDate(double date);
// nullopt for a day that the calendar does not have (02-30), a year outside 100 to 9999 or a
// second outside the day.
std::optional<double> JoinScriptDate(DateParts parts);

// A byte that no text shown on one line may hold as it is: below 0x20 (NUL, CR, LF, ...) or DEL.
// Never the byte of a double-byte character of code page 949.
constexpr bool IsControlByte(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

// Whether `part` may become part of a file name: nothing that could climb out of its folder
// ("..", a separator), cut the name short (a zero byte) or break a line that shows it (a
// control byte). The empty text passes.
bool IsSafePathPart(std::string_view part);

}  // namespace base
