// FormatError: the one error type of every format converter, with a display
// text for the user, a debug form for the log and an optional I/O cause.
#pragma once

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
  static FormatError invalid_line(std::string line);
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
  // The underlying cause: the I/O error of IoError, null for every other kind.
  const converter::IoError* source() const;

  std::string display() const;
  std::string debug() const;
  std::vector<std::string> cause_messages() const;

 private:
  using Payload = std::variant<std::monostate, std::string, converter::IoError>;
  FormatError(Kind kind, Payload payload) : m_kind(kind), m_payload(std::move(payload)) {}

  Kind m_kind;
  Payload m_payload;
};

std::string_view kind_name(FormatError::Kind kind);

}  // namespace converter::formats
