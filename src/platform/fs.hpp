// The file-system seam: the directory walk with the inputs opened relative to
// their directories, the summary and log files, and the run's lock. One
// implementation per platform (fs_posix.cpp, fs_win32.cpp); the walk and the
// order in which the lock's parts are taken are shared (dir_walker.cpp,
// run_lock.cpp), and so is the cut of a file that cannot be cut where it is
// open (output_cut.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "io_error.hpp"
#include "platform/content_stamp.hpp"
#include "platform/name_tree.hpp"
#include "platform/write_all.hpp"

namespace converter::platform {

using Path = std::filesystem::path;

// The path named by UTF-8 `text`. A plain std::string would be taken in the
// C runtime's narrow encoding on Windows, which is not UTF-8; on POSIX both
// keep the bytes as they are. Requires: `text` is valid UTF-8.
Path path_from_utf8(std::string_view text);
// The same name as a Path holds it (Path::native), made without parsing it
// as a path: for looking names up.
Path::string_type native_from_utf8(std::string_view text);

// `path` as text for messages: invalid sequences (POSIX bytes, unpaired
// UTF-16 surrogates) and characters that a name would not show become
// U+FFFD (display_name).
std::string path_to_utf8_lossy(const Path& path);

// Which file an open handle reaches: equal exactly when two handles reach the
// same file, whatever names they were opened by (device and inode on POSIX,
// with the birth time on Linux; on Windows the volume serial number and the
// 128-bit file id, or a hash of the final path). An identity
// the system could not tell (`known` false: the query failed, or a file
// system that reports no ids) equals no identity, not even itself, so that an
// unknown file is never taken for another; keep such ids out of maps.
struct FileId {
  std::uint64_t volume = 0;
  // On Windows the upper half of the 128-bit id; on Linux the birth time, so
  // that a file given a freed inode number is not taken for the one that
  // had it before (0 where the file system keeps none, and on other POSIX
  // systems).
  std::uint64_t index_high = 0;
  std::uint64_t index = 0;
  bool known = false;
  friend bool operator==(const FileId& a, const FileId& b) {
    return a.known && b.known && a.volume == b.volume && a.index_high == b.index_high &&
           a.index == b.index;
  }
};

// An input file opened for reading. Closed on destruction.
class InputHandle {
 public:
  // -1 marks a moved-from handle on every platform, as for OutputFile.
  InputHandle(InputHandle&& other) noexcept
      : m_handle(std::exchange(other.m_handle, -1)), m_id(other.m_id), m_at_open(other.m_at_open) {}
  InputHandle& operator=(InputHandle&& other) noexcept {
    if (this != &other) {
      close();
      m_handle = std::exchange(other.m_handle, -1);
      m_id = other.m_id;
      m_at_open = other.m_at_open;
    }
    return *this;
  }
  InputHandle(const InputHandle&) = delete;
  InputHandle& operator=(const InputHandle&) = delete;
  ~InputHandle() { close(); }

  const FileId& id() const { return m_id; }
  // The size the system reported at the open: read_whole reads no more.
  std::uint64_t size_at_open() const { return m_at_open.size; }
  // The file as it was when it was opened, never past the size the system
  // reported then. A file whose size or time of last change differs after
  // the last read, or that ended before that size, changed while it was read
  // (another program shrank, appended to or rewrote it): an Interrupted
  // error, and nothing of it is used.
  std::expected<std::string, IoError> read_whole();

 private:
  friend class Directory;
  InputHandle(std::intptr_t handle, FileId id, ContentStamp at_open)
      : m_handle(handle), m_id(id), m_at_open(at_open) {}
  // Lets go of the handle, if any: nothing of an input is lost when its
  // close fails, so no error is kept.
  void close() noexcept;
  std::intptr_t m_handle;  // -1 when moved from
  FileId m_id;
  ContentStamp m_at_open;
};

// The file `name` in `folder` opened for reading as the walk opens an input:
// never through a link, and only a regular file (anything else is an
// error). For reading back a file the run wrote.
std::expected<InputHandle, IoError> open_input(const Path& folder, const Path& name);

// A file opened for writing, shared with other processes, never appended to.
// Closed on destruction.
class OutputFile {
 public:
  // A new file; fails with AlreadyExists when the name is taken, by a file,
  // a directory or a link (even one that leads nowhere).
  static std::expected<OutputFile, IoError> create_new(const Path& path);
  // An existing file as it is, so that the caller can check which file it
  // reached (id) before it cuts the content (truncate). A symbolic link on
  // the way is followed only when it belongs to the user running the tool
  // or to the owner of the folder that holds it, as the kernel does in
  // sticky folders; any other link is refused before anything is opened
  // through it (is_refused_link, file_errors.hpp), so that another user of a
  // shared folder cannot have this run write into a file of this user's.
  // Where the system shows no link's owner (Windows), links are followed.
  // A pipe there is opened only when something reads it, and then written
  // to blocking.
  static std::expected<OutputFile, IoError> open_existing(const Path& path);
  // Created when missing, an existing file left as it is (links followed as
  // by open_existing).
  static std::expected<OutputFile, IoError> open_for_replace(const Path& path);
  // The run's own file (the log): never through a link, created when
  // missing and left as it is; refused (the error says why) unless it is a
  // regular file with no other name, so that writing it cannot reach any
  // other file.
  static std::expected<OutputFile, IoError> open_own(const Path& path);

