#include "formats/sage.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formats/lines.hpp"
#include "log.hpp"
#include "platform/fs.hpp"
#include "shown_line.hpp"
#include "text.hpp"

namespace converter::formats::sage {
namespace {

// A line's group key, and the line from its start to the end of the third
// field. Fields hold no ";", so two lines have equal keys exactly when these
// spans are equal: one comparison instead of three.
struct LineKey {
  EntryHeaderView fields;
  std::string_view span;
};

// The client numbers that the quick path below takes: longer ones go the
// general way. A key of digits only, with at most this many in the client
// number, is always safe in a file name: digits are, and the name stays far
// below its length limit.
constexpr std::size_t MAX_QUICK_CLIENT_DIGITS = 32;

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Editors on Windows may save an export with a byte-order mark: it marks
// the encoding, it is not part of the first client number. At the start of
// a later line it comes from joining such files (`copy /b a.txt+b.txt`,
// `cat`), and a run of them from joining in a file that held nothing but its
// mark: each is dropped, so that the joined lines join their clients'
// summaries. Elsewhere in a line it is an ordinary character, and a key
// holding one is refused (key_is_safe_for_file_name).
void drop_byte_order_marks(std::string_view& line_start) {
  while (line_start.starts_with(BYTE_ORDER_MARK)) line_start.remove_prefix(BYTE_ORDER_MARK.size());
}

std::string_view between(const char* begin, const char* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The end of the run of ASCII digits at `from`, looking at no more than
// `most` + 1 characters before `end`: enough to tell a run that is too long.
const char* digits_end(const char* from, const char* end, std::size_t most) {
  const char* const limit = from + std::min(static_cast<std::size_t>(end - from), most + 1);
  while (from < limit && is_digit(*from)) ++from;
  return from;
}

// Where the ";" after one or two digits at `from` is, or nullptr. The month
// and the year have fixed widths: each character is looked at once, without
// a loop (10% fewer instructions in parse_contents; bench/README.md).
const char* month_end(const char* from, const char* end) {
  if (end - from < 2 || !is_digit(from[0])) return nullptr;
  if (from[1] == ';') return from + 1;
  return end - from >= 3 && is_digit(from[1]) && from[2] == ';' ? from + 2 : nullptr;
}

// Where the ";" after four digits at `from` is, or nullptr.
const char* year_end(const char* from, const char* end) {
  return end - from >= 5 && is_digit(from[0]) && is_digit(from[1]) && is_digit(from[2]) &&
                 is_digit(from[3]) && from[4] == ';'
             ? from + 4
             : nullptr;
}

// The key of a line that begins with the header itself, the common case:
// digits ";" one or two digits ";" four digits ";". Such a line contains the
// header, its first three fields are those digit runs, and nothing else of
// it needs a look. Lines that begin otherwise take the general path.
// Gain: 40% fewer instructions in parse_contents (callgrind, 20 MB) and
// 0.08 s user time on 200 MB (14 alternating pairs on disk; bench/README.md).
std::optional<LineKey> leading_digit_key(std::string_view text) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* const client_end = digits_end(begin, end, MAX_QUICK_CLIENT_DIGITS);
  const auto client_digits = static_cast<std::size_t>(client_end - begin);
  if (client_digits < 1 || client_digits > MAX_QUICK_CLIENT_DIGITS || client_end == end ||
      *client_end != ';') {
    return std::nullopt;
  }
  const char* const month_close = month_end(client_end + 1, end);
  if (month_close == nullptr) return std::nullopt;
  const char* const year_close = year_end(month_close + 1, end);
  if (year_close == nullptr) return std::nullopt;
  return LineKey{{between(begin, client_end), between(client_end + 1, month_close),
                  between(month_close + 1, year_close)},
                 between(begin, year_close)};
}

// The key of any other line: present if the line contains the header
// anywhere and its first three fields are safe in a file name.
std::optional<LineKey> searched_key(std::string_view line) {
  if (!VALIDATE_HEADER_REGEX.is_contained_in(line)) return std::nullopt;
  const EntryHeaderView fields = header_fields(line);
  if (!key_is_safe_for_file_name(fields)) return std::nullopt;
  const auto span_end =
      static_cast<std::size_t>(fields.jahr.data() + fields.jahr.size() - line.data());
  return LineKey{fields, line.substr(0, span_end)};
}

// Lists grow by a quarter rather than doubling: together they hold every
// line of the run, and doubling would leave up to half of that unused. Peak
// 1.25x instead of 1.32x the input (200 MB, 7 alternating runs on disk).
// The growth is kept out of line, and the append inlined where a line is
// filed: an append into room the list has then makes no call and saves no
// registers (7% fewer instructions in parse_contents; bench/README.md).
[[gnu::noinline]] void grow(Sage::Lines& lines) {
  lines.reserve(lines.capacity() + lines.capacity() / 4 + 16);
}

[[gnu::always_inline]] inline void append_line(Sage::Lines& lines, std::string_view line) {
  if (lines.size() == lines.capacity()) grow(lines);
  lines.push_back(line);
}

// Files the lines of one text while it is checked; a text with a bad line,
// or one whose filing runs out of memory, is taken back out again (`undo`),
// so that it leaves the groups as they were. Nothing is recorded per line
// but its place in its group's list. Each step that allocates comes before
// the change it serves: a step that throws std::bad_alloc leaves nothing
// behind that undo does not take back. After a throw only undo is called.
class UndoableFiling {
 public:
  // `filing` tells this filing from every other of the same groups.
  UndoableFiling(Sage::Groups& groups, std::uint64_t filing) : m_groups(groups), m_filing(filing) {}

