// The duplicate check of an import: what counts as the same recipient, in
// the file before and among the rows, with and without writing; and its
// filter, whose size is set once.
#include "recipients/internal/duplicates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recfile/record_file.h"
#include "recipients/recipients_io.h"
#include "support/expect_ok.h"
#include "support/temp_dir.h"

namespace parcelo::recipients {
namespace {

using testing::read_file;
using testing::TempDir;

TEST(Duplicates, RowsAndRecipientsThatAreTheSame) {
  const std::string header = "Name,Street,City,State,ZIP\n";
  const std::string ada = "Ada Lovelace,1 Analytical Way,Boston,MA,02110\n";
  const struct {
    const char* what;
    std::string before;  // imported first, into the file
    std::string rows;
    int64_t added, duplicates;
    const char* reason;  // of the last duplicate
  } cases[] = {
      {"a row twice", "", ada + ada, 1, 1, "an earlier row"},
      {"case and blanks aside", "", ada + "ADA LOVELACE,1 ANALYTICALWAY,Boston,MA,02110\n", 1, 1,
       "an earlier row"},
      {"in the file", ada, ada, 0, 1, "a recipient in FED_TO.DAT"},
      {"in the file, other case", ada, "ada lovelace,1 analytical way,Boston,MA,02110\n", 0, 1,
       "a recipient in FED_TO.DAT"},
      {"another ZIP", ada, "Ada Lovelace,1 Analytical Way,Boston,MA,02111\n", 1, 0, ""},
      {"another street", "", ada + "Ada Lovelace,2 Analytical Way,Boston,MA,02110\n", 2, 0, ""},
      {"another name", "", ada + "Ada Byron,1 Analytical Way,Boston,MA,02110\n", 2, 0, ""},
  };
  for (bool dry_run : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (dry_run ? ", dry run" : ""));
      TempDir dir;
      ImportOptions opt;
      if (!c.before.empty()) {
        testing::write_file("before.csv", header + c.before);
        opt.file = "before.csv";
        ASSERT_EQ(import_recipients(testing::current_data(), opt).summary.added, 1);
      }
      testing::write_file("rows.csv", header + c.rows);
      opt.file = "rows.csv";
      opt.dry_run = dry_run;
      opt.report = "report.csv";
      const ImportResult r = import_recipients(testing::current_data(), opt);
      ASSERT_EQ(r.status, ImportStatus::kDone) << r.message;
      EXPECT_EQ(r.summary.added, c.added);
      EXPECT_EQ(r.summary.duplicates, c.duplicates);
      if (c.duplicates > 0) {
        EXPECT_NE(read_file("report.csv").find(std::string("as ") + c.reason), std::string::npos)
            << read_file("report.csv");
      }
    }
  }
}

TEST(Duplicates, TheFilterIsSizedOnceAndNeverForgets) {
  // Far more entries than it was sized for: more "maybe", never a wrong "no".
  FingerprintFilter small(1000);
  const size_t bytes = small.bytes();
  for (int i = 0; i < 200000; ++i)
    small.add(fingerprint("name " + std::to_string(i), "street", "zip"));
  for (int i = 0; i < 200000; i += 7)
    EXPECT_TRUE(small.add(fingerprint("NAME " + std::to_string(i), "STREET", "ZIP")));
  EXPECT_EQ(small.bytes(), bytes);
  EXPECT_LE(FingerprintFilter(int64_t{1} << 40).bytes(), FingerprintFilter::kMaxBytes);

  // Sized as planned (for the rows looked at after too, as each look adds)
  // it rarely answers "maybe" for what it has not seen.
  FingerprintFilter sized(200000);
  for (int i = 0; i < 100000; ++i) sized.add(fingerprint("n" + std::to_string(i), "s", "z"));
  int maybe = 0;
  for (int i = 0; i < 100000; ++i)
    maybe += sized.add(fingerprint("m" + std::to_string(i), "s", "z"));
  EXPECT_LT(maybe, 100) << maybe;
}

}  // namespace
}  // namespace parcelo::recipients
