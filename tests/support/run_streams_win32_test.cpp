// The test runner on Windows: a run's output ends with the program, also
// while a process that the program left behind holds the writing end of
// its output (as under wine the console host of every program started
// without a window does, for as long as it runs).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/files.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

namespace test_support {
namespace {

namespace fs = std::filesystem;

TEST(Run, OutputEndsWithTheProgramWhileAProcessItLeftHoldsIt) {
  TempDir dir;
  // Waits for release.txt, looking about once a second, 30 times at most,
  // and then leaves ended.txt. It writes nothing into the output it holds.
  write_file(dir.path() / "holder.cmd",
             "@echo off\r\n"
             "set looks=0\r\n"
             ":wait\r\n"
             "if exist release.txt goto end\r\n"
             "set /a looks+=1\r\n"
             "if %looks% geq 30 goto end\r\n"
             "ping -n 2 127.0.0.1 >nul\r\n"
             "goto wait\r\n"
             ":end\r\n"
             "echo ended> ended.txt\r\n");
  const RunResult result =
      run({"cmd.exe", "/c", "echo before& start /b cmd /c holder.cmd"}, dir.path());
  const bool holder_ended_first = fs::exists(dir.path() / "ended.txt");
  write_file(dir.path() / "release.txt", "");
  // The holder ends at its next look; the folder is removed after that.
  for (int tenths = 0; tenths < 600 && !fs::exists(dir.path() / "ended.txt"); ++tenths) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(holder_ended_first) << "run() waited for the process that held its output";
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "before\r\n");
  EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace test_support
