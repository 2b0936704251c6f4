// How the Windows file-system seam tells which file a handle reaches (see
// FileId), and a switch with which the test binary makes it meet the file
// systems that tell no file ids: FAT on some drivers, network file systems
// that report 0 for every file, filter drivers that fail the query. The tool
// itself never sets it.
#pragma once

namespace converter::platform {

enum class FileIdQuery {
  System,             // what the file system reports
  ReportZero,         // the id query answers 0 for every file
  Fail,               // every id query fails
  FailWithFinalPath,  // the id queries and the final-path query fail
};

// Process-wide, for the identities taken from then on.
void set_file_id_query(FileIdQuery query);

}  // namespace converter::platform
