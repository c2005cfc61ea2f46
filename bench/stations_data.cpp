/*
 * Seeds the four data files with a fixed starting state and later inspects them from outside the
 * program. Seeding goes through the same new-file code the installer uses, and its rows carry slot
 * 0 tags, so a value no station has saved can be told from a station's save. The inspecting
 * functions open SQLite directly, each with a connection of its own that it closes before
 * returning. Who holds a file is answered from two sides: the holds table inside it, and the
 * kernel's lock lists under /proc.
 */
#include "stations_data.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <utility>

#include "recfile/new_files.h"
#include "records/layout.h"

namespace parcelo::stations {

namespace fs = std::filesystem;

// Returns false with the reason in error. The working directory of the whole process is changed
// while the files are made, and dir is used again after that change, so it should be an absolute
// path.
bool make_data(const std::string& dir, std::string& error) {
  // A constant seed, independent of the run's own, gives each run of a build the same initial
  // rows.
  std::mt19937_64 gen(7);
  auto digits = [&gen](uint64_t lo, uint64_t hi) {
    return std::uniform_int_distribution<uint64_t>(lo, hi)(gen);
  };
  const fs::path back = fs::current_path();
  fs::create_directories(dir);
  if (chdir(dir.c_str()) != 0) {
    error = "cannot enter " + dir;
    return false;
  }
  const std::string phone = "### ###-####";
  std::vector<Tuple> recipients;
  int n = 0;
  auto recipient = [&](const std::string& name) {
    // The braces fix the order of evaluation from left to right, so n % 3 sees the number already
    // raised by the tag: recipients 1 and 2 get an empty field, recipient 3 gets "3F". The lower
    // bounds of the random numbers keep a phone at ten digits and a ZIP at five, with no leading
    // zeros lost.
    recipients.push_back({name, pattern_text(phone, digits(2000000000, 9999999999)),
                          "Initial " + make_tag(0, 0, ++n), n % 3 ? "" : "3F",
                          std::to_string(digits(1, 9999)) + " Main Street", "Springfield", "IL",
                          std::to_string(digits(10000, 99999))});
  };
  // The hot names take tags 1 to 4; the 12 * 25 others follow with 5 to 304.
  for (int i = 0; i < kHotRecipients; ++i) recipient(hot_name(i));
  for (int s = 0; s < kSurnames; ++s)
    for (int i = 1; i <= kColdPerSurname; ++i) recipient(cold_name(s, i));
  // The options as an installation writes them, printing to a file.
  const Tuple ctl = {
      make_tag(0, 0, 1), "U1", date_text(day_number(2026, 1, 5)), "Yes", "Yes", "+LBL", "Yes"};
  const Tuple fed = {pattern_text("####-####-#", 123456789),
                     "Harriet Vance",
                     pattern_text(phone, 5035550142),
                     "Juniper " + make_tag(0, 0, 1),
                     "2F",
                     "418 Alder Street",
                     "Portland",
                     "OR",
                     "97205"};
  const Tuple exp = {pattern_text("X###-###-###", 987654321),
                     "Harriet Vance",
                     "Juniper " + make_tag(0, 0, 1),
                     "418 Alder Street",
                     "Portland",
                     "OR",
                     "97205-1123"};
  // Made as the installer makes a directory, the options last.
  NewFiles files(dir + "/");
  Status st;
  // After the first failure the remaining files are passed over and the commit is not reached, so
  // st keeps the first error.
  for (const auto& [def, rows] : {std::pair{&fed_from_file(), std::vector<Tuple>{fed}},
                                  {&fed_mail_file(), {exp}},
                                  {&fed_to_file(), recipients},
                                  {&fed_ctl_file(), {ctl}}})
    if (st.ok()) st = files.add_data_file(*def, rows);
  if (st.ok()) st = files.commit();
  if (!st.ok()) error = st.text();
  const bool ok = st.ok();
  fs::current_path(back);
  return ok;
}

std::string path_of(const std::string& dir, FileId f) {
  return dir + "/" + std::string(file_def(f).dos_name);
}

bool read_contents(const std::string& dir, Contents& out, std::string& error) {
  for (FileId f : kFiles) {
    const FileDef& def = file_def(f);
    sqlite3* db = nullptr;
    // Without the create flag a missing file is an error here, not a new empty database. A failed
    // open can still leave a handle, which supplies the message and must be closed.
    if (sqlite3_open_v2(path_of(dir, f).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK) {
      error = std::string(def.dos_name) + ": " + sqlite3_errmsg(db);
      sqlite3_close(db);
      return false;
    }
    sqlite3_busy_timeout(db, 10000);
    std::string sql = "SELECT ";
    for (size_t i = 0; i < def.fields.size(); ++i)
      sql += (i ? ", " : "") + std::string(def.fields[i].column);
    sql += " FROM records ORDER BY recno";
    sqlite3_stmt* st = nullptr;
    std::vector<Tuple>& rows = out[f];
    rows.clear();
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    // rc is put back to SQLITE_OK after each row to keep the loop going, so it ends as SQLITE_DONE
    // only when every row was read. A failed prepare skips the loop and reaches the same check
    // below.
    while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
      Tuple t;
      for (size_t i = 0; i < def.fields.size(); ++i) {
        const auto* p = sqlite3_column_text(st, static_cast<int>(i));
        // A NULL column becomes an empty string, so each tuple has one entry per field.
        t.emplace_back(p ? reinterpret_cast<const char*>(p) : "");
      }
      rows.push_back(std::move(t));
      rc = SQLITE_OK;
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) {
      error = std::string(def.dos_name) + ": " + sqlite3_errmsg(db);
      sqlite3_close(db);
      return false;
    }
    sqlite3_close(db);
  }
  return true;
}

// Several findings are joined with "; ". When no row came back, as after a failed open, the
// connection's error text is returned, so a failure does not read as "ok".
std::string integrity(const std::string& path) {
  sqlite3* db = nullptr;
  std::string result;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        const auto* p = sqlite3_column_text(st, 0);
        if (!result.empty()) result += "; ";
        result += p ? reinterpret_cast<const char*>(p) : "";
      }
    }
    sqlite3_finalize(st);
  }
  if (result.empty()) result = sqlite3_errmsg(db);
  sqlite3_close(db);
  return result;
}

