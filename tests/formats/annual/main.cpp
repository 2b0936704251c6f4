// The test-only second format's program: the framework's driver over it.
#include "bin/run_main.hpp"
#include "formats/annual/annual.hpp"

int main() {
  return converter::bin::run_main<converter::formats::annual::Annual>(
      {"qel_converter_annual_test_format", "Starting the annual test format"});
}
