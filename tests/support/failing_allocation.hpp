// One allocation that fails as it does when the memory a run may use is
// spent, at a place the test chooses: for the tests of what the tool does
// when memory runs out at any one of its allocations. The test program's
// own global operator new (failing_allocation.cpp) counts the calling
// thread's allocations and throws std::bad_alloc at the chosen one.
#pragma once

#include <cstddef>

namespace test_support {

class FailingAllocation {
 public:
  // While it lives, the calling thread's allocation that comes after
  // `succeeding` more throws std::bad_alloc; every other one succeeds, on
  // this thread and all others.
  explicit FailingAllocation(std::size_t succeeding);
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
  ~FailingAllocation();

  // Whether the failing allocation came.
  bool failed() const;
};

}  // namespace test_support
