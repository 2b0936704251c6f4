// The test program's global operator new and delete: malloc and free, and
// the one failing allocation of FailingAllocation. The array, nothrow and
// sized forms of the standard library come here through these two.
#include "support/failing_allocation.hpp"

#include <cstdlib>
#include <new>

namespace test_support {
namespace {

// Allocations of this thread still to succeed before the failing one; -1
// when none is to fail. Constant-initialised, so that reading it takes no
// allocation of its own.
thread_local long t_succeeding = -1;
thread_local bool t_failed = false;

}  // namespace

FailingAllocation::FailingAllocation(std::size_t succeeding) {
  t_succeeding = static_cast<long>(succeeding);
  t_failed = false;
}

FailingAllocation::~FailingAllocation() {
  t_succeeding = -1;
}

bool FailingAllocation::failed() const {
  return t_failed;
}

}  // namespace test_support

void* operator new(std::size_t size) {
  using test_support::t_failed;
  using test_support::t_succeeding;
  if (t_succeeding >= 0 && t_succeeding-- == 0) {
    t_failed = true;
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

void operator delete(void* memory) noexcept {
  std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
