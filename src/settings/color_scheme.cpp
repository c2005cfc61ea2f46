#include "settings/color_scheme.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "recfile/record_file.h"
#include "records/layout.h"

namespace parcelo {

namespace {

Status status_of(const DataFile& file) {
  return {file.error_code(), file.error_text()};
}

}  // namespace

Status load_color_scheme(Palette& palette, const Palette& unreadable) {
  Record rec(color_file());
  DataFile file(color_file(), rec);
  file.open();
  if (file.error_code() != err::kOk) return status_of(file);
  file.get(1);
  const std::string bytes = rec.get(Color::COLOR_PALT);
  if (file.error_code() == err::kOk && bytes.size() == palette.size()) {
    std::copy(bytes.begin(), bytes.end(), palette.begin());
  } else {
    palette = unreadable;
  }
  file.close();
  return {};
}

Status store_color_scheme(const Palette& palette) {
  Record rec(color_file());
  DataFile file(color_file(), rec);
  file.open();
  if (file.error_code() == err::kFileNotFound) {
    file.create();
    file.open();
  }
  if (file.error_code() != err::kOk) return status_of(file);
  file.get(1);
  const bool missing = file.error_code() == err::kRecordNotFound;
  const bool there = file.pointer() == 1;
  rec.set(Color::COLOR_PALT,
          std::string_view(reinterpret_cast<const char*>(palette.data()), palette.size()));
  if (missing) {
    file.add();
  } else if (there) {
    file.put();
  }
  Status written = status_of(file);
  file.close();
  return written;
}

}  // namespace parcelo
