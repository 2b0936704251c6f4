// Names of files and folders as the log shows them.
#pragma once

#include <string>

namespace converter {

// `text` (valid UTF-8) with every character that a name would not show
// (invisible_chars::is_invisible: controls, format characters, the line and
// paragraph separators, default-ignorable code points, noncharacters)
// replaced by U+FFFD: a line feed or a line separator would split its log
// line, an escape sequence reach the console raw, a direction override turn
// the rest of the line around.
std::string display_name(std::string text);

}  // namespace converter