  void add(const LineKey& key, std::string_view line) {
    // Consecutive lines mostly share their key: one comparison instead of a
    // hash lookup, 34% fewer instructions in parse_contents (callgrind, 20 MB).
    if (m_filed == 0 || key.span != m_last_span) {
      m_current = list_of(key.fields);
      m_last_span = key.span;
    }
    append_line(*m_current, line);
    ++m_filed;
  }

  std::size_t filed() const { return m_filed; }

  // Takes every line filed so far back out, and the groups it added. It
  // allocates nothing, so that it works when memory has run out. Requires:
  // the text is still stored (the keys are views into it).
  void undo() noexcept {
    for (const Touched& touched : m_touched) {
      if (touched.added) {
        m_groups.erase(m_groups.find(touched.key));
      } else {
        touched.list->resize(touched.size_before);
      }
    }
  }

  // After undo: gives back the room that the lists of earlier groups grew
  // by for lines that are gone again, so that a refused file leaves the
  // files after it and the writer the memory it had taken. Best effort.
  void release_room() noexcept {
    for (const Touched& touched : m_touched) {
      if (touched.added || touched.list->capacity() <= touched.capacity_before) continue;
      try {
        touched.list->shrink_to_fit();
      } catch (const std::bad_alloc&) {
        // The room stays taken; the lines are gone all the same.
      }
    }
  }

 private:
  struct Touched {
    EntryHeaderView key;  // a view into the text being filed
    Sage::Lines* list;
    std::size_t size_before;
    std::size_t capacity_before;
    bool added;  // the group is new with this text
  };

  // The group's list, found by one lookup in the groups themselves. The
  // first line of this text in a group records the list (the list keeps
  // the number of the filing that last recorded it): no index of its own
  // per text, which cost a node and a second hash for every group a text
  // touches (8% fewer instructions in parse_contents; bench/README.md).
  Sage::Lines* list_of(const EntryHeaderView& key) {
    auto group = m_groups.find(key);
    if (group != m_groups.end() && group->second.last_filing == m_filing) return &group->second;
    // The record's room before the group: a group added but not recorded
    // would outlive an undo, as a summary without lines.
    if (m_touched.size() == m_touched.capacity()) m_touched.reserve(2 * m_touched.size() + 8);
    const bool added = group == m_groups.end();
    if (added) group = m_groups.emplace(EntryHeader::from_view(key), Sage::Lines{}).first;
    Sage::Lines& list = group->second;
    list.last_filing = m_filing;
    m_touched.push_back({key, &list, list.size(), list.capacity(), added});
    return &list;
  }

