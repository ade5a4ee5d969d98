#include "fields.h"

#include "field_rows.h"
#include "text.h"

namespace orv {

bool ExtraResults::Add(std::string name, std::string value) {
  if (entries_.size() >= kCapacity) return false;
  entries_.push_back({std::move(name), std::move(value)});
  return true;
}

const std::string* ExtraResults::Find(std::string_view lowerName) const {
  for (const Entry& entry : entries_)
    if (EqualsNoCase(entry.name, lowerName)) return &entry.value;
  return nullptr;
}

void TransactionFields::SetNamedField(std::string_view name, std::string value) {
  const std::string lower = AsciiLower(name);
  if (lower == "test" || lower == "debug") {
    if (EqualsNoCase(value, "true")) (lower == "test" ? testMode : debugMode) = 1;
    return;
  }
  for (const FieldRow& row : FieldRows()) {
    if (row.setName != lower) continue;
    if (row.limit != 0 && value.size() > row.limit) value.resize(row.limit);
    if (row.lineBreaksToSpaces) LineBreaksToSpaces(value);
    this->*row.member = std::move(value);
    return;
  }
}

void TransactionFields::ClearRun() {
  for (const FieldRow& row : FieldRows())
    if (row.setName.empty()) (this->*row.member).clear();
  requestMessage.clear();
  replyMessage.clear();
  decryptedReply.clear();
  signature.clear();
  extraResults.Clear();
  merchantKey.reset();
}

std::string TransactionFields::GetNamedResult(std::string_view name) const {
  const std::string lower = AsciiLower(name);
  for (const FieldRow& row : FieldRows())
    for (const std::string_view resultName : row.resultNames)
      if (!resultName.empty() && resultName == lower) return this->*row.member;
  if (const std::string* value = extraResults.Find(lower)) return *value;
  return {};
}

}  // namespace orv
