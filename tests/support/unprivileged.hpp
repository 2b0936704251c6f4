// A fixture for runs as an ordinary user (UNPRIVILEGED_ID) in a tree it
// owns, so that file modes take effect: root would read and write regardless
// of them. Skips where there is no such user to drop to.
#pragma once

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/e2e_run.hpp"
#include "support/temp_dir.hpp"

namespace test_support {

// The uid and gid of an ordinary user, "nobody" on Debian: a test drops to
// it where root would pass over file modes.
inline constexpr unsigned UNPRIVILEGED_ID = 65534;

}  // namespace test_support

namespace test_support::e2e {

// The command prefix that runs the tool as that user.
inline const std::vector<std::string> AS_NOBODY = {
    "setpriv", "--reuid=" + std::to_string(UNPRIVILEGED_ID),
    "--regid=" + std::to_string(UNPRIVILEGED_ID), "--clear-groups"};

// Why a run as that user cannot be made here, or empty when it can.
inline std::string why_nobody_is_unavailable() {
#ifdef _WIN32
  return "POSIX users, file modes and setpriv do not exist on Windows";
#else
  if (::geteuid() != 0) return "giving a tree to another user needs root";
  std::vector<std::string> probe = AS_NOBODY;
  probe.push_back("true");
  if (run(probe, std::filesystem::current_path()).exit_status != 0) {
    return "setpriv is missing or cannot drop root here";
  }
  return {};
#endif
}

class Unprivileged : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = why_nobody_is_unavailable(); !why.empty()) GTEST_SKIP() << why;
  }

  // Hands the tree to the unprivileged user, then applies `modes`, so that
  // a closed directory is still closed to that user after the hand-over.
  SageRun run_as_nobody(const std::map<std::filesystem::path, std::filesystem::perms>& modes = {}) {
#ifndef _WIN32  // never reached there: SetUp skips
    chown_tree(m_dir.path(), UNPRIVILEGED_ID, UNPRIVILEGED_ID);
#endif
    for (const auto& [path, mode] : modes) std::filesystem::permissions(m_dir.path() / path, mode);
    return run_checked(m_dir.path(), AS_NOBODY);
  }

  const std::filesystem::path& root() const {
    return m_dir.path();
  }

 private:
  TempDir m_dir;
};

}  // namespace test_support::e2e
