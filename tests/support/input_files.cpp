/*
 * Opens a file by way of its folder and wraps the handle, or the error, in an InputFile.
 */
#include "support/input_files.hpp"

#include <utility>

#include "platform/listing.hpp"

namespace test_support {

converter::formats::InputFile open_input_file(const std::filesystem::path& path) {
  namespace platform = converter::platform;
  // A bare name such as "a.txt" has no parent path and is looked up in the current directory.
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  auto directory = platform::Directory::open_root(dir);
  auto handle = directory ? directory->open_file(path.filename())
                          : std::expected<platform::InputHandle, converter::IoError>(
                                std::unexpected(std::move(directory.error())));
  return converter::formats::InputFile(platform::path_to_utf8_lossy(path.filename()),
                                       std::move(handle));
}

}  // namespace test_support
