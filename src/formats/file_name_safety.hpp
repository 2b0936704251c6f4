// What a key field may hold when it becomes part of a summary's file name,
// for every format.
#pragma once

#include <cstddef>
#include <string_view>

namespace converter::formats {

// The longest file name, in bytes, that the file systems the tool writes to
// all take.
inline constexpr std::size_t MAX_FILE_NAME_BYTES = 255;

// False when `field` could change where its summary goes or make two keys
// share one file name, or pass for another key's: a "/", "\", ":", "*",
// "?", '"', "<", ">", "|", "_" (which joins the fields in a summary's name),
// or a character that a name would not show (invisible_chars::is_invisible:
// controls, format characters, the line and paragraph separators,
// default-ignorable code points, noncharacters). The name's length is the
// format's to check (MAX_FILE_NAME_BYTES).
bool field_is_safe_for_file_name(std::string_view field);

}  // namespace converter::formats
