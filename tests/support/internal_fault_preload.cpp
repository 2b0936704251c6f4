// Preloaded into the tool (LD_PRELOAD) by the test of a fault the tool has
// no answer for, as a bug would be: its first open(2) or openat(2) of a name
// beginning with "Zusammenfassung" throws std::logic_error("injected fault")
// instead of opening anything. Linux only.
#include <string.h>

#include <atomic>
#include <stdexcept>

#include "support/preload_opens.hpp"

namespace {

std::atomic<bool> g_thrown{false};

}  // namespace

bool test_support::preload::refuse_open(int, const char* name, int) {
  if (::strncmp(name, "Zusammenfassung", 15) == 0 && !g_thrown.exchange(true)) {
    throw std::logic_error("injected fault");
  }
  return false;
}
