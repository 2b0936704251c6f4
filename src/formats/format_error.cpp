/*
 * Builds the errors that the format converters hand on and turns them into text. Each factory
 * pairs a kind with the payload that belongs to it: a string, an I/O error or nothing. The fixed
 * wording follows the kind, while text(), source() and debug() ask the payload what it holds, so a
 * new factory must keep the two in step.
 */
#include "formats/format_error.hpp"

#include <utility>

#include "shown_line.hpp"
#include "text.hpp"

namespace converter::formats {

FormatError FormatError::invalid_header(std::string header) {
  return {Kind::InvalidHeader, std::move(header)};
}
FormatError FormatError::invalid_line(std::string line, std::uint64_t omitted_bytes) {
  FormatError error{Kind::InvalidLine, std::move(line)};
  // The constructor takes only kind and payload, so the count is set afterwards.
  error.m_omitted_bytes = omitted_bytes;
  return error;
}
FormatError FormatError::empty_file() {
  return {Kind::EmptyFile, std::monostate{}};
}
FormatError FormatError::io_error(converter::IoError error) {
  return {Kind::IoError, std::move(error)};
}
FormatError FormatError::section_not_found(std::string section) {
  return {Kind::SectionNotFound, std::move(section)};
}
FormatError FormatError::beraternummer_not_found() {
  return {Kind::BeraternummerNotFound, std::monostate{}};
}
FormatError FormatError::mandantennummer_not_found() {
  return {Kind::MandantennummerNotFound, std::monostate{}};
}
FormatError FormatError::bewegungsdaten_not_found() {
  return {Kind::BewegungsdatenNotFound, std::monostate{}};
}

const std::string& FormatError::text() const {
  // Returned by reference, so the empty text must outlive the call.
  static const std::string none;
  const auto* value = std::get_if<std::string>(&m_payload);
  return value != nullptr ? *value : none;
}

// Points into this error's own payload: the pointer is valid only while the error lives and is not
// moved from or assigned to.
const converter::IoError* FormatError::source() const {
  return std::get_if<converter::IoError>(&m_payload);
}

std::string_view kind_name(FormatError::Kind kind) {
  using Kind = FormatError::Kind;
  switch (kind) {
    case Kind::InvalidHeader:
      return "InvalidHeader";
    case Kind::InvalidLine:
      return "InvalidLine";
    case Kind::EmptyFile:
      return "EmptyFile";
    case Kind::IoError:
      return "IoError";
    case Kind::SectionNotFound:
      return "SectionNotFound";
    case Kind::BeraternummerNotFound:
      return "BeraternummerNotFound";
    case Kind::MandantennummerNotFound:
      return "MandantennummerNotFound";
    case Kind::BewegungsdatenNotFound:
      return "BewegungsdatenNotFound";
  }
  // Reached only by a value outside the enumerators, since each kind returns above.
  return "InvalidLine";
}

std::string FormatError::display() const {
  switch (m_kind) {
    case Kind::InvalidHeader:
      // The refused header is not part of this text; text() and debug() give it.
      return "Header is invalid; it must be of the format "
             "Beraternummer;Mandantennummer;Abrechnungszeitraum (Example: 123;048274;11/2023)";
    case Kind::InvalidLine:
      return std::string("Line is not valid: ")
          .append(text())
          .append(omitted_bytes_note(m_omitted_bytes));
    case Kind::EmptyFile:
      return "File is empty";
    case Kind::IoError:
      // The cause is left out here; cause_messages() gives it.
      return "IoError occurred";
    case Kind::SectionNotFound:
      return std::string("Section ").append(text()).append(" not found");
    case Kind::BeraternummerNotFound:
      return "Beraternummer not found";
    case Kind::MandantennummerNotFound:
      return "Mandantennummer not found";
    case Kind::BewegungsdatenNotFound:
      return "Bewegungsdaten not found";
  }
  return {};
}

// The kind's name, then the payload in brackets if there is one: empty_file() gives just
// EmptyFile. Omitted bytes are not mentioned.
std::string FormatError::debug() const {
  std::string out(kind_name(m_kind));
  if (const auto* value = std::get_if<std::string>(&m_payload)) {
    out.append("(").append(text::debug_quoted(*value)).append(")");
  } else if (const auto* io = source()) {
    out.append("(").append(io->debug()).append(")");
  }
  return out;
}

std::vector<std::string> FormatError::cause_messages() const {
  if (const auto* io = source()) return {io->display()};
  return {};
}

}  // namespace converter::formats
