// qel_converter_sage: run in a folder of Sage payroll exports, it writes one
// summary file per client, month and year.
#include "formats/sage.hpp"
#include "bin/run_main.hpp"

int main() {
  return converter::bin::run_main<converter::formats::sage::Sage>(
      {"qel_converter_sage", "Starting qel Sage converter"});
}
