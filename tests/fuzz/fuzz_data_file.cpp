// libFuzzer target: the data-file opener. The input is written as
// FED_TO.DAT (random bytes, or mutations of real files from the seed
// corpus) and opened for shared use the way the program opens it at start,
// rebuilt when its keys must be, then read both ways through the key order,
// by record number, and written to. Every failure must come back as an
// error code; nothing may crash.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "recfile/record_file.h"
#include "records/layout.h"

namespace {

namespace fs = std::filesystem;

fs::path g_dir;
parcelo::DataDirectory* g_data = nullptr;  // lives to the end of the process

void remove_dir() {
  std::error_code ec;
  fs::remove_all(g_dir, ec);
}

bool write_input(const uint8_t* data, size_t size) {
  FILE* f = std::fopen((g_dir / "FED_TO.DAT").c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

void walk(parcelo::DataFile& file, bool forward) {
  file.set_start();
  for (int i = 0; i < 64; ++i) {
    if (forward ? file.eof() : file.bof()) break;
    if (!(forward ? file.next() : file.previous()).ok()) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string tmpl = (fs::temp_directory_path() / "parcelo-fuzz-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) std::abort();
  g_dir = tmpl;
  g_data = new parcelo::DataDirectory(g_dir);
  std::atexit(remove_dir);
  // No other station runs here: nothing is worth waiting for.
  g_data->set_lock_timeout_ms(10);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace parcelo;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(g_dir, ec)) fs::remove_all(e.path(), ec);
  if (!write_input(data, size)) return 0;

  Record rec(fed_to_file());
  DataFile file(*g_data, fed_to_file(), rec);
  Status st = file.share();
  if (st.code() == Code::kRebuildKeys) {
    file.close();
    file.build().ignore();  // the share after it tells
    file.close();
    st = file.share();
  }
  if (st.number() != 0) {
    if (st.text().empty()) std::abort();
    return 0;
  }
  walk(file, true);
  walk(file, false);
  // What the reads give does not matter here, only that they come back.
  file.get(1).ignore();
  const int64_t last = file.pointer();
  if (last > 0) file.get(last).ignore();
  rec.set(Rec::R_NAME, "FUZZ");
  file.set_at_key();
  file.next().ignore();
  file.clear();
  rec.set(Rec::R_NAME, "ADDED BY FUZZ");
  st = file.add();
  if (st.number() == 0) {
    rec.set(Rec::R_CITY, "CHANGED");
    st = file.put();
    if (st.number() == 0) st = file.remove();
  }
  if (st.number() != 0 && st.text().empty()) std::abort();
  file.close();
  return 0;
}
