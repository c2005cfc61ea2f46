// The sample corpus: files the shape of real exports and broken ones, each
// imported into an empty data directory. Per sample the table gives the
// counts; samples/expected/ holds the recipients then in FED_TO.DAT (as
// exported) and the report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recfile/record_file.h"
#include "recipients/recipients_io.h"
#include "support/temp_dir.h"

namespace parcelo::recipients {
namespace {

using testing::current_data;
using testing::read_file;
using testing::TempDir;

const std::string kSamples = PARCELO_SOURCE_DIR "/tests/recipients/samples/";

std::string exported(Format format = Format::kCsv) {
  OutputFile out;
  const Status opened = out.open("export.out");
  EXPECT_TRUE(opened.ok()) << opened.text();
  const ExportResult r = export_recipients(current_data(), {.format = format}, out);
  EXPECT_TRUE(r.ok) << r.message;
  const Status written = out.commit();
  EXPECT_TRUE(written.ok()) << written.text();
  return read_file("export.out");
}

struct Sample {
  const char* name;  // expected/NAME.csv and expected/NAME.report.csv
  const char* file;
  std::vector<std::string> maps;
  bool cut;
  const char* encoding;  // as detected
  int64_t rows, added, duplicates, refused, changed, cut_rows;
};

const std::vector<Sample> kCorpus = {
    // Google Contacts: the work phone and address of two, names from
    // First/Middle/Last, " ::: " lists, a company-only contact, one
    // without an address.
    {"google", "google.csv", {}, false, "UTF-8", 4, 3, 0, 1, 3, 0},
    // Outlook: all fields quoted, a byte order mark, a two-line business
    // street, home address when there is no business one; a long company
    // and department refuse a row, or are cut.
    {"outlook", "outlook.csv", {}, false, "UTF-8", 3, 2, 0, 1, 1, 0},
    {"outlook_cut", "outlook.csv", {}, true, "UTF-8", 3, 3, 0, 0, 1, 1},
    // Thunderbird: a trailing comma on every line, Work before Home.
    {"thunderbird", "thunderbird.csv", {}, false, "UTF-8", 3, 2, 0, 1, 0, 0},
    // Apple vCard 3.0: folded lines, item groups, work before a preferred
    // home address, the fax skipped, decomposed accents, a company card.
    {"apple", "apple.vcf", {}, false, "UTF-8", 3, 3, 0, 0, 1, 0},
    // vCard 2.1: QUOTED-PRINTABLE with soft line breaks, CHARSET=UTF-8
    // and ISO-8859-1, a two-line street, N without FN.
    {"phone21", "phone21.vcf", {}, false, "UTF-8", 2, 1, 0, 1, 1, 0},
    {"phone21_cut", "phone21.vcf", {}, true, "UTF-8", 2, 2, 0, 0, 1, 1},
    // A German spreadsheet: ';', Windows-1252, typographic quotes, state
    // names, a heading only --map knows, an empty row.
    {"sheet", "sheet_1252.csv", {"Firma=company"}, false, "Windows-1252", 4, 3, 0, 1, 3, 0},
    // Excel's Unicode text: UTF-16LE with a mark, tabs, transliteration,
    // a character no label can print.
    {"excel_utf16", "excel_utf16.txt", {}, false, "UTF-16LE", 3, 2, 0, 1, 1, 0},
    // A DOS export in code page 437 ending in Ctrl-Z.
    {"dos_437", "dos_437.csv", {}, false, "code page 437", 2, 2, 0, 0, 0, 0},
    // Google's numbered groups: a work address without a city gives way
    // to the home one; a lower-case state; columns left behind.
    {"google_numbered", "google_numbered.csv", {}, false, "UTF-8", 2, 2, 0, 0, 2, 0},
    // Numbered phone headings ("phone1", "Phone 2"), a state name, double
    // blanks collapsed, a state that is none of the US.
    {"phone_numbered", "phone_numbered.csv", {}, false, "UTF-8", 3, 2, 0, 1, 2, 0},
    // Excel's "sep=;" line, a lower-case state, a letter labels lack.
    {"excel_sep", "excel_sep.csv", {}, false, "UTF-8", 2, 2, 0, 0, 2, 0},
    // Outlook's one-field addresses: over lines with the country, with
    // commas, a state name; one without a ZIP is refused.
    {"outlook_one_field", "outlook_one_field.csv", {}, false, "UTF-8", 4, 3, 0, 1, 3, 0},
    // vCard property groups (home.BEGIN:VCARD, item1.ADR), an incomplete
    // work address, a refused card reported by its name.
    {"grouped", "grouped.vcf", {}, false, "UTF-8", 2, 1, 0, 1, 1, 0},
    // The program's own export: what the recipient form stores comes back
    // as it stands (QC, H2X1Y, four digits, double blanks, a lower-case
    // state, twins).
    {"own_export", "own_export.csv", {}, false, "UTF-8", 4, 4, 0, 0, 0, 0},
    // Broken files.
    {"unbalanced_quote", "unbalanced_quote.csv", {}, false, "UTF-8", 2, 1, 0, 1, 0, 0},
    {"mixed_line_ends", "mixed_line_ends.csv", {}, false, "UTF-8", 4, 4, 0, 0, 0, 0},
    {"nul_byte", "nul_byte.csv", {}, false, "UTF-8", 3, 2, 0, 1, 0, 0},
    {"header_only", "header_only.csv", {}, false, "UTF-8", 0, 0, 0, 0, 0, 0},
    {"invalid_utf8", "invalid_utf8.csv", {}, false, "UTF-8", 3, 2, 0, 1, 0, 0},
};

TEST(SampleCorpus, EachSampleGivesItsRecipientsAndReport) {
  for (const Sample& s : kCorpus) {
    SCOPED_TRACE(s.name);
    TempDir dir;
    ImportOptions opt;
    opt.file = kSamples + s.file;
    opt.cut = s.cut;
    opt.report = "report.csv";
    for (const std::string& m : s.maps) {
      ColumnMap map;
      const Status st = parse_map(m, map);
      ASSERT_TRUE(st.ok()) << st.text();
      opt.maps.push_back(map);
    }
    const ImportResult r = import_recipients(current_data(), opt);
    ASSERT_EQ(r.status, ImportStatus::kDone) << r.message;
    const ImportSummary& sum = r.summary;
    EXPECT_EQ(sum.encoding, s.encoding);
    EXPECT_TRUE(sum.encoding_detected);
    EXPECT_EQ(sum.rows, s.rows);
    EXPECT_EQ(sum.added, s.added);
    EXPECT_EQ(sum.duplicates, s.duplicates);
    EXPECT_EQ(sum.refused, s.refused);
    EXPECT_EQ(sum.changed, s.changed);
    EXPECT_EQ(sum.cut, s.cut_rows);
    EXPECT_EQ(exported(), read_file(kSamples + "expected/" + s.name + ".csv"));
    EXPECT_EQ(read_file("report.csv"), read_file(kSamples + "expected/" + s.name + ".report.csv"));

    // The same file again: every row it added is now a duplicate.
    opt.report.clear();
    const ImportResult again = import_recipients(current_data(), opt);
    EXPECT_EQ(again.summary.added, 0);
    EXPECT_EQ(again.summary.duplicates, s.added);
  }
}

TEST(SampleCorpus, FilesThatCannotBeImportedAtAllChangeNothing) {
  const struct {
    const char* file;
    const char* says;
  } cases[] = {
      {"empty.csv", "is empty"},
      {"no_name_column.csv", "no name column among the headings: \"E-mail\", \"Street\", \"City\""},
      {"header_only.csv", "has no vCard (no BEGIN:VCARD)"},  // read as vCard
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    ImportOptions opt;
    opt.file = kSamples + c.file;
    opt.report = "report.csv";
    if (std::string(c.file) == "header_only.csv") opt.format = Format::kVcard;
    const ImportResult r = import_recipients(current_data(), opt);
    EXPECT_EQ(r.status, ImportStatus::kRefused);
    EXPECT_NE(r.message.find(c.says), std::string::npos) << r.message;
    EXPECT_NE(read_file("report.csv").find(",refused,"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists("FED_TO.DAT"));
  }
}

TEST(SampleCorpus, TheSummaryNamesWhatWasLeftBehind) {
  const struct {
    const char* file;
    const char* says;
  } cases[] = {
      {"phone_numbered.csv", "Columns not used: \"Fax\"\n"},
      {"google_numbered.csv", "Columns not used: \"E-mail 1 - Value\", \"Notes\"\n"},
      // Nothing to add into a directory without recipients: no file is made.
      {"header_only.csv", "Nothing to add: FED_TO.DAT was not made.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    ImportOptions opt;
    opt.file = kSamples + c.file;
    const ImportResult r = import_recipients(current_data(), opt);
    ASSERT_EQ(r.status, ImportStatus::kDone) << r.message;
    EXPECT_NE(summary_text(r.summary).find(c.says), std::string::npos) << summary_text(r.summary);
    EXPECT_EQ(std::filesystem::exists("FED_TO.DAT"), r.summary.added > 0);
  }
}

// Whatever the recipient form stores comes back field for field from the
// program's own export, CSV and vCard alike.
TEST(SampleCorpus, OwnExportImportsEveryStoredValueAsItStands) {
  const std::vector<std::vector<std::string>> stored = {
      // name, company, department, street, city, state, ZIP
      {"Ada  King", "", "", "1  Main St",
       "Montr\x82"
       "al",
       "QC", "H2X1Y"},
      {"bo ek", "Ek  &  Co", "3F", "2 Elm St.", "Oslo", "ny", "1234"},
      {"Cy Dahl", "", "", "3 Ash St, Rear", "Troms\x94", "no", " 0123"},
      {"Cy Dahl", "", "", "3 Ash St, Rear", "Troms\x94", "no", " 0123"},
      {"D", "\xE1", "", "#4", "X", "Q", "1"},
      {"Ed \"Q\" Fox; Jr", "A,B", "", "5 \\ Way", "Y Y", "CA", "ABCDE"},
  };
  TempDir dir;
  std::filesystem::create_directory("b");
  std::filesystem::create_directory("c");
  auto records = [] {
    std::vector<std::string> out;
    DataDirectory here(std::filesystem::current_path());
    Record rec(fed_to_file());
    DataFile f(here, fed_to_file(), rec);
    EXPECT_TRUE(f.share().ok());
    f.set_start();
    for (Status st = f.next(); st.ok(); st = f.next()) out.push_back(rec.image());
    return out;
  };
  {
    Record rec(fed_to_file());
    DataFile f(current_data(), fed_to_file(), rec);
    ASSERT_TRUE(f.create().ok());
    ASSERT_TRUE(f.share().ok());
    for (const auto& v : stored) {
      rec.clear();
      const int fields[] = {Rec::R_NAME, Rec::R_COMPANY, Rec::R_DEPT, Rec::R_STREET,
                            Rec::R_CITY, Rec::R_STATE,   Rec::R_ZIP};
      for (size_t i = 0; i < v.size(); ++i) rec.set(fields[i], v[i]);
      const Status added = f.add();
      ASSERT_TRUE(added.ok()) << added;
    }
  }
  const std::vector<std::string> original = records();
  testing::write_file("all.csv", exported(Format::kCsv));
  testing::write_file("all.vcf", exported(Format::kVcard));
  for (const char* target : {"b", "c"}) {
    SCOPED_TRACE(target);
    std::filesystem::current_path(target);
    DataDirectory into(std::filesystem::current_path());
    ImportOptions opt;
    opt.file = std::string("../all.") + (target[0] == 'b' ? "csv" : "vcf");
    const ImportResult r = import_recipients(into, opt);
    ASSERT_EQ(r.status, ImportStatus::kDone) << r.message;
    EXPECT_EQ(r.summary.changed, 0);
    EXPECT_EQ(r.summary.refused, 0);
    EXPECT_EQ(records(), original);
    std::filesystem::current_path("..");
  }
}

TEST(SampleCorpus, ATenMegabyteLineIsJudgedLikeAnyOtherRow) {
  TempDir dir;
  std::string text = "Name,Street,City,State,ZIP,Notes\n";
  text += "Ada Lovelace,1 Analytical Way,Boston,MA,02110," + std::string(10 << 20, 'x') + "\n";
  text += "\"" + std::string(10 << 20, 'C') + "\",2 Difference St,Boston,MA,02111,\n";
  text += "Mary Somerville,3 Orbit Rd,Boston,MA,02112,\n";
  testing::write_file("long.csv", text);
  ImportOptions opt;
  opt.file = "long.csv";
  opt.report = "report.csv";
  const ImportResult r = import_recipients(current_data(), opt);
  ASSERT_EQ(r.status, ImportStatus::kDone) << r.message;
  EXPECT_EQ(r.summary.added, 2);
  EXPECT_EQ(r.summary.refused, 1);
  ASSERT_EQ(r.summary.first_refusals.size(), 1u);
  EXPECT_EQ(r.summary.first_refusals[0],
            "line 3: Name is far too long (over 60000 characters, room for 18)");
  EXPECT_LT(read_file("report.csv").size(), 400u);

  opt.cut = true;
  opt.report.clear();
  const ImportResult cut = import_recipients(current_data(), opt);
  EXPECT_EQ(cut.summary.added, 1);
  EXPECT_EQ(cut.summary.duplicates, 2);
  EXPECT_NE(exported().find("\r\nCCCCCCCCCCCCCCCCCC,,,,2 Difference St,"), std::string::npos);
}

}  // namespace
}  // namespace parcelo::recipients
