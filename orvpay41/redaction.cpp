#include "redaction.h"

#include "fields.h"

namespace orv {

namespace {

constexpr std::string_view kMask = "******";
// Card-industry rules allow at most the first 6 and the last 4 digits in a log.
constexpr size_t kCardHead = 6;
constexpr size_t kCardTail = 4;
constexpr size_t kShortestMaskedCard = 13;

std::string MaskedCardNumber(std::string_view number) {
  if (number.size() < kShortestMaskedCard) return std::string(number.size(), '*');
  std::string out(number.substr(0, kCardHead));
  out.append(number.size() - kCardHead - kCardTail, '*');
  out += number.substr(number.size() - kCardTail);
  return out;
}

// Where the item that starts at `start` ends: at the first "&" whose piece (up to the next
// "&") holds "=", or at the end of the list.
size_t ItemEnd(std::string_view list, size_t start) {
  for (size_t amp = list.find('&', start); amp != std::string_view::npos;
       amp = list.find('&', amp + 1)) {
    const std::string_view piece = list.substr(amp + 1, list.find('&', amp + 1) - amp - 1);
    if (piece.find('=') != std::string_view::npos) return amp;
  }
  return list.size();
}

// name=value items joined by "&", each redacted by its name. A piece without "=" names no
// item: it belongs to the value before it, so a secret is masked whole whatever follows it.
// Text before the first item stays.
std::string RedactedItemList(std::string_view list) {
  std::string out;
  for (size_t start = 0;;) {
    const size_t end = ItemEnd(list, start);
    const std::string_view item = list.substr(start, end - start);
    const size_t equals = item.find('=');
    if (equals == std::string_view::npos) {
      out += item;
    } else {
      out += item.substr(0, equals + 1);
      out += RedactedValue(item.substr(0, equals), item.substr(equals + 1));
    }
    if (end == list.size()) return out;
    out += '&';
    start = end + 1;
  }
}

// "Name: value", the value's leading blanks kept as they are; a line without a colon is a
// line of the sealed value before it.
void AppendRedactedLine(std::string& out, std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    out += line;
    return;
  }
  const size_t valueStart = line.find_first_not_of(" \t", colon + 1);
  if (valueStart == std::string_view::npos) {
    out += line;
    return;
  }
  // A CR that ends the line is the line's own, not part of the value.
  const size_t valueEnd = line.back() == '\r' ? line.size() - 1 : line.size();
  out += line.substr(0, valueStart);
  out += RedactedValue(line.substr(0, colon), line.substr(valueStart, valueEnd - valueStart));
  out += line.substr(valueEnd);
}

std::string RedactedHeaderForm(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (;;) {
    const size_t end = message.find('\n');
    AppendRedactedLine(out, message.substr(0, end));
    if (end == std::string_view::npos) return out;
    out += '\n';
    message.remove_prefix(end + 1);
  }
}

// The query "1000:<mid>:<card>" carries the card number in field 2, the answer
// "<code>:<card>:<point>:...:<message>" in field 1.
std::string RedactedOcbQuery(std::string_view message) {
  const size_t cardField = message.starts_with("1000:") ? 2 : 1;
  std::string out;
  for (size_t index = 0;; ++index) {
    const size_t end = message.find(':');
    const std::string_view field = message.substr(0, end);
    out += index == cardField ? MaskedCardNumber(field) : std::string(field);
    if (end == std::string_view::npos) return out;
    out += ':';
    message.remove_prefix(end + 1);
  }
}

// "<4-digit length><7-character code><sealed text>"; an answer has a "|" before its message.
std::string RedactedEscrow(std::string_view message) {
  constexpr size_t kHead = 4 + 7;
  if (message.find('|') != std::string_view::npos || message.size() <= kHead)
    return std::string(message);
  return std::string(message.substr(0, kHead)) += kMask;
}

}  // namespace

std::string RedactedValue(std::string_view name, std::string_view value) {
  if (value.empty()) return {};
  switch (SecrecyOf(name)) {
    case Secrecy::Clear:
    case Secrecy::Sealed: return std::string(value);
    case Secrecy::Secret: return std::string(kMask);
    case Secrecy::CardNumber: return MaskedCardNumber(value);
    case Secrecy::ItemList: return RedactedItemList(value);
  }
  return std::string(kMask);
}

std::string RedactedMessage(std::string_view message, MessageForm form) {
  switch (form) {
    case MessageForm::Header: return RedactedHeaderForm(message);
    case MessageForm::OcbQuery: return RedactedOcbQuery(message);
    case MessageForm::Escrow: return RedactedEscrow(message);
  }
  return RedactedHeaderForm(message);
}

}  // namespace orv
