// The result message of every failure: "[%4d][<label>실패|<reason>]", in code page 949, the
// label being the action type's (or the payment's, for the acknowledgement).
#pragma once

#include <string>
#include <string_view>

namespace orv {

std::string FailureMessage(int code, std::string_view label, std::string_view reason);

}  // namespace orv
