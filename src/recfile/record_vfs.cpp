/*
 * Puts a thin layer in front of SQLite's default VFS, changing a few answers and passing the rest
 * through. data_file_vfs finds the base layer, keeps it in g_base and registers the method table;
 * SQLite then calls open_file, which opens the base layer's file object behind a File and sets
 * kMethods in front of it. Later file calls reach that object through base_of, while calls on the
 * layer itself go to g_base. A refused oversize write and a journal check in a vanished directory
 * are where the answer differs.
 */
#include "recfile/internal/record_vfs.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <string_view>

namespace parcelo::recfile {
namespace {

constexpr const char* kName = "parcelo";

// Set inside call_once before registration makes the functions here reachable, so they use it
// without a null check. It goes back to null when registration fails, and that is what
// data_file_vfs tests.
sqlite3_vfs* g_base = nullptr;

// A file of the base layer, and our methods in front of it.
struct File {
  // Must stay the first member: SQLite hands back a sqlite3_file*, and base_of casts that same
  // address to File*.
  sqlite3_file own;
  sqlite3_file* base;  // in the same allocation, after this struct
};

sqlite3_file* base_of(sqlite3_file* f) {
  return reinterpret_cast<File*>(f)->base;
}

// Write and truncate (which may extend) are the calls the limit refuses.
int limit_is_full(int rc) {
  // Both the code and errno must match: SQLITE_IOERR_WRITE with EFBIG becomes SQLITE_FULL, while
  // the same code with EIO goes back unchanged.
  return (rc == SQLITE_IOERR_WRITE || rc == SQLITE_IOERR_TRUNCATE) && errno == EFBIG ? SQLITE_FULL
                                                                                     : rc;
}

int close_file(sqlite3_file* f) {
  sqlite3_file* b = base_of(f);
  // Null methods mean that the base layer has nothing open here, so there is nothing to close.
  return b->pMethods ? b->pMethods->xClose(b) : SQLITE_OK;
}
int read_file(sqlite3_file* f, void* p, int n, sqlite3_int64 at) {
  return base_of(f)->pMethods->xRead(base_of(f), p, n, at);
}
int write_file(sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
  // An EFBIG left over from an earlier call would otherwise turn an unrelated write failure into
  // SQLITE_FULL.
  errno = 0;
  return limit_is_full(base_of(f)->pMethods->xWrite(base_of(f), p, n, at));
}
int truncate_file(sqlite3_file* f, sqlite3_int64 size) {
  errno = 0;
  return limit_is_full(base_of(f)->pMethods->xTruncate(base_of(f), size));
}
int sync_file(sqlite3_file* f, int flags) {
  return base_of(f)->pMethods->xSync(base_of(f), flags);
}
int file_size(sqlite3_file* f, sqlite3_int64* size) {
  return base_of(f)->pMethods->xFileSize(base_of(f), size);
}
int lock_file(sqlite3_file* f, int level) {
  return base_of(f)->pMethods->xLock(base_of(f), level);
}
int unlock_file(sqlite3_file* f, int level) {
  return base_of(f)->pMethods->xUnlock(base_of(f), level);
}
int check_reserved(sqlite3_file* f, int* out) {
  return base_of(f)->pMethods->xCheckReservedLock(base_of(f), out);
}
int file_control(sqlite3_file* f, int op, void* arg) {
  return base_of(f)->pMethods->xFileControl(base_of(f), op, arg);
}
int sector_size(sqlite3_file* f) {
  return base_of(f)->pMethods->xSectorSize(base_of(f));
}
int device_characteristics(sqlite3_file* f) {
  return base_of(f)->pMethods->xDeviceCharacteristics(base_of(f));
}
int shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  // The version is tested before the pointer, as a version 1 table ends before the shared-memory
  // methods. kMethods offers them whatever the base has, so the check has to be made on each call.
  const sqlite3_io_methods* m = base_of(f)->pMethods;
  return m->iVersion >= 2 && m->xShmMap ? m->xShmMap(base_of(f), region, size, extend, out)
                                        : SQLITE_IOERR_SHMMAP;
}
int shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  const sqlite3_io_methods* m = base_of(f)->pMethods;
  return m->iVersion >= 2 && m->xShmLock ? m->xShmLock(base_of(f), offset, n, flags)
                                         : SQLITE_IOERR_SHMLOCK;
}
void shm_barrier(sqlite3_file* f) {
  const sqlite3_io_methods* m = base_of(f)->pMethods;
  if (m->iVersion >= 2 && m->xShmBarrier) m->xShmBarrier(base_of(f));
}
int shm_unmap(sqlite3_file* f, int remove) {
  const sqlite3_io_methods* m = base_of(f)->pMethods;
  return m->iVersion >= 2 && m->xShmUnmap ? m->xShmUnmap(base_of(f), remove) : SQLITE_OK;
}
int fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
  const sqlite3_io_methods* m = base_of(f)->pMethods;
  // A null pointer with SQLITE_OK tells SQLite that the page is not mapped, and it reads it
  // through xRead instead.
  if (m->iVersion >= 3 && m->xFetch) return m->xFetch(base_of(f), at, n, out);
  *out = nullptr;
  return SQLITE_OK;
}
int unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) {
  const sqlite3_io_methods* m = base_of(f)->pMethods;
  return m->iVersion >= 3 && m->xUnfetch ? m->xUnfetch(base_of(f), at, p) : SQLITE_OK;
}

