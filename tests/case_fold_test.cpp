// Letter case folded as Windows folds file names: each character of the
// Basic Multilingual Plane to its simple one-to-one upper case, everything
// else as it is.
#include "case_fold.hpp"

#include <gtest/gtest.h>

#include <string>

namespace converter::case_fold {
namespace {

using namespace std::string_literals;

// Folding can change a name's length in bytes: "ɐ" takes two bytes in UTF-8 and its upper case "Ɐ"
// three, while "ſ" takes two and "S" one.
TEST(CaseFold, FoldsEachCharacterToItsSimpleUpperCase) {
  struct Case {
    const char* what;
    std::string name;
    std::string folded;
  };
  // The s suffix keeps the NUL in the string, since a plain literal would end there. In the row of
  // invalid sequences, C3 lacks its continuation byte, FF can start no sequence and ED A0 80 would
  // encode a surrogate; the letters around them are still folded.
  const Case cases[] = {
      {"empty", "", ""},
      {"ASCII letters", "Zusammenfassung_abc_XyZ.txt", "ZUSAMMENFASSUNG_ABC_XYZ.TXT"},
      {"digits, punctuation, NUL and DEL", "0129 ;_-.,!~\x7F\0"s, "0129 ;_-.,!~\x7F\0"s},
      {"the letters next to the ASCII ones", "`{@[", "`{@["},
      {"umlauts", "äöü ÄÖÜ", "ÄÖÜ ÄÖÜ"},
      {"Latin-1 accents", "éèàçñø", "ÉÈÀÇÑØ"},
      {"y with diaeresis leaves Latin-1", "ÿ", "Ÿ"},
      {"micro sign becomes Greek", "µ", "Μ"},
      {"sharp s has a two-letter upper case", "ß", "ß"},
      {"capital sharp s is upper case", "ẞ", "ẞ"},
      {"multiplication and division signs", "×÷", "×÷"},
      {"Latin Extended-A pairs", "āĀ ąĄ ćĆ čČ ėĖ ğĞ łŁ ńŃ őŐ śŚ šŠ żŻ žŽ",
       "ĀĀ ĄĄ ĆĆ ČČ ĖĖ ĞĞ ŁŁ ŃŃ ŐŐ ŚŚ ŠŠ ŻŻ ŽŽ"},
      {"n preceded by apostrophe has a two-letter upper case", "ŉ", "ŉ"},
      {"dotless i keeps its case, dotted capital I too", "ıİ", "ıİ"},
      {"long s is an s", "ſ", "S"},
      {"Latin Extended-B and IPA", "ƀǆǅɐ", "ɃǄǄⱯ"},
      {"Greek", "αβγ άέ ς σ ω", "ΑΒΓ ΆΈ Σ Σ Ω"},
      {"Greek with ypogegrammeni takes its title case", "ᾳ ᾀ", "ᾼ ᾈ"},
      {"Cyrillic", "жёя іў", "ЖЁЯ ІЎ"},
      {"Armenian and Georgian", "աֆ ⴀ", "ԱՖ Ⴀ"},
      {"fullwidth letters", "ａｚ", "ＡＺ"},
      {"Chinese and the euro sign", "汉字€", "汉字€"},
      {"beyond the Basic Multilingual Plane stays", "𐐨😀", "𐐨😀"},
      {"invalid sequences stay", "a\xC3(\xFF\xED\xA0\x80z", "A\xC3(\xFF\xED\xA0\x80Z"},
      {"a lone continuation byte", "\xA4", "\xA4"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure; the EXPECT below lets the remaining rows run.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fold(c.name), c.folded);
  }
}

TEST(CaseFold, UpperMapsCodeUnitsAndLeavesSurrogates) {
  struct Case {
    char16_t unit;
    char16_t upper;
  };
  // D801 and DC28 are the two halves of U+10428, the "𐐨" that the test above expects unchanged;
  // 0000 and FFFF are the ends of the range of a code unit.
  const Case cases[] = {
      {u'a', u'A'},   {u'Z', u'Z'},     {u'ä', u'Ä'},     {u'ÿ', u'Ÿ'},     {u'ß', u'ß'},
      {u'ā', u'Ā'},   {u'Ā', u'Ā'},     {u'ž', u'Ž'},     {u'ω', u'Ω'},     {u'я', u'Я'},
      {u'ｚ', u'Ｚ'}, {0xD801, 0xD801}, {0xDC28, 0xDC28}, {0x0000, 0x0000}, {0xFFFF, 0xFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.unit));
    // Compared as unsigned so that a mismatch is printed in plain numbers.
    EXPECT_EQ(static_cast<unsigned>(upper(c.unit)), static_cast<unsigned>(c.upper));
  }
}

TEST(CaseFold, ComparesNamesInAnyLetterCase) {
  struct Case {
    std::string name;
    std::string other;
    bool equal;
    bool starts_with;  // `name` begins with `other`
  };
  // "ß" stays one character, so it matches neither "ss" nor "SS". The bytes FF and FE must stay
  // different: a comparison that first replaced invalid bytes by U+FFFD would find them equal. An
  // empty `other` begins every name but equals only the empty one.
  const Case cases[] = {
      {"Zusammenfassung_abc_1_2024.txt", "Zusammenfassung_ABC_1_2024.txt", true, true},
      {"LOG.TXT", "log.txt", true, true},
      {"Übersicht_März.txt", "übersicht_mÄrz.TXT", true, true},
      {"Zusammenfassung_1001_3_2024.txt", "zusammenfassung", false, true},
      {"ZUSAMMENFASSUNG", "Zusammenfassung", true, true},
      {"Zusammenfassun", "Zusammenfassung", false, false},
      {"Zusammenfaßung", "Zusammenfassung", false, false},
      {"Grüße", "GRÜSSE", false, false},
      {"Zusammenfassunç.txt", "Zusammenfassung", false, false},
      {"a\xFF", "A\xFF", true, true},
      {"a\xFF", "a\xFE", false, false},
      {"", "", true, true},
      {"abc", "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " / " + c.other);
    EXPECT_EQ(equal_ignoring_case(c.name, c.other), c.equal);
    // Equality must hold in both directions, whereas a prefix has only one: "abc" starts with "",
    // but "" does not start with "abc".
    EXPECT_EQ(equal_ignoring_case(c.other, c.name), c.equal);
    EXPECT_EQ(starts_with_ignoring_case(c.name, c.other), c.starts_with);
  }
}

}  // namespace
}  // namespace converter::case_fold
