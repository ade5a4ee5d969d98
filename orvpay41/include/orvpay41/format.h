// printf into a std::string: the fixed texts of log lines and result messages are printf
// formats, so they read here as the system writes them.
#pragma once

#include "base/base.h"

namespace orv {

using base::Format;

}  // namespace orv
