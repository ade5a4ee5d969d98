/*
 * Small helpers for key/value text: pulling one named value out of a block of lines, counting
 * delimiters, normalising line breaks and reading a leading integer with saturation; none keeps
 * state.
 */
#include "text.h"

#include <climits>

namespace orv {

namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string GetItemValue(std::string_view text, std::string_view name, std::string_view lineEnd,
                         std::string_view separator) {
  std::string key(name);
  if (separator == "=" || separator == ":") key += separator;
  const size_t at = text.find(key);
  if (at == std::string_view::npos) return {};
  const std::string_view rest = text.substr(at);

  // A separator that does not occur counts as standing just before the rest.
  const size_t sep = rest.find(separator);
  const size_t valueStart = sep == std::string_view::npos ? 0 : sep + separator.size();
  const size_t end = lineEnd.empty() ? std::string_view::npos : rest.find(lineEnd);

  std::string_view value;
  // Example: text "mid=ABC\ntid=1", name "mid", lineEnd "\n", separator "=" gives valueStart 4,
  // end 7, value "ABC"; for "tid" no line end follows, so the rest "1" is taken.
  if (end != std::string_view::npos && end > 0) {
    if (end > valueStart) value = rest.substr(valueStart, end - valueStart);
  } else if (valueStart < rest.size()) {
    value = rest.substr(valueStart);
  }
  while (!value.empty() && IsSpace(value.front())) value.remove_prefix(1);
  return std::string(value);
}

int CountDelimiters(std::string_view text, std::string_view delimiter) {
  if (delimiter.empty()) return 0;
  int count = 0;
  // Each match removes the text through one character past its start; for "a,b,c" and "," the
  // count is 2.
  for (size_t at = text.find(delimiter); at != std::string_view::npos && at != 0;
       at = text.find(delimiter)) {
    text.remove_prefix(at + 1);
    ++count;
  }
  return count;
}

void StripCarriageReturns(std::string& text) { std::erase(text, '\r'); }

void LineBreaksToSpaces(std::string& text) {
  std::string out;
  out.reserve(text.size());
  // A "\r\n" pair and a lone "\n" each become one space, while a lone "\r" is dropped, so
  // "a\r\nb\rc" becomes "a bc".
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      out += ' ';
    } else if (text[i] != '\r') {
      out += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '\n') {
      out += ' ';
      ++i;
    }
  }
  text = std::move(out);
}

int AsciiToInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT_MAX) break;  // saturate rather than overflow, as atoi's strtol does
  }
  // Negation comes after the digit loop, so "-2147483648" reaches INT_MIN exactly.
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace orv
