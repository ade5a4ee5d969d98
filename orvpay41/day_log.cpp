/*
 * Writes and reads the day log's two text shapes: lines "LEVEL [stamp] <handle> message" and file
 * names "ORV<type>_<mid>_<date>.log". Each format function is paired with a parser that takes the
 * text apart again. NetCancelStep gives the step text for a network cancel's outcome code.
 */
#include "day_log.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "base/base.h"
#include "net_cancel.h"

namespace orv::daylog {

namespace {

// The action types whose names hold "_": for these the first "_" of a file name does not end
// the type.
constexpr std::array<std::string_view, 3> kTypesWithUnderscore = {"secure_pay", "auth_bill",
                                                                  "formauth_bill"};

bool IsDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// The two outcomes counted as delivered share kNetCancelOk, each followed by its own word. Any
// other code follows kNetCancelFail, so code 9999 gives that text and then "9999)".
std::string NetCancelStep(int code) {
  if (code == kNetCancelled) return std::string(kNetCancelOk) + "CANCELED)";
  if (code == kNetCancelNoSuchTransaction)
    return std::string(kNetCancelOk) + "NO_SUCH_TRANSACTION)";
  return base::Format("%.*s%d)", static_cast<int>(kNetCancelFail.size()), kNetCancelFail.data(),
                      code);
}

std::string FormatLine(std::string_view levelWord, std::string_view stamp, int handle,
                       std::string_view message) {
  char prefix[64];
  // %08d pads the handle to eight characters, sign included: 42 gives <00000042> and -5 gives
  // <-0000005>. A stamp that would overflow the 64-byte prefix is cut short.
  std::snprintf(prefix, sizeof prefix, " [%.*s] <%08d> ", static_cast<int>(stamp.size()),
                stamp.data(), handle);
  std::string line(levelWord);
  line += prefix;
  line += message;
  return line;
}

// Example: "ERROR [s] <-0000005> boom" gives level "ERROR", stamp "s", handle -5 and message
// "boom". The level must be exactly five characters for a line to parse.
std::optional<Line> ParseLine(std::string_view line) {
  // "LEVEL [stamp] <handle> message": the level word is five characters and a blank.
  if (line.size() < 8 || line[5] != ' ' || line[6] != '[') return std::nullopt;
  const size_t stampEnd = line.find("] <", 7);
  if (stampEnd == std::string_view::npos) return std::nullopt;
  const size_t handleStart = stampEnd + 3;
  const size_t handleEnd = line.find("> ", handleStart);
  if (handleEnd == std::string_view::npos) return std::nullopt;
  std::string_view digits = line.substr(handleStart, handleEnd - handleStart);
  const bool negative = digits.starts_with('-');
  if (negative) digits.remove_prefix(1);
  // At most ten digits, so the int64 parse cannot overflow before the cast to int.
  const std::optional<int64_t> value = digits.size() <= 10 ? base::ParseDecimal(digits)
                                                            : std::nullopt;
  if (!value) return std::nullopt;
  Line parts;
  parts.level = line.substr(0, 5);
  parts.stamp = line.substr(7, stampEnd - 7);
  parts.handle = static_cast<int>(negative ? -*value : *value);
  parts.message = line.substr(handleEnd + 2);
  return parts;
}

std::string FileName(std::string_view type, std::string_view mid, std::string_view date) {
  std::string name = "ORV";
  name.append(type).append("_").append(mid).append("_").append(date).append(".log");
  return name;
}

// Example: "ORVauth_bill_m_1_123456.log" leaves rest "auth_bill_m_1" once the date "123456" is
// taken. The first "_" would end the type at "auth", but the auth_bill entry moves the end to 9,
// giving type "auth_bill" and mid "m_1".
std::optional<FileNameParts> ParseFileName(std::string_view name) {
  constexpr size_t kDateSize = 6;
  if (!name.starts_with("ORV") || !name.ends_with(".log")) return std::nullopt;
  std::string_view rest = name.substr(3, name.size() - 3 - 4);
  if (rest.size() < kDateSize + 2 || rest[rest.size() - kDateSize - 1] != '_') return std::nullopt;
  FileNameParts parts;
  parts.date = rest.substr(rest.size() - kDateSize);
  if (!IsDigits(parts.date)) return std::nullopt;
  rest.remove_suffix(kDateSize + 1);
  size_t typeEnd = rest.find('_');
  for (const std::string_view type : kTypesWithUnderscore)
    if (rest.size() > type.size() && rest[type.size()] == '_' &&
        base::EqualsNoCase(rest.substr(0, type.size()), type))
      typeEnd = type.size();
  // A name with no "_" after the type, or one whose rest starts with "_", is refused; the mid may
  // be empty or contain "_".
  if (typeEnd == std::string_view::npos || typeEnd == 0) return std::nullopt;
  parts.type = rest.substr(0, typeEnd);
  parts.mid = rest.substr(typeEnd + 1);
  return parts;
}

}  // namespace orv::daylog
