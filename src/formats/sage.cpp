#include "formats/sage.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formats/lines.hpp"
#include "log.hpp"
#include "platform/file_errors.hpp"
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

constexpr std::string_view OVERWRITING = "    File already exists, overwriting it";

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// The longest line that the writer copies to send it with its CR LF in one
// request; lines of real exports are a few hundred bytes.
constexpr std::size_t MAX_COPIED_LINE = std::size_t{1} << 20;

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

// The end of the run of ASCII digits at `from`, looking at no more than
// `most` + 1 characters before `end`: enough to tell a run that is too long.
const char* digits_end(const char* from, const char* end, std::size_t most) {
  const char* const limit = from + std::min(static_cast<std::size_t>(end - from), most + 1);
  while (from < limit && *from >= '0' && *from <= '9') ++from;
  return from;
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
  const auto closed_field = [end](const char* from, std::size_t least, std::size_t most) {
    const char* const field_end = digits_end(from, end, most);
    const auto digits = static_cast<std::size_t>(field_end - from);
    return digits >= least && digits <= most && field_end < end && *field_end == ';' ? field_end
                                                                                     : nullptr;
  };
  const char* const client_end = closed_field(begin, 1, MAX_QUICK_CLIENT_DIGITS);
  if (client_end == nullptr) return std::nullopt;
  const char* const month_end = closed_field(client_end + 1, 1, 2);
  if (month_end == nullptr) return std::nullopt;
  const char* const year_end = closed_field(month_end + 1, 4, 4);
  if (year_end == nullptr) return std::nullopt;
  return LineKey{{between(begin, client_end), between(client_end + 1, month_end),
                  between(month_end + 1, year_end)},
                 between(begin, year_end)};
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
void append_line(Sage::Lines& lines, std::string_view line) {
  if (lines.size() == lines.capacity()) lines.reserve(lines.capacity() + lines.capacity() / 4 + 16);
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
  explicit UndoableFiling(Sage::Groups& groups) : m_groups(groups) {}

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

  Sage::Lines* list_of(const EntryHeaderView& key) {
    const auto [found, first] = m_index.try_emplace(key, nullptr);
    if (first) {
      // The record's room before the group: a group added but not recorded
      // would outlive an undo, as a summary without lines.
      if (m_touched.size() == m_touched.capacity()) m_touched.reserve(2 * m_touched.size() + 8);
      auto group = m_groups.find(key);
      const bool added = group == m_groups.end();
      if (added) group = m_groups.emplace(EntryHeader::from_view(key), Sage::Lines{}).first;
      found->second = &group->second;
      m_touched.push_back(
          {key, &group->second, group->second.size(), group->second.capacity(), added});
    }
    return found->second;
  }

  Sage::Groups& m_groups;
  std::unordered_map<EntryHeaderView, Sage::Lines*, EntryHeaderHash, EntryHeaderEqual> m_index;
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
  log::warn(LOG_TARGET, "    Error while reading file, skipping it: ", error.debug());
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
  UndoableFiling filing(m_groups);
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
  // Both branches must be views: mixing a std::string with "txt" would make
  // a temporary std::string that dies before the loop.
  const std::string_view extension =
      m_file_extension ? std::string_view(*m_file_extension) : std::string_view("txt");
  for (const auto& [key, lines] : m_groups) {
    if (FormatResult result = write_group(key, lines, extension, files); !result) return result;
  }
  return {};
}

std::expected<std::pair<platform::OutputFile, platform::FileId>, IoError> Sage::open_summary(
    const std::string& name, RunFiles& files) {
  const Path path = platform::path_from_utf8(name);
  // A new file is no file of the run: it needs no check and no cut. On
  // ext4 the cut would also make its close wait for the disk, and a new
  // file may get the number of an input deleted during the run.
  if (auto created = platform::OutputFile::create_new(path)) {
    files.add_summary_name(name, true);
    const platform::FileId id = created->id().value_or(platform::FileId{});
    return std::pair{std::move(*created), id};
  } else if (created.error().kind() != IoErrorKind::AlreadyExists) {
    return std::unexpected(std::move(created.error()));
  }
  // Taken, on a folder that ignores case possibly by another spelling that
  // the identity below cannot tell (exFAT, FAT and SMB through FUSE give each
  // spelling an inode number of its own): refused before it is even opened.
  if (const std::optional<std::string> earlier = files.other_spelling_of(name)) {
    return std::unexpected(
        IoError::simple(IoErrorKind::AlreadyExists, name + " is the same file as " + *earlier));
  }
  files.add_summary_name(name, false);
  auto file = platform::OutputFile::open_existing(path);
  bool existed = true;
  if (!file && file.error().kind() == IoErrorKind::NotFound) {
    // A link that leads nowhere (or a file removed just now): created where
    // it leads, and checked like an existing file, since it is not new by
    // its name.
    file = platform::OutputFile::open_for_replace(path);
    existed = false;
  }
  if (!file) {
    // A file there that cannot be opened (a folder in its place, no right
    // to write it) exists all the same; a planted link is not the file.
    if (existed && !platform::is_refused_link(file.error())) log::info(LOG_TARGET, OVERWRITING);
    return std::unexpected(std::move(file.error()));
  }
  auto id = file->id();
  // Opened without cutting it, so that a name that reaches one of the run's
  // own files is refused before anything of that file is lost; the log says
  // a file is overwritten only when it is none of them.
  const std::optional<std::string> owner = id ? files.owner_of(*id) : std::nullopt;
  if (owner) {
    return std::unexpected(
        IoError::simple(IoErrorKind::AlreadyExists, name + " is the same file as " + *owner));
  }
  if (existed) log::info(LOG_TARGET, OVERWRITING);
  if (!id) return std::unexpected(std::move(id.error()));
  if (auto cut = file->cut(path, *id, platform::OutputFile::Links::Follow); !cut) {
    return std::unexpected(std::move(cut.error()));
  }
  return std::pair{std::move(*file), *id};
}

FormatResult Sage::write_group(const EntryHeader& key, const Lines& lines,
                               std::string_view extension, RunFiles& files) {
  std::string name = summary_file_name(key.view(), extension);
  log::info(LOG_TARGET, "Writing to file ", name);
  const auto failed = [](IoError error) {
    return std::unexpected(FormatError::io_error(std::move(error)));
  };
  auto opened = open_summary(name, files);
  if (!opened) return failed(std::move(opened.error()));
  auto& [file, id] = *opened;
  files.add_summary(id, std::move(name));

  std::string buffer;
  std::uint64_t whole_lines = 0;  // bytes of the lines written in full
  for (std::string_view line : lines) {
    // Each line reaches the system as one write request of its own, copied
    // with its CR LF into a buffer sized once for it. A longer line goes as
    // itself and then its CR LF: a copy would double the peak memory of a
    // file that is one huge line (measured on 200 MB; bench/README.md).
    std::expected<void, IoError> result;
    if (line.size() <= MAX_COPIED_LINE) {
      buffer.clear();
      buffer.reserve(line.size() + 2);
      buffer.append(line);
      buffer.append("\r\n");
      result = file.write_all(buffer);
    } else {
      result = file.write_all(line);
      if (result) result = file.write_all("\r\n");
    }
    if (!result) {
      // A line cut short could read as another line (an amount cut inside
      // reads as a smaller amount): the file keeps whole lines only, each
      // with its line end. Best effort: the failure reported is the write's.
      (void)file.truncate(whole_lines);
      return failed(std::move(result.error()));
    }
    whole_lines += line.size() + 2;
  }
  // A failed close can mean lost data (NFS reports a write the server could
  // not make only there): not a success, and the entries are not reported
  // as written.
  if (auto closed = file.close(); !closed) return failed(std::move(closed.error()));
  files.add_written_summary();
  log::info(LOG_TARGET, "    Wrote ", lines.entries(), " entries");
  return {};
}

}  // namespace converter::formats::sage
