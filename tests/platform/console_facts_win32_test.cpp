// The console facts a process gathers, as it is started: in a console of its
// own the way Explorer starts a double-clicked exe (CREATE_NEW_CONSOLE), with
// its input from a pipe as scripts start it, in the console of the process
// that started it, as from cmd, and with its standard error stream in a
// file. The test binary starts itself for
// each, running only the probe below, which writes what console_facts()
// tells into a file.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/system.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace converter::platform {
namespace {

using test_support::read_file;
using test_support::TempDir;

constexpr const char* FACTS_FILE_VARIABLE = "QEL_CONSOLE_FACTS_FILE";
constexpr const wchar_t* FACTS_FILE_VARIABLE_W = L"QEL_CONSOLE_FACTS_FILE";
constexpr const wchar_t* PROBE_FILTER =
    L"--gtest_filter=ConsoleFactsProbe.DISABLED_WritesTheFactsOfItsConsole";

// Run only as the child of the tests below, which name the file to write.
TEST(ConsoleFactsProbe, DISABLED_WritesTheFactsOfItsConsole) {
  const char* file = std::getenv(FACTS_FILE_VARIABLE);
  if (file == nullptr) GTEST_SKIP() << "started by the console facts tests only";
  const ConsoleFacts facts = console_facts();
  test_support::write_file(
      file, std::string{facts.alone_on_console ? '1' : '0', facts.input_is_console ? '1' : '0',
                        facts.error_is_console ? '1' : '0', facts.desktop_visible ? '1' : '0'});
}

struct Gathered {
  bool ran = false;
  ConsoleFacts facts;
};

enum class Start {
  OwnConsole,     // CREATE_NEW_CONSOLE, the console's handles as its streams
  Piped,          // input from a pipe, output to NUL, a console without window
  ParentConsole,  // this process's console and input; output to NUL
  ErrorsToFile,   // as ParentConsole, but the standard error stream in a file
};

Gathered facts_of_child(Start start) {
  TempDir dir(TempDir::CurrentDir::Keep);
  const std::filesystem::path file = dir.path() / "facts";
  ::SetEnvironmentVariableW(FACTS_FILE_VARIABLE_W, file.c_str());
  wchar_t self[MAX_PATH * 4];
  ::GetModuleFileNameW(nullptr, self, sizeof self / sizeof self[0]);
  std::wstring command =
      L"\"" + std::wstring(self) + L"\" --gtest_also_run_disabled_tests " + PROBE_FILTER;

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE pipe_read = nullptr;
  HANDLE pipe_write = nullptr;
  HANDLE null_out = INVALID_HANDLE_VALUE;
  HANDLE error_file = INVALID_HANDLE_VALUE;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  const bool redirected = start != Start::OwnConsole;
  if (redirected) {
    if (start == Start::Piped) {
      ::CreatePipe(&pipe_read, &pipe_write, &inherit, 0);
      ::SetHandleInformation(pipe_write, HANDLE_FLAG_INHERIT, 0);
    }
    null_out = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = start == Start::Piped ? pipe_read : ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = null_out;
    startup.hStdError = null_out;
    if (start == Start::ErrorsToFile) {
      error_file = ::CreateFileW((dir.path() / "errors").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                 &inherit, CREATE_NEW, 0, nullptr);
      startup.hStdError = error_file;
    }
  }
  PROCESS_INFORMATION process{};
  const DWORD flags = start == Start::OwnConsole ? CREATE_NEW_CONSOLE
                      : start == Start::Piped    ? CREATE_NO_WINDOW
                                                 : 0;
  const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, redirected,
                                        flags, nullptr, nullptr, &startup, &process);
  ::SetEnvironmentVariableW(FACTS_FILE_VARIABLE_W, nullptr);
  Gathered gathered;
  if (started) {
    // A guard against a hang only; the probe takes a fraction of a second.
    if (::WaitForSingleObject(process.hProcess, 60'000) != WAIT_OBJECT_0) {
      ::TerminateProcess(process.hProcess, 1);
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  for (HANDLE handle : {pipe_read, pipe_write, null_out, error_file}) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
  std::error_code error;
  if (!started || !std::filesystem::exists(file, error)) return gathered;
  const std::string bits = read_file(file);
  EXPECT_EQ(bits.size(), 4u);
  if (bits.size() != 4) return gathered;
  gathered.ran = true;
  gathered.facts = {bits[0] == '1', bits[1] == '1', bits[2] == '1', bits[3] == '1'};
  return gathered;
}

TEST(ConsoleFacts, AConsoleOfItsOwnAsExplorerGivesItWaits) {
  const Gathered child = facts_of_child(Start::OwnConsole);
  ASSERT_TRUE(child.ran);
  EXPECT_TRUE(child.facts.alone_on_console);
  EXPECT_TRUE(child.facts.desktop_visible);
  if (!child.facts.input_is_console) {
    // Checked instead by the Windows stage, which starts the exe under a
    // terminal, where wine does give it a console.
    GTEST_SKIP() << "the new console has no console input here (wine without a display "
                    "makes a console whose handles GetConsoleMode refuses)";
  }
  EXPECT_TRUE(child.facts.error_is_console);
  EXPECT_TRUE(pause_before_exit(child.facts, 1));
}

TEST(ConsoleFacts, InputFromAPipeNeverWaits) {
  const Gathered child = facts_of_child(Start::Piped);
  ASSERT_TRUE(child.ran);
  EXPECT_FALSE(child.facts.input_is_console);
  // NUL is a character device, as a console is, but no console.
  EXPECT_FALSE(child.facts.error_is_console);
  EXPECT_FALSE(pause_before_exit(child.facts, 1));
}

TEST(ConsoleFacts, TheConsoleOfTheStartingProcessNeverWaits) {
  // As from cmd: the child shares the console (or, where the tests run
  // without one, has none); either way it is not alone on it.
  const Gathered child = facts_of_child(Start::ParentConsole);
  ASSERT_TRUE(child.ran);
  EXPECT_FALSE(child.facts.alone_on_console);
  EXPECT_FALSE(pause_before_exit(child.facts, 1));
}

TEST(ConsoleFacts, AStandardErrorStreamInAFileIsNoConsole) {
  // Where the prompt would go: into the file, not before the person.
  const Gathered child = facts_of_child(Start::ErrorsToFile);
  ASSERT_TRUE(child.ran);
  EXPECT_FALSE(child.facts.error_is_console);
}

}  // namespace
}  // namespace converter::platform
