// The part of running the tool that is the same on every platform.
#include "support/run.hpp"

namespace test_support {

RunResult run_sage(const std::filesystem::path& cwd, const std::vector<std::string>& prefix,
                   const std::vector<std::string>& args) {
  std::vector<std::string> argv = prefix;
  argv.push_back(sage_exe());
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, cwd);
}

}  // namespace test_support
