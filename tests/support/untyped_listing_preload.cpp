// Preloaded into the tool (LD_PRELOAD) by the tests of listings that give no
// type, as some FUSE and network file systems list: every entry that
// readdir(3) returns has its type cleared to DT_UNKNOWN, so that the tool
// must ask the system what each entry is. Every other call is made as asked.
#include <dirent.h>
#include <dlfcn.h>

namespace {

template <class Entry>
Entry* untyped(Entry* entry) {
  if (entry != nullptr) entry->d_type = DT_UNKNOWN;
  return entry;
}

}  // namespace

extern "C" dirent* readdir(DIR* stream) {
  using Call = dirent* (*)(DIR*);
  static const Call real = reinterpret_cast<Call>(::dlsym(RTLD_NEXT, "readdir"));
  return untyped(real(stream));
}

extern "C" dirent64* readdir64(DIR* stream) {
  using Call = dirent64* (*)(DIR*);
  static const Call real = reinterpret_cast<Call>(::dlsym(RTLD_NEXT, "readdir64"));
  return untyped(real(stream));
}