  // -1 marks a moved-from or closed file on every platform (it is also
  // INVALID_HANDLE_VALUE, never the handle of an open file).
  OutputFile(OutputFile&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}
  OutputFile& operator=(OutputFile&& other) noexcept {
    if (this != &other) {
      (void)close();
      m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { (void)close(); }

  std::expected<FileId, IoError> id() const;
  // Cuts a regular file that is longer than `size` bytes back to `size`;
  // a shorter one, devices and pipes are left as they are.
  std::expected<void, IoError> truncate(std::uint64_t size = 0);

  // How `path` is opened again by cut: following links as a summary is
  // opened (open_existing), or never through one, as the run's own file is.
  enum class Links { Follow, NotFollowed };
  // Empties the file as truncate() does. Where the system cannot cut the
  // open file (smbnetfs fails ftruncate of a write-only descriptor with EIO,
  // yet truncates at an open), `path` is opened again without cutting
  // anything, and only when that reaches `checked` (the identity the caller
  // checked; an unknown one refuses nothing, as elsewhere) is that file
  // emptied through its new handle, never through its name, and written
  // through it from then on: whatever another program puts at the name
  // meanwhile keeps every byte. The first handle is handed back, still
  // open: a lock taken on it lasts only as long as it stays open. When that
  // fails too, the error is the first cut's, and the file is as the failed
  // cut left it (output_cut.cpp).
  std::expected<std::optional<OutputFile>, IoError> cut(const Path& path, const FileId& checked,
                                                        Links links);
  // Hands all of `bytes` to the system, unbuffered, retrying interrupted and
  // partial writes; a write that accepts nothing fails with WriteZero.
  // Inline, down to the one call of the platform's write: a summary makes
  // it once per line (bench/README.md).
  std::expected<void, IoError> write_all(std::string_view bytes) {
    return platform::write_all(m_handle, bytes);
  }
  std::expected<void, IoError> close();

  // Gives the calling thread a descriptor table of its own in which only
  // this file and the standard streams are open, for a thread that writes
  // nothing else: while threads share a table, Linux takes a reference and
  // a position lock on every read and write that any of them makes. The
  // other threads keep every file as it was, and what they open later is
  // not in the copy. Where the system cannot (before Linux 5.9, a sandbox
  // that forbids it) the table stays shared and whole; Windows has no such
  // table, and nothing changes there.
  void take_own_descriptor_table() const;

 private:
  friend class RunLock;
  explicit OutputFile(std::intptr_t handle) : m_handle(handle) {}
  std::intptr_t m_handle;
};

struct LockedRun;

// The exclusive lock that a run holds for its whole length, so that two runs
// in one folder never mix their files, whatever user started them, whatever
// happened to log.txt meanwhile, and whichever build (native or Windows)
// runs. It has two parts, always taken in this order, so that no two runs
// wait for each other for ever: the folder (POSIX flock on the folder, which
// every user who can read the folder can take and nobody can swap away; on
// Windows a named mutex for the folder's full name), then one byte of the
// log file far beyond its end (an open-file-description record lock on
// POSIX, LockFileEx on Windows: the same byte, so that the Windows build
// under wine, Windows clients of a samba server and network mounts that
// send record locks to their server meet it). The system releases both when
// the process ends, however it ends, and nothing of them stays on the disk.
// Where a file system gives no locks the run goes on without that part.
class RunLock {
 public:
  // Takes the lock of the run in `folder` whose log file is `log` (opened as
  // OutputFile::open_own opens it), waiting while another process holds a
  // part of it and calling `waiting` once first, however many parts it waits
  // for. The byte is locked on the file that `log` reached at its open; once
  // it is held, `log` must still name that file, or the file is let go and
  // the byte taken again on the file `log` names now (where the system
  // cannot tell, it does; after a hundred files replaced one after another
  // the run goes on without the log file). Then the log file is emptied
  // (OutputFile::cut). Never fails: a log file that cannot be used is the
  // error beside the lock, which then holds the folder alone.
  static LockedRun take(const Path& folder, const Path& log, const std::function<void()>& waiting);

  RunLock(RunLock&& other) noexcept
      : m_folder(std::exchange(other.m_folder, -1)), m_log_holder(std::move(other.m_log_holder)) {}
  RunLock& operator=(RunLock&&) = delete;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  ~RunLock();

 private:
  explicit RunLock(std::intptr_t folder) : m_folder(folder) {}
  std::intptr_t m_folder;  // what the folder's lock is held on; -1 without it
  // The log file's first handle, which holds the byte, when the log writes
  // through another one (see OutputFile::cut).
  std::optional<OutputFile> m_log_holder;
};

struct LockedRun {
  RunLock lock;
  // The log file opened, locked and emptied, or why the run cannot write it.
  std::expected<OutputFile, IoError> log;
  // Which file the log is, as it was checked before it was emptied; unknown
  // without a log.
  FileId log_id{};
};

// One entry of a directory walk, its type as the listing reports it.
struct DirEntry {
  enum class Type {
    File,       // a plain file: not a directory, link, pipe or device
    Directory,  // never a link to one
    Link,       // a symbolic link, junction or mount point: never followed
    Other,      // pipes, sockets, devices
  };
  Path native;       // the name as the directory lists it
  std::string name;  // the same as text for messages (see display_name)
  Type type = Type::Other;
  // The directory that lists it, in the walk's NameTree: its path is
  // names.path_of(folder) / native.
  NameTree::Node folder = 0;
  std::size_t level = 0;  // the directories between the walk root and it
};

// A directory that the walk could not list, or whose listing broke off.
struct DirError {
  Path path;  // the walk root joined with every name down to the directory
  IoError error;
};

// Depth-first walk below a root, each directory's entries in the order the
// system lists them, right after the directory itself. Links are reported,
// never followed. Directories are opened relative to their parent and files
// relative to their directory. Each directory entered is added to the
// NameTree the walk is given, and each level keeps only its node there, so
// that no depth the system can hold is too much, and at most
// MAX_OPEN_LISTINGS listings are open at a time. How it does that, and what
// it does with directories moved during the walk: see dir_walker.cpp.
class DirWalker {
  struct State;

 public:
  static constexpr std::size_t MAX_OPEN_LISTINGS = 10;

  // An entry as the walk hands it out: what its directory listed, and the
  // means to open it there, bound to the walk that listed it. Requires: that
  // walk still exists.
  class Entry {
   public:
    const DirEntry& listed() const& { return m_listed; }
    DirEntry listed() && { return std::move(m_listed); }

    // Opens this file for reading: by its name relative to its directory,
    // without following a link, and only when the opened file is a regular
    // file (anything else is an error, and nothing of it is read). An entry
    // not listed as a file is refused unopened (InvalidInput), and so is one
    // whose walk has moved on (next) since it was handed out.
    std::expected<InputHandle, IoError> open() const;
    // Which file this is as listed, without following a link: for a file
    // that could not be opened. Nullopt when the system cannot tell, for an
    // entry not listed as a file and once the walk has moved on.
    std::optional<FileId> listed_id() const;

   private:
    friend class DirWalker;
    friend struct State;
    Entry(DirEntry listed, State& walk, std::uint64_t step)
        : m_listed(std::move(listed)), m_walk(&walk), m_step(step) {}
    DirEntry m_listed;
    State* m_walk;
    std::uint64_t m_step;  // how many times next() had been called when it was handed out
  };

  // Walks below `root`, adding the root and every directory it enters to
  // `names`, which must outlive the walk.
  DirWalker(Path root, NameTree& names);
  DirWalker(DirWalker&&) noexcept;
  DirWalker& operator=(DirWalker&&) noexcept;
  ~DirWalker();

  // The next entry, a directory that cannot be listed (the walk goes on after
  // it), or nullopt at the end of the walk.
  std::optional<std::expected<Entry, DirError>> next();

 private:
  std::unique_ptr<State> m_state;
};

}  // namespace converter::platform

// Files by identity, as the writer keeps the run's inputs and summaries.
template <>
struct std::hash<converter::platform::FileId> {
  std::size_t operator()(const converter::platform::FileId& id) const noexcept {
    return std::hash<std::uint64_t>{}(id.index ^ (id.index_high * 0xC2B2AE3D27D4EB4Fu) ^
                                      (id.volume * 0x9E3779B97F4A7C15u));
  }
};
