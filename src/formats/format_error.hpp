// FormatError: the one error type of every format converter, with a display
// text for the user, a debug form for the log and an optional I/O cause.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "io_error.hpp"

namespace converter::formats {

class FormatError {
 public:
  enum class Kind {
    InvalidHeader,
    InvalidLine,
    EmptyFile,
    IoError,
    SectionNotFound,
    BeraternummerNotFound,
    MandantennummerNotFound,
    BewegungsdatenNotFound,
  };

  static FormatError invalid_header(std::string header);
  // A refused line as it is shown (see shown_line): the text, and how many
  // bytes of the line it leaves out. A parser keeps only that, never the
  // whole line, which can be as large as its file.
  static FormatError invalid_line(std::string line, std::uint64_t omitted_bytes = 0);
  static FormatError empty_file();
  static FormatError io_error(converter::IoError error);
  static FormatError section_not_found(std::string section);
  static FormatError beraternummer_not_found();
  static FormatError mandantennummer_not_found();
  static FormatError bewegungsdaten_not_found();

  // Errors are handed on by moving; a copy would duplicate an owned cause.
  FormatError(FormatError&&) noexcept = default;
  FormatError& operator=(FormatError&&) noexcept = default;
  FormatError(const FormatError&) = delete;
  FormatError& operator=(const FormatError&) = delete;

  Kind kind() const { return m_kind; }
  // The carried text of InvalidHeader, InvalidLine and SectionNotFound;
  // empty for the other kinds.
  const std::string& text() const;
  // The bytes of an InvalidLine's line that text() leaves out; 0 for every
  // other kind.
  std::uint64_t omitted_bytes() const { return m_omitted_bytes; }
  // The underlying cause: the I/O error of IoError, null for every other kind.
  const converter::IoError* source() const;

  // For InvalidLine "Line is not valid: " and the text, followed by
  // omitted_bytes_note when the line was cut.
  std::string display() const;
  std::string debug() const;
  std::vector<std::string> cause_messages() const;

 private:
  using Payload = std::variant<std::monostate, std::string, converter::IoError>;
  FormatError(Kind kind, Payload payload) : m_kind(kind), m_payload(std::move(payload)) {}

  Kind m_kind;
  Payload m_payload;
  std::uint64_t m_omitted_bytes = 0;
};

std::string_view kind_name(FormatError::Kind kind);

}  // namespace converter::formats
