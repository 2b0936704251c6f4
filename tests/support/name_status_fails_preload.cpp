// Preloaded into the tool (LD_PRELOAD) by the tests of status queries that
// fail: every statx(2) by the name QEL_STATUS_NAME (exactly the text the
// tool passes; a query of an open descriptor names nothing) fails with the
// error number QEL_STATUS_ERRNO and is not made. Every other call is made
// as asked.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

extern "C" int statx(int dir, const char* name, int flags, unsigned int mask, struct statx* info) {
  using Call = int (*)(int, const char*, int, unsigned int, struct statx*);
  static const Call real = reinterpret_cast<Call>(::dlsym(RTLD_NEXT, "statx"));
  const char* failing = ::getenv("QEL_STATUS_NAME");
  const char* error = ::getenv("QEL_STATUS_ERRNO");
  if (failing != nullptr && error != nullptr && name[0] != '\0' && ::strcmp(name, failing) == 0) {
    errno = ::atoi(error);
    return -1;
  }
  return real(dir, name, flags, mask, info);
}
