/*
 * Formats the code through Format, then appends label, the fixed failure word and reason, and
 * closes the bracket.
 */
#include "failure_message.h"

#include "format.h"

namespace orv {

std::string FailureMessage(int code, std::string_view label, std::string_view reason) {
  std::string message = Format("[%4d][", code);
  message.append(label).append("실패|").append(reason).append("]");
  return message;
}

}  // namespace orv
