// Names of files and folders as the log shows them.
#pragma once

#include <string>

namespace converter {

// `text` (valid UTF-8) with every control character, U+0000 to U+001F and
// U+007F to U+009F, replaced by U+FFFD: a line feed in a file name would
// split its log line, and an escape sequence would reach the console raw.
std::string display_name(std::string text);

}  // namespace converter
