// The file systems that the file-system test stage mounted for this run of
// the suite: clerks keep their folders on USB sticks, NTFS volumes and
// shares, where inode numbers, letter case, locks and truncation behave
// otherwise than on the disk the suite was built on.
//
// The stage passes them in QEL_TEST_MOUNTS as `kind=path` entries separated
// by ";", each path an empty folder on that file system that the tests may
// fill, e.g. "ext4=/mnt/q/ext4;exfat-fuse=/mnt/q/exfat". A share adds
// "=server-side path", the same folder as its server sees it, where a
// colleague's save lands: "bindfs=/mnt/q/bindfs/tests=/srv/q/tests". Without
// the variable there are none, and the tests that need them skip.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

struct MountedFolder {
  std::string kind;  // ext4, xfs, btrfs, ntfs-3g, lowntfs-3g-ignore-case, exfat-fuse, smbnetfs, ...
  std::filesystem::path path;
  // The folder `path` shows, as the share's server sees it; empty where
  // there is no other side (a disk, a loop image).
  std::filesystem::path server_side;
};

// Every folder of QEL_TEST_MOUNTS, in the order given.
std::vector<MountedFolder> mounted_folders();

// Whether the file system of `folder` takes two spellings of a name that
// differ in letter case only for one file (measured: creates a probe file
// and looks for it under another spelling, then removes it).
bool folder_ignores_case(const std::filesystem::path& folder);

}  // namespace test_support
