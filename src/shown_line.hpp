// Lines of an input as the log shows them: a rejected line is named in a
// log line of its own, on the console and in log.txt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace converter {

// A longer line is cut after this many characters (code points): a line of
// a real export is far shorter, while a crash can leave a file of one line
// of hundreds of megabytes, which the log would repeat in full.
inline constexpr std::size_t SHOWN_LINE_CHARACTERS = 1000;

struct ShownLine {
  // The line's first SHOWN_LINE_CHARACTERS characters, and "…" (U+2026)
  // when it is longer; invisible characters (invisible_chars::is_invisible)
  // and invalid UTF-8 sequences are U+FFFD, as in names: an escape sequence
  // would reach the console raw, a CR overwrite the stamp, a direction
  // override turn the quoted key around.
  std::string text;
  // How many bytes of the line are behind the shown part: 0 for a line
  // shown whole.
  std::uint64_t omitted_bytes = 0;
};

// Looks at no more of `line` than it shows: its cost does not grow with the
// line's length.
ShownLine shown_line(std::string_view line);

// What follows a cut line's closing quote: " (199999000 more bytes)", or
// " (1 more byte)"; empty for a line shown whole.
std::string omitted_bytes_note(std::uint64_t omitted_bytes);

}  // namespace converter
