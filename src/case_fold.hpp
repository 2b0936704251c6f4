// Letter case as a folder that ignores it sees names: Windows (NTFS, FAT,
// shares) and the FUSE drivers for exFAT, FAT and SMB take "Zusammenfassung",
// "zusammenfassung" and "ZUSAMMENFASSUNG" for one name. The tool folds names
// the way Windows does, one UTF-16 code unit at a time to its simple upper
// case, so that it takes the same spellings for one name on every platform.
#pragma once

#include <string>
#include <string_view>

namespace converter::case_fold {

// The upper case of one UTF-16 code unit: its simple one-to-one upper-case
// mapping (a to A, ä to Ä, ÿ to Ÿ, α to Α, ж to Ж), else the unit itself: a
// letter whose upper case is more than one letter (ß), a surrogate, and
// anything that is not a lower-case letter.
char16_t upper(char16_t unit);

// `utf8` with each character of the Basic Multilingual Plane replaced by its
// `upper`. Characters beyond it (two UTF-16 units, which Windows folds one by
// one and so leaves alone) and invalid sequences stay as they are, so that a
// name that is not UTF-8 equals only itself. Two names are one name to a
// folder that ignores case exactly when their folds are equal.
std::string fold(std::string_view utf8);

// Whether `name` begins with `prefix` in any letter case.
bool starts_with_ignoring_case(std::string_view name, std::string_view prefix);

// Whether `a` and `b` are one name in any letter case.
bool equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace converter::case_fold
