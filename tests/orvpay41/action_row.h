// The rows a run picks for the fields' type and pay method, for tests that run one step on
// bare fields.
#pragma once

#include <string_view>

#include "action_type.h"
#include "pay_method.h"

namespace orv::test {

inline const ActionType& RowOf(std::string_view type) {
  const ActionType* row = FindActionType(type);
  return row ? *row : kUnknownActionType;
}

// What the driver hands the request steps.
inline RequestParts RequestPartsOf(const TransactionFields& fields) {
  const ActionType& row = RowOf(fields.type);
  return {row.form, row.request, PayMethodOf(fields.paymethod).request};
}

}  // namespace orv::test
