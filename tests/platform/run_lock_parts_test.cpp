// RunLock::take within one process: each part of the lock (the folder, the
// byte of log.txt) keeps a second taker waiting on its own, the waiting is
// said once, and a log.txt replaced while the byte is waited for is locked
// anew. A second open (POSIX) or handle (Windows) conflicts like another
// process, and a mutex owned by another thread like one of another process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sys/stat.h>
#endif

#include "platform/fs.hpp"
#include "support/files.hpp"
#include "support/proc_locks.hpp"
#include "support/temp_dir.hpp"

namespace converter::platform {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
#ifdef __linux__
using test_support::lock_awaited_on;
#endif
using test_support::TempDir;
using test_support::write_file;

// A take on another thread, which says when it waits and when it is done.
// The lock is let go on that thread too: a Windows mutex belongs to the
// thread that took it.
class TakeOnAThread {
 public:
  TakeOnAThread(fs::path folder, fs::path log) {
    m_thread = std::thread([this, folder = std::move(folder), log = std::move(log)] {
      LockedRun taken = RunLock::take(folder, log, [this] {
        if (m_waited.fetch_add(1) == 0) m_waiting.set_value();
      });
      m_log_usable = taken.log.has_value();
      if (taken.log) m_log_written = taken.log->write_all("taken\n").has_value();
      m_taken = true;
      m_release.get_future().wait();
    });
  }
  TakeOnAThread(const TakeOnAThread&) = delete;
  TakeOnAThread& operator=(const TakeOnAThread&) = delete;
  ~TakeOnAThread() { join(); }

  // True once the taker has said that it waits; a guard keeps a test that
  // fails from hanging.
  bool said_it_waits() {
    return m_waiting.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  }
  bool taken() const { return m_taken; }
  int times_waited() const { return m_waited; }
  bool log_usable() const { return m_log_usable; }
  bool log_written() const { return m_log_written; }
  // Lets the lock go and waits for the thread to end.
  void join() {
    if (!m_thread.joinable()) return;
    m_release.set_value();
    m_thread.join();
  }

 private:
  std::promise<void> m_waiting;
  std::promise<void> m_release;
  std::atomic<int> m_waited{0};
  std::atomic<bool> m_taken{false};
  std::atomic<bool> m_log_usable{false};
  std::atomic<bool> m_log_written{false};
  std::thread m_thread;
};

TEST(RunLockParts, EachPartKeepsASecondTakerWaiting) {
  struct Case {
    std::string name;
    bool log_is_directory;
    bool folder_held;  // else the first taker holds only the byte, from another folder
  };
  const std::vector<Case> cases = {
      {"the folder and the byte held", false, true},
      {"only the byte held", false, false},
      {"only the folder held, log.txt a directory", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TempDir elsewhere(TempDir::CurrentDir::Keep);
    if (c.log_is_directory) fs::create_directory(dir.path() / "log.txt");
    std::optional<LockedRun> first(
        RunLock::take(c.folder_held ? dir.path() : elsewhere.path(), dir.path() / "log.txt",
                      [] { ADD_FAILURE() << "nobody else holds the lock"; }));
    EXPECT_EQ(first->log.has_value(), !c.log_is_directory);

    TakeOnAThread second(dir.path(), dir.path() / "log.txt");
    ASSERT_TRUE(second.said_it_waits());
    EXPECT_FALSE(second.taken());
    first.reset();
    second.join();
    EXPECT_TRUE(second.taken());
    EXPECT_EQ(second.times_waited(), 1);
    EXPECT_EQ(second.log_usable(), !c.log_is_directory);
  }
}

// The byte was locked on a file that another run has replaced meanwhile: a
// run that came later would lock the new file and never meet this one.
TEST(RunLockParts, LogTxtReplacedWhileTheByteIsAwaitedIsLockedAnew) {
#ifdef _WIN32
  GTEST_SKIP() << "on Windows no program may rename or delete log.txt while a run holds it open "
                  "(HeldFiles.LogTxtCannotBeDeletedOrRenamedWhileTheRunHoldsIt); only another "
                  "system, e.g. the server of a share, can replace it there";
#endif
  TempDir dir;
  TempDir elsewhere(TempDir::CurrentDir::Keep);
  std::optional<LockedRun> byte_holder(
      RunLock::take(elsewhere.path(), dir.path() / "log.txt", [] {}));
  ASSERT_TRUE(byte_holder->log.has_value());

  TakeOnAThread taker(dir.path(), dir.path() / "log.txt");
  ASSERT_TRUE(taker.said_it_waits());
  fs::rename(dir.path() / "log.txt", dir.path() / "old.log");
  write_file(dir.path() / "log.txt", "new\n");
  // The new file's byte is free: only a taker that looks at the name again
  // gets it. A third taker, which holds it, shows that it has.
  byte_holder.reset();
  while (!taker.taken()) std::this_thread::yield();
  EXPECT_TRUE(taker.log_written());
  // The old file is as the first taker left it, emptied; the taker's line
  // is in the new one.
  ASSERT_EQ(read_file(dir.path() / "old.log"), "");
  ASSERT_EQ(read_file(dir.path() / "log.txt"), "taken\n");
  TakeOnAThread third(elsewhere.path(), dir.path() / "log.txt");
  ASSERT_TRUE(third.said_it_waits());
  EXPECT_FALSE(third.taken());
  taker.join();
  third.join();
}

#ifdef __linux__
// A run that waits first for the folder and then for the byte says it once.
TEST(RunLockParts, WaitingForBothPartsIsSaidOnce) {
  if (!fs::exists("/proc/locks")) GTEST_SKIP() << "/proc/locks shows what is waited for";
  TempDir dir;
  TempDir elsewhere(TempDir::CurrentDir::Keep);
  TempDir other(TempDir::CurrentDir::Keep);
  std::optional<LockedRun> folder_holder(
      RunLock::take(dir.path(), elsewhere.path() / "log.txt", [] {}));
  std::optional<LockedRun> byte_holder(RunLock::take(other.path(), dir.path() / "log.txt", [] {}));
  struct stat log_status {};
  ASSERT_EQ(::stat((dir.path() / "log.txt").c_str(), &log_status), 0);

  TakeOnAThread taker(dir.path(), dir.path() / "log.txt");
  ASSERT_TRUE(taker.said_it_waits());
  folder_holder.reset();
  // Polled for the state, which the taker keeps until the byte is let go.
  while (!lock_awaited_on(log_status.st_ino) && !taker.taken()) std::this_thread::yield();
  EXPECT_FALSE(taker.taken());
  byte_holder.reset();
  taker.join();
  EXPECT_TRUE(taker.taken());
  EXPECT_EQ(taker.times_waited(), 1);
}
#endif

}  // namespace
}  // namespace converter::platform