// Claims version 3 even over an older base; the fallbacks in the shm and fetch functions make up
// for what the base lacks. The entries are positional and must keep the order of
// sqlite3_io_methods.
const sqlite3_io_methods kMethods = {3,
                                     close_file,
                                     read_file,
                                     write_file,
                                     truncate_file,
                                     sync_file,
                                     file_size,
                                     lock_file,
                                     unlock_file,
                                     check_reserved,
                                     file_control,
                                     sector_size,
                                     device_characteristics,
                                     shm_map,
                                     shm_lock,
                                     shm_barrier,
                                     shm_unmap,
                                     fetch,
                                     unfetch};

int open_file(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  File* file = reinterpret_cast<File*>(f);
  // The base layer's object starts right behind the File, in the room that szOsFile asks SQLite
  // for.
  file->base = reinterpret_cast<sqlite3_file*>(file + 1);
  // Cleared before the open so that a base xOpen which fails early leaves null here, not stray
  // memory that would look like an open file.
  file->base->pMethods = nullptr;
  const int rc = g_base->xOpen(g_base, name, file->base, flags, out_flags);
  // SQLite closes only a file whose methods are set.
  f->pMethods = file->base->pMethods ? &kMethods : nullptr;
  return rc;
}

// The rest is the base layer's, called with the base layer.
int delete_file(sqlite3_vfs*, const char* name, int sync_dir) {
  return g_base->xDelete(g_base, name, sync_dir);
}
int access_file(sqlite3_vfs*, const char* name, int flags, int* out) {
  const int rc = g_base->xAccess(g_base, name, flags, out);
  // Only a plain "not there" to an existence check is looked at further; errors, other checks and
  // files that exist keep the base layer's answer.
  if (rc != SQLITE_OK || flags != SQLITE_ACCESS_EXISTS || *out) return rc;
  // No journal because the whole directory is gone for the moment: whether
  // a hot one is there cannot be told, so nothing may be read as if none
  // were (a commit whose journal could not be deleted then shows records
  // that the journal takes back once the directory is there again).
  const std::string_view path(name);
  const size_t slash = path.rfind('/');
  // For "/data/a/x-journal" the last slash is at 7 and the directory is "/data/a". A bare name, or
  // one directly under the root, has no directory to look for.
  if (slash == std::string_view::npos || slash == 0) return rc;
  struct stat st {};
  const std::string dir(path.substr(0, slash));
  // Other stat failures, such as EACCES, do not show that the directory is gone, so the base
  // layer's answer stands.
  if (stat(dir.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
    return SQLITE_IOERR_ACCESS;
  return rc;
}
int full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_base->xFullPathname(g_base, name, n, out);
}
void* dl_open(sqlite3_vfs*, const char* name) {
  return g_base->xDlOpen(g_base, name);
}
void dl_error(sqlite3_vfs*, int n, char* out) {
  g_base->xDlError(g_base, n, out);
}
void (*dl_sym(sqlite3_vfs*, void* h, const char* sym))() {
  return g_base->xDlSym(g_base, h, sym);
}
void dl_close(sqlite3_vfs*, void* h) {
  g_base->xDlClose(g_base, h);
}
int randomness(sqlite3_vfs*, int n, char* out) {
  return g_base->xRandomness(g_base, n, out);
}
int sleep_for(sqlite3_vfs*, int us) {
  return g_base->xSleep(g_base, us);
}
int current_time(sqlite3_vfs*, double* out) {
  return g_base->xCurrentTime(g_base, out);
}
int last_error(sqlite3_vfs*, int n, char* out) {
  return g_base->xGetLastError(g_base, n, out);
}
int current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  return g_base->xCurrentTimeInt64(g_base, out);
}

}  // namespace

const char* data_file_vfs() {
  static std::once_flag once;
  // Static because SQLite keeps the pointer to a registered VFS and does not copy the structure.
  static sqlite3_vfs vfs{};
  std::call_once(once, [] {
    g_base = sqlite3_vfs_find(nullptr);
    if (!g_base) return;
    // Capped at 2, since version 3 adds the system-call methods, which this layer does not
    // provide.
    vfs.iVersion = g_base->iVersion >= 2 ? 2 : 1;
    // SQLite allocates this many bytes for each file, so it must cover both objects: with a
    // 16-byte File and a base of 120, it is 136.
    vfs.szOsFile = static_cast<int>(sizeof(File)) + g_base->szOsFile;
    vfs.mxPathname = g_base->mxPathname;
    vfs.zName = kName;
    vfs.xOpen = open_file;
    vfs.xDelete = delete_file;
    vfs.xAccess = access_file;
    vfs.xFullPathname = full_pathname;
    vfs.xDlOpen = dl_open;
    vfs.xDlError = dl_error;
    vfs.xDlSym = dl_sym;
    vfs.xDlClose = dl_close;
    vfs.xRandomness = randomness;
    vfs.xSleep = sleep_for;
    vfs.xCurrentTime = current_time;
    vfs.xGetLastError = last_error;
    if (vfs.iVersion >= 2) vfs.xCurrentTimeInt64 = current_time_int64;
    // The 0 registers it without making it the default, so connections that do not ask for it by
    // name keep the system's layer.
    if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) g_base = nullptr;
  });
  // Without it (it could not be registered) the system's own serves.
  return g_base ? kName : nullptr;
}

}  // namespace parcelo::recfile
