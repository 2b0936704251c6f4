// Splits the tool's log output into messages: each line's timestamp is
// checked for its form and cut off.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// True when `line` begins with "YYYY-MM-DD hh:mm:ss ".
bool has_timestamp(std::string_view line);

// The messages of `output` (LF-ended lines). Every line must carry a
// timestamp; a line without one is kept whole, prefixed with "<no time>".
std::vector<std::string> messages(std::string_view output);

}  // namespace test_support
