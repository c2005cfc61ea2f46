// Counts the durable syncs (fsync, fdatasync) the benchmark's process makes,
// in g_syncs. SQLite reaches these through the dynamic linker, so these come
// first. Include it in one file of a benchmark program only.
#pragma once

#include <dlfcn.h>

inline long g_syncs = 0;

template <typename F>
F real_function(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

extern "C" int fsync(int fd) {
  static const auto next = real_function<int (*)(int)>("fsync");
  ++g_syncs;
  return next(fd);
}
extern "C" int fdatasync(int fd) {
  static const auto next = real_function<int (*)(int)>("fdatasync");
  ++g_syncs;
  return next(fd);
}
