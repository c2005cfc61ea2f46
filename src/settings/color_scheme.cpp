/*
 * Moves the 32-byte palette between memory and record 1 through a record buffer local to each
 * call. A store reads the record first, and the outcome decides between adding, rewriting and
 * giving up.
 */
#include "settings/color_scheme.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "recfile/record_file.h"
#include "records/layout.h"

namespace parcelo {

Status load_color_scheme(DataDirectory& dir, Palette& palette, const Palette& unreadable) {
  Record rec(color_file());
  DataFile file(dir, color_file(), rec);
  const Status opened = file.open();
  if (!opened.ok()) return opened;
  const bool read = file.get(1).ok();
  const std::string bytes = rec.get(Color::COLOR_PALT);
  // The length test also bounds the copy: the palette is a fixed array, so a 33-byte value would
  // run past its end.
  if (read && bytes.size() == palette.size()) {
    std::copy(bytes.begin(), bytes.end(), palette.begin());
  } else {
    palette = unreadable;
  }
  file.close();
  return {};
}

Status store_color_scheme(DataDirectory& dir, const Palette& palette) {
  Record rec(color_file());
  DataFile file(dir, color_file(), rec);
  Status st = file.open();
  if (st.code() == Code::kFileNotFound) {
    file.create().ignore();  // another station may have made it meanwhile: open tells
    st = file.open();
  }
  if (!st.ok()) return st;
  const Status got = file.get(1);
  const bool missing = got.code() == Code::kRecordNotFound;
  const bool there = file.pointer() == 1;
  // Set only after the read, because get fills this same buffer and would replace the new palette
  // with the stored one.
  rec.set(Color::COLOR_PALT,
          std::string_view(reinterpret_cast<const char*>(palette.data()), palette.size()));
  Status written = got;  // neither: the read's failure
  if (missing) {
    written = file.add();
  } else if (there) {
    written = file.put();
  }
  file.close();
  return written;
}

}  // namespace parcelo