// A process id appears once for each of its rows. An empty list also results when the file or its
// table cannot be read.
std::vector<int64_t> holders(const std::string& path, int flags) {
  std::vector<int64_t> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) == SQLITE_OK) {
    // A busy file is waited for: its holds are there all the same.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT pid FROM holds", -1, &st, nullptr) == SQLITE_OK)
      while (sqlite3_step(st) == SQLITE_ROW) out.push_back(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

// Open file description locks (the write queue's) show no process in
// /proc/locks; the process's own descriptors list them.
bool holds_description_lock(ino_t ino, pid_t pid) {
  // The colon and the blank make the inode match whole: 345 is not found in "08:01:12345 0". The
  // blank added to the line below lets an inode at its very end match too.
  const std::string mark = ":" + std::to_string(ino) + " ";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fdinfo", ec)) {
    std::ifstream info(e.path());
    for (std::string line; std::getline(info, line);)
      if (line.starts_with("lock:") && (line + " ").find(mark) != std::string::npos) return true;
  }
  return false;
}

bool has_file_lock(const std::string& path, pid_t pid) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  FILE* f = std::fopen("/proc/locks", "r");
  if (!f) return false;
  char line[256];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, f)) {
    char kind[16], mode[16], rw[16], dev[32];
    long long who = 0;
    unsigned long long ino = 0;
    // For "1: POSIX ADVISORY WRITE 1234 08:01:5678 0 EOF" this yields who 1234 and ino 5678; the
    // skipped parts do not count towards the 6. A waiting request has "->" after its number, which
    // shifts the words so that the process id fails to parse: only locks already granted match.
    if (std::sscanf(line, "%*[^:]: %15s %15s %15s %lld %31[^:]:%*[^:]:%llu", kind, mode, rw, &who,
                    dev, &ino) == 6 &&
        who == pid && ino == static_cast<unsigned long long>(st.st_ino))
      found = true;
  }
  std::fclose(f);
  return found || holds_description_lock(st.st_ino, pid);
}

// Reads the holds table through a read-only connection, so that looking does not change the file.
bool holds_one(const std::string& path, pid_t pid) {
  for (int64_t h : holders(path, SQLITE_OPEN_READONLY))
    if (h == pid) return true;
  return false;
}

}  // namespace parcelo::stations
