// Arbitrary bytes as the gateway's reply and its opened sealed block, for every action type.
#include <fuzzer/FuzzedDataProvider.h>

#include <span>
#include <string>

#include "action_type.h"
#include "reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  orv::TransactionFields fields;
  // Every row, or (the index past the last) the row of a value outside the table.
  const std::span<const orv::ActionType> rows = orv::ActionTypes();
  const size_t row = input.ConsumeIntegralInRange<size_t>(0, rows.size());
  const orv::ActionType& action = row < rows.size() ? rows[row] : orv::kUnknownActionType;
  fields.replyMessage = input.ConsumeRandomLengthString(size);
  fields.decryptedReply = input.ConsumeRemainingBytesAsString();
  orv::ParseReply(fields, action.form, *action.reply);

  if (fields.extraResults.Count() > static_cast<int>(orv::ExtraResults::kCapacity))
    __builtin_trap();
  // An entry's own value: GetResult answers a fixed name ("type", say) from its member even
  // when the reply carries an item of that name.
  for (const orv::ExtraResults::Entry& entry : fields.extraResults.Entries())
    if (entry.value.size() > size) __builtin_trap();
  return 0;
}
