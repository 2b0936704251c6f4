// FormatError: display text, debug form and cause of every kind.
#include "formats/format_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace converter::formats {
namespace {

// Checks what a FormatError tells its callers: its kind, the text for users, the debug form and
// the error beneath it. A table builds one error per row through the factory functions and
// compares these views, and the row's kind decides whether a source is expected. Separate tests
// cover an error that has been moved and the raw text with its count of omitted bytes. The header
// text stands apart because it is the same whatever payload the error holds.
const char* const HEADER_TEXT =
    "Header is invalid; it must be of the format "
    "Beraternummer;Mandantennummer;Abrechnungszeitraum (Example: 123;048274;11/2023)";

// The message is passed without its number; the display of the system error appends the code,
// giving "No such file or directory (os error 2)". As a plain function it also fits the table's
// make pointer.
FormatError not_found() {
  return FormatError::io_error(IoError::os(2, IoErrorKind::NotFound, "No such file or directory"));
}

TEST(FormatError, DisplayAndDebugFormOfEveryKind) {
  struct Case {
    const char* name;
    // A plain function pointer, so a row's lambda must not capture anything; the error is only
    // built inside the loop, under that row's trace.
    FormatError (*make)();
    FormatError::Kind kind;
    std::string display;
    std::string debug;
  };
  using K = FormatError::Kind;
  const Case cases[] = {
      {"InvalidHeader hides its payload", [] { return FormatError::invalid_header("1;2;x"); },
       K::InvalidHeader, HEADER_TEXT, R"(InvalidHeader("1;2;x"))"},
      {"InvalidHeader empty", [] { return FormatError::invalid_header(""); }, K::InvalidHeader,
       HEADER_TEXT, R"(InvalidHeader(""))"},
      {"InvalidLine", [] { return FormatError::invalid_line("abc"); }, K::InvalidLine,
       "Line is not valid: abc", R"(InvalidLine("abc"))"},
      {"InvalidLine empty keeps the trailing space", [] { return FormatError::invalid_line(""); },
       K::InvalidLine, "Line is not valid: ", R"(InvalidLine(""))"},
      {"InvalidLine quote and CR escaped in debug only",
       [] { return FormatError::invalid_line("a\"b\rc"); }, K::InvalidLine,
       "Line is not valid: a\"b\rc", R"(InvalidLine("a\"b\rc"))"},
      {"InvalidLine umlaut and control character",
       [] { return FormatError::invalid_line("\xC3\xBC\x01"); }, K::InvalidLine,
       "Line is not valid: \xC3\xBC\x01", "InvalidLine(\"\xC3\xBC\\u{1}\")"},
      // A line cut for the log: its text ends in the ellipsis, and the
      // display names what was left out.
      {"InvalidLine cut, with the bytes left out",
       [] { return FormatError::invalid_line("abc\xE2\x80\xA6", 199999000); }, K::InvalidLine,
       "Line is not valid: abc\xE2\x80\xA6 (199999000 more bytes)",
       "InvalidLine(\"abc\xE2\x80\xA6\")"},
      {"EmptyFile", [] { return FormatError::empty_file(); }, K::EmptyFile, "File is empty",
       "EmptyFile"},
      {"IoError", not_found, K::IoError, "IoError occurred",
       R"(IoError(Os { code: 2, kind: NotFound, message: "No such file or directory" }))"},
      {"IoError of invalid data",
       [] {
         // An error made by simple() has no system code, so its debug form begins with "Error" and
         // lists kind and message, where one made by os() begins with "Os" and lists the code
         // first.
         return FormatError::io_error(
             IoError::simple(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
       },
       K::IoError, "IoError occurred",
       R"(IoError(Error { kind: InvalidData, message: "stream did not contain valid UTF-8" }))"},
      {"SectionNotFound", [] { return FormatError::section_not_found("Kopf"); }, K::SectionNotFound,
       "Section Kopf not found", R"(SectionNotFound("Kopf"))"},
      {"SectionNotFound empty has two blanks", [] { return FormatError::section_not_found(""); },
       K::SectionNotFound, "Section  not found", R"(SectionNotFound(""))"},
      {"SectionNotFound quote escaped in debug only",
       [] { return FormatError::section_not_found("a\"b"); }, K::SectionNotFound,
       "Section a\"b not found", R"(SectionNotFound("a\"b"))"},
      {"BeraternummerNotFound", [] { return FormatError::beraternummer_not_found(); },
       K::BeraternummerNotFound, "Beraternummer not found", "BeraternummerNotFound"},
      {"MandantennummerNotFound", [] { return FormatError::mandantennummer_not_found(); },
       K::MandantennummerNotFound, "Mandantennummer not found", "MandantennummerNotFound"},
      {"BewegungsdatenNotFound", [] { return FormatError::bewegungsdaten_not_found(); },
       K::BewegungsdatenNotFound, "Bewegungsdaten not found", "BewegungsdatenNotFound"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FormatError error = c.make();
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.display(), c.display);
    EXPECT_EQ(error.debug(), c.debug);
    if (c.kind == K::IoError) {
      // Must be an ASSERT, since the next line dereferences the source; a null one ends the whole
      // test, including the rows still to come.
      ASSERT_NE(error.source(), nullptr);
      // The cause list holds exactly one entry, the display text of the source, so the two
      // accessors cannot drift apart.
      EXPECT_EQ(error.cause_messages(), std::vector<std::string>{error.source()->display()});
    } else {
      // Errors of the other kinds have nothing beneath them: the source is null and the cause list
      // empty.
      EXPECT_EQ(error.source(), nullptr);
      EXPECT_TRUE(error.cause_messages().empty());
    }
  }
}

TEST(FormatError, IoErrorOwnsTheSystemErrorAsItsCause) {
  FormatError error = not_found();
  // From here on only the moved-to error is examined; code, kind and cause text must all have come
  // along with it.
  const FormatError moved = std::move(error);
  ASSERT_NE(moved.source(), nullptr);
  EXPECT_EQ(moved.source()->code(), 2);
  EXPECT_EQ(moved.source()->kind(), IoErrorKind::NotFound);
  EXPECT_EQ(moved.cause_messages(),
            std::vector<std::string>{"No such file or directory (os error 2)"});
}

TEST(FormatError, CarriesItsTextUnchanged) {
  // Blanks and tabs at either end belong to the text and are not trimmed.
  EXPECT_EQ(FormatError::invalid_line("  x\t").text(), "  x\t");
  // Without a second argument nothing counts as omitted; the count is given by the caller, as the
  // 7 below shows, and not worked out from the text.
  EXPECT_EQ(FormatError::invalid_line("  x\t").omitted_bytes(), 0u);
  EXPECT_EQ(FormatError::invalid_line("x", 7).omitted_bytes(), 7u);
  EXPECT_EQ(FormatError::invalid_header("h").omitted_bytes(), 0u);
  EXPECT_EQ(FormatError::invalid_header("h").text(), "h");
  EXPECT_EQ(FormatError::section_not_found("s").text(), "s");
  // A kind without a payload answers with an empty text, so text() can be called without checking
  // the kind first.
  EXPECT_EQ(FormatError::empty_file().text(), "");
}

}  // namespace
}  // namespace converter::formats
