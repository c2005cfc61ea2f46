// Counts the durable syncs (fsync, fdatasync) this benchmark program makes,
// by standing in front of the C library's: SQLite reaches them through the
// dynamic linker, so these come first. Include it in one file of a program.
#pragma once

#include <dlfcn.h>

namespace parcelo::bench {
inline long g_syncs = 0;

template <typename F>
F real_function(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace parcelo::bench

extern "C" int fsync(int fd) {
  static const auto next = parcelo::bench::real_function<int (*)(int)>("fsync");
  ++parcelo::bench::g_syncs;
  return next(fd);
}
extern "C" int fdatasync(int fd) {
  static const auto next = parcelo::bench::real_function<int (*)(int)>("fdatasync");
  ++parcelo::bench::g_syncs;
  return next(fd);
}
