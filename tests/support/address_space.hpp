// Address-space limits for runs of the tool that must run out of memory at
// a chosen size, sized from what the tool needs here before it reads
// anything. POSIX only.
#pragma once

#ifndef _WIN32

#include <cstddef>
#include <string>
#include <vector>

namespace test_support {

// The least address space with which the tool ends a run over one small
// export with status 0, to a MiB, under the limits of this process: its
// binary and libraries, its heaps, and its threads' stacks (glibc gives a
// thread a stack of the stack limit's size: 8 MiB by default, 128 MiB
// under `ulimit -s 131072`). Found by halving, once per test process.
std::size_t tool_baseline_address_space();

// A prefix (prlimit) that runs the tool with an address space of its
// baseline and `beyond` bytes more.
std::vector<std::string> with_address_space_beyond_baseline(std::size_t beyond);

}  // namespace test_support

#endif  // _WIN32
