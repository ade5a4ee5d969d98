// The row a transaction picks for a type value, for tests that run one step on bare fields.
#pragma once

#include <string_view>

#include "action_type.h"

namespace orv::test {

inline const ActionType& RowOf(std::string_view type) {
  const ActionType* row = FindActionType(type);
  return row ? *row : kUnknownActionType;
}

}  // namespace orv::test
