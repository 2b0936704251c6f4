// Opening one input by its folder and name, outside the walk: shared by the
// platforms, over the walk's own directory piece (listing.hpp).
#include "platform/fs.hpp"
#include "platform/listing.hpp"

namespace converter::platform {

std::expected<InputHandle, IoError> open_input(const Path& folder, const Path& name) {
  auto directory = Directory::open_root(folder);
  if (!directory) return std::unexpected(std::move(directory.error()));
  return directory->open_file(name);
}

}  // namespace converter::platform
