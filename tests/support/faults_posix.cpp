#include <stdlib.h>

#include <system_error>
#include <utility>

#include "support/faults.hpp"
#include "support/run.hpp"

namespace test_support::faults {
namespace {

namespace fs = std::filesystem;

bool chattr(std::string_view flag, const fs::path& path) {
  return run({"chattr", std::string(flag), path.string()}, fs::current_path()).exit_status == 0;
}

// A unique directory below `base`, or empty when none can be made there.
fs::path make_dir_in(const fs::path& base) {
  std::string pattern = (base / "qel-faults-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return fs::canonical(pattern);
}

}  // namespace

bool strace_can_inject() {
  static const bool works =
      run({"strace", "-qq", "-o", "/dev/null", "-e", "inject=getpid:error=EPERM", "true"},
          fs::current_path())
          .exit_status == 0;
  return works;
}

std::vector<std::string> inject(std::string_view syscall, std::string_view error,
                                const fs::path& path, std::string_view when) {
  // Nothing of strace's own on the standard error stream; strace 6.1 still
  // reports how it resolved a -P path under -qqq, so the long form it is.
  return {"strace",
          "-f",
          "--quiet=all",
          "-o",
          "/dev/null",
          "-e",
          "trace=" + std::string(syscall),
          "-e",
          "inject=" + std::string(syscall) + ":error=" + std::string(error) +
              ":when=" + std::string(when),
          "-P",
          path.string()};
}

std::vector<std::string> with_descriptor_limit(int limit) {
  const std::string script =
      "for fd in /proc/self/fd/*; do fd=${fd##*/}; "
      "if [ \"$fd\" -gt 2 ]; then eval \"exec $fd>&-\"; fi; done; "
      "exec prlimit --nofile=" +
      std::to_string(limit) + " \"$0\"";
  return {"bash", "-c", script};
}

std::optional<ImmutableFile> ImmutableFile::make(const fs::path& path) {
  if (!chattr("+i", path)) return std::nullopt;
  return ImmutableFile(path);
}

ImmutableFile::ImmutableFile(ImmutableFile&& other) noexcept
    : m_path(std::exchange(other.m_path, {})) {}

ImmutableFile::~ImmutableFile() {
  if (!m_path.empty()) chattr("-i", m_path);
}

AttributeCapableDir::AttributeCapableDir() {
  for (const fs::path& base : {fs::temp_directory_path(), fs::path("/var/tmp")}) {
    const fs::path dir = make_dir_in(base);
    if (dir.empty()) continue;
    std::error_code error;
    fs::create_directory(dir / "probe", error);
    if (!error && ImmutableFile::make(dir / "probe")) {
      m_path = dir;
      return;
    }
    fs::remove_all(dir, error);
  }
}

AttributeCapableDir::~AttributeCapableDir() {
  std::error_code error;
  if (!m_path.empty()) fs::remove_all(m_path, error);
}

}  // namespace test_support::faults
