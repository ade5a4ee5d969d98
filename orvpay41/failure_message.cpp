#include "failure_message.h"

#include <cstdio>

namespace orv {

std::string FailureMessage(int code, std::string_view label, std::string_view reason) {
  char number[16];
  std::snprintf(number, sizeof number, "%4d", code);
  std::string message = "[";
  message.append(number).append("][").append(label).append("실패|");
  message.append(reason).append("]");
  return message;
}

}  // namespace orv
