// Opens one file as the reading run hands it to a converter, for tests that
// call parse_file directly instead of walking a tree.
#pragma once

#include <filesystem>

#include "formats/mod.hpp"

namespace test_support {

// `path` opened relative to its directory, as the walk opens its files: the
// handle holds the error when it is missing or no regular file.
converter::formats::InputFile open_input_file(const std::filesystem::path& path);

}  // namespace test_support
