// The fixtures' bulk writer stores records exactly as the record services
// do, so that a file made with it is one the program could have written.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "recfile/record_file.h"
#include "support/bulk_records.h"
#include "support/expect_ok.h"
#include "support/temp_dir.h"

namespace parcelo {
namespace {

namespace fs = std::filesystem;
using testing::current_data;
using testing::TempDir;

// Every row of a data file: each column's storage class and bytes.
std::string rows(const fs::path& file) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM records ORDER BY recno", -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        out += std::to_string(sqlite3_column_type(st, c)) + ":";
        const auto* p = static_cast<const char*>(sqlite3_column_blob(st, c));
        out.append(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st, c)));
        out += "|";
      }
      out += "\n";
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

TEST(BulkRecords, RowsAreTheRecordServicesOwn) {
  using Fields = std::vector<std::pair<int, std::string>>;
  struct Case {
    const FileDef& def;
    Fields fields;  // of the first record; the second stays blank
  };
  const Case cases[] = {
      // Trailing and leading blanks, code page 437 letters, a pattern field.
      {fed_to_file(),
       {{Rec::R_NAME, "J\x81rgen M\x81ller  "},
        {Rec::R_PHONE, "415 555-0199"},
        {Rec::R_STREET, " 1 Main St"}}},
      {fed_from_file(), {{Fed::F_NAME, "\xe1\xb0\xc9"}, {Fed::F_ZIP, "10036"}}},
      // Control characters and a date.
      {fed_ctl_file(),
       {{Ctl::PRN_10CPI, "\x1bP\x12"}, {Ctl::LABEL_DATE, " 3/07/94"}, {Ctl::DEVICE, "LBL"}}},
      // A byte field with zeros, blanks and high bytes.
      {color_file(), {{Color::COLOR_PALT, std::string("\x00\x01 \xff\x07", 5)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.def.dos_name));
    TempDir here;
    auto fill = [&](Record& r, int64_t i) {
      if (i == 0)
        for (const auto& [field, value] : c.fields) r.set(field, value);
    };
    for (const char* way : {"services", "bulk"}) {
      fs::create_directory(way);
      fs::current_path(here / way);  // where the bulk rows go
      DataDirectory in(here / way);
      ASSERT_OK(install_data_file(in, c.def));
      if (std::string(way) == "bulk") {
        EXPECT_EQ(testing::add_records(c.def, 2, fill), 1);
      } else {
        Record r(c.def);
        DataFile f(in, c.def, r);
        EXPECT_OK(f.share());
        for (int64_t i = 0; i < 2; ++i) {
          r.clear();
          fill(r, i);
          Status f_st = f.add();
          ASSERT_EQ(f_st.number(), 0) << f_st.text();
        }
        f.close();
      }
      fs::current_path(here.path());
    }
    const std::string made = rows(here / "services" / std::string(c.def.dos_name));
    EXPECT_NE(made, "");
    EXPECT_EQ(rows(here / "bulk" / std::string(c.def.dos_name)), made);
  }
}

}  // namespace
}  // namespace parcelo