  Sage::Groups& m_groups;
  std::uint64_t m_filing;
  std::vector<Touched> m_touched;
  std::size_t m_filed = 0;
  Sage::Lines* m_current = nullptr;
  std::string_view m_last_span;
};

// Files every line of `text` through `filing`, in order, up to the first
// line that may not be filed, which it returns as the log shows it.
std::optional<FormatError> file_lines(std::string_view text, UndoableFiling& filing) {
  std::string_view rest = text;
  while (true) {
    drop_byte_order_marks(rest);
    if (rest.empty()) return std::nullopt;
    std::optional<LineKey> key = leading_digit_key(rest);
    const std::string_view line = take_line(rest);
    if (!key) key = searched_key(line);
    if (!key) {
      // Only what the log shows is kept: the text itself, which can be a
      // single line as large as its file, is dropped before the error is
      // handed on.
      ShownLine shown = shown_line(line);
      return FormatError::invalid_line(std::move(shown.text), shown.omitted_bytes);
    }
    filing.add(*key, line);
  }
}

// The file's content as text: read whole, then checked to be UTF-8. A read
// that runs out of memory anywhere is OutOfMemory: nothing was filed yet.
std::expected<std::string, IoError> read_text(InputFile& file) {
  try {
    auto content = file.read();
    if (!content) return content;
    if (!text::is_valid_utf8(*content)) {
      return std::unexpected(
          IoError::simple(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
    }
    return content;
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory_reading_file());
  }
}

void warn_unreadable(const IoError& error) {
  log::warn(LOG_TARGET, unreadable_file_message(error));
}

}  // namespace

Sage Sage::create() {
  return Sage();
}

FormatResult Sage::parse_file(InputFile file) {
  auto content = read_text(file);
  if (!content) {
    warn_unreadable(content.error());
    return std::unexpected(FormatError::io_error(std::move(content.error())));
  }
  auto filed = parse_contents(std::move(*content));
  if (!filed) {
    // Memory that runs out while the lines are filed makes the file as
    // unreadable as memory that runs out while it is read.
    if (const IoError* io = filed.error().source()) warn_unreadable(*io);
    return std::unexpected(std::move(filed.error()));
  }
  log::info(LOG_TARGET, "    Found ", *filed, " entries");
  return {};
}

std::expected<std::uint32_t, FormatError> Sage::parse_contents(std::string text) {
  // Stored first, where it never moves, so that every view taken below
  // (lines and keys alike) stays valid; dropped again if the text is refused.
  try {
    m_texts.emplace_back(std::move(text));
  } catch (const std::bad_alloc&) {
    return std::unexpected(FormatError::io_error(out_of_memory_reading_file()));
  }
  UndoableFiling filing(m_groups, ++m_filings);
  std::optional<FormatError> refused;
  bool out_of_memory = false;
  try {
    refused = file_lines(m_texts.back(), filing);
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  }
  if (refused || out_of_memory) {
    filing.undo();
    m_texts.pop_back();
    filing.release_room();
    // Made only now, with the text's memory free again.
    if (out_of_memory) return std::unexpected(FormatError::io_error(out_of_memory_reading_file()));
    return std::unexpected(std::move(*refused));
  }
  if (filing.filed() == 0) m_texts.pop_back();
  return static_cast<std::uint32_t>(filing.filed());
}

void Sage::set_file_extension(std::optional<std::string> extension) {
  m_file_extension = std::move(extension);
}

void Sage::add_group(const EntryHeader& key) {
  m_groups.try_emplace(key);
}

void Sage::add_line(const EntryHeader& key, std::string_view line) {
  Lines& lines = m_groups[key];
  append_line(lines, m_texts.emplace_back(line));
  lines.extra_entries +=
      static_cast<std::int64_t>(Entry<std::string_view>::count_entries(line)) - 1;
}

FormatResult Sage::write_files(RunFiles& files) {
  log::info(LOG_TARGET, "#### Writing files:");
  if (m_groups.empty()) {
    log::info(LOG_TARGET, "    No files written, no entries found");
    return {};
  }
  for (const auto& [key, lines] : m_groups) {
    if (FormatResult result = write_group(key, lines, files); !result) return result;
  }
  return {};
}

std::string Sage::summary_name(const EntryHeader& key) const {
  // Both branches must be views: mixing a std::string with "txt" would make
  // a temporary std::string that dies before the call.
  const std::string_view extension =
      m_file_extension ? std::string_view(*m_file_extension) : std::string_view("txt");
  return summary_file_name(key.view(), extension);
}

FormatResult Sage::write_group(const EntryHeader& key, const Lines& lines, RunFiles& files) {
  std::string name = summary_name(key);
  log::info(LOG_TARGET, "Writing to file ", name);
  const auto failed = [](IoError error) {
    return std::unexpected(FormatError::io_error(std::move(error)));
  };
  auto file = files.open_summary(std::move(name));
  if (!file) return failed(std::move(file.error()));
  if (auto written = file->write_lines(lines); !written) return failed(std::move(written.error()));
  if (auto finished = file->finish(); !finished) return failed(std::move(finished.error()));
  log::info(LOG_TARGET, "    Wrote ", lines.entries(), " entries");
  return {};
}

}  // namespace converter::formats::sage
