// The readers under the import: encoding detection, the CSV reader across
// the pieces it is fed in, column matching, and vCard reading and writing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "recipients/internal/columns.h"
#include "recipients/internal/csv.h"
#include "recipients/internal/encoding.h"
#include "recipients/internal/vcard.h"
#include "support/temp_dir.h"

namespace parcelo::recipients {
namespace {

using testing::TempDir;
using testing::write_file;

// The file `bytes` opened for reading.
struct Opened {
  // The bytes go to a file named "input" in the current folder, so each test makes its TempDir
  // before its first Opened.
  explicit Opened(const std::string& bytes) {
    write_file("input", bytes);
    fd = open("input", O_RDONLY);
    // The size comes from the string's own length, so the zero bytes of UTF-16 text are counted
    // too.
    size = static_cast<int64_t>(bytes.size());
  }
  // An Opened is declared after the TempDir and so destroyed before it: the descriptor is closed
  // while the folder still exists.
  ~Opened() { close(fd); }
  int fd;
  int64_t size;
};

// Each ASCII character is followed by a zero byte, "Na" becoming 4E 00 61 00. The braces build a
// string of exactly two characters; a literal holding the zero would end at it when appended.
std::string utf16le(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

TEST(Encoding, DetectionTable) {
  TempDir dir;
  // The big-endian row gives its length, 6, because its bytes include zeros that would otherwise
  // end the string. The row with a mark and a broken byte keeps the label UTF-8 but still needs
  // converting, which is why the label and passed_through are separate columns.
  const struct {
    const char* what;
    std::string bytes;
    const char* label;
    bool passed_through;  // valid UTF-8, not converted
  } cases[] = {
      {"ASCII", "Name\nAda\n", "UTF-8", true},
      {"UTF-8", "Name\nJos\xC3\xA9\n", "UTF-8", true},
      {"UTF-8 with a mark", "\xEF\xBB\xBFName\n", "UTF-8", true},
      {"UTF-8 with a mark and a broken byte", "\xEF\xBB\xBFName\nJos\xE9\n", "UTF-8", false},
      {"UTF-16LE mark", "\xFF\xFE" + utf16le("Name\n"), "UTF-16LE", false},
      {"UTF-16BE mark", std::string("\xFE\xFF\0N\0a", 6), "UTF-16BE", false},
      {"UTF-16LE without a mark", utf16le("Name,City\nAda,Boston\n"), "UTF-16LE", false},
      {"Windows-1252", "Name\nCaf\xE9 M\xFCller\n", "Windows-1252", false},
      {"Windows-1252 quotes",
       "Name\n\x93"
       "Big\x94 Ed O\x92Neil\n",
       "Windows-1252", false},
      {"code page 437", "Name\nM\x81ller Caf\x82 Fran\x87ois\n", "code page 437", false},
      {"code page 437 sharp s",
       "Name\nJ\x81rgen Stra\xE1"
       "er\n",
       "code page 437", false},
      {"Cyrillic",
       "Name\n\xC8\xE2\xE0\xED \xCF\xE5\xF2\xF0\xEE\xE2 \xE8 \xCC\xE0\xF0\xE8\xFF "
       "\xD1\xE8\xE4\xEE\xF0\xEE\xE2\xE0 \xE6\xE8\xE2\xF3\xF2 \xE2 \xCC\xEE\xF1\xEA\xE2\xE5\n",
       "WINDOWS-1251", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Opened f(c.bytes);
    Encoding enc;
    ASSERT_TRUE(detect_encoding(f.fd, f.size, enc).ok());
    EXPECT_EQ(enc.label, c.label);
    // An empty converter is how an Encoding says that its bytes are used as they are. Text with a
    // broken byte must have one, or the bad byte would reach the readers unmarked.
    EXPECT_EQ(enc.converter.empty(), c.passed_through);
    EXPECT_TRUE(enc.detected);
  }
  // An encoding can also be given by name. A known alias is accepted, and an unknown one fails
  // with a message that quotes the name as it was typed.
  Encoding enc;
  EXPECT_TRUE(named_encoding("latin1", enc).ok());
  const Status unknown = named_encoding("klingon-8", enc);
  EXPECT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.text(), "unknown encoding \"klingon-8\"");
}

TEST(Encoding, InvalidBytesBecomeTheMarkerAndTheMarkFalls) {
  TempDir dir;
  // The input has a mark at the front, two bytes that are never valid in UTF-8, and a closing
  // 0x1A, the old end-of-file character.
  Opened f(
      "\xEF\xBB\xBF"
      "ok\n\xFF\xFE bad\nok\x1A");
  Encoding enc;
  std::string error, text, piece;
  // The encoding is named and not detected, so the broken bytes cannot lead to a guess at another
  // encoding.
  ASSERT_TRUE(named_encoding("UTF-8", enc).ok());
  TextSource src;
  ASSERT_TRUE(src.start(f.fd, f.size, enc).ok());
  while (src.next(piece).ok()) text += piece;
  // Each bad byte gets a marker of its own, so FF FE gives two. The mark at the front and the 0x1A
  // at the end leave no trace in the text.
  EXPECT_EQ(text, "ok\n" + std::string(kInvalidMarker) + std::string(kInvalidMarker) + " bad\nok");
  EXPECT_TRUE(src.saw_invalid());
}

// Rows of several megabytes of CSV, so that quoted line breaks, doubled
// quotes and CRLF pairs fall on the boundaries of the pieces.
TEST(Csv, RowsAndLineNumbersSurviveEveryPieceBoundary) {
  // The expected rows are built along with the text, each with the line it starts on, and then
  // compared one by one with what the reader returns.
  TempDir dir;
  std::string text = "Name;Notes;City\r\n";
  struct Want {
    int64_t line;
    std::string name, notes;
  };
  std::vector<Want> wants;
  int64_t line = 2;
  // The text grows past 5 MiB, and the 0 to 52 extra letters in the names keep changing the row
  // lengths, so that over many rows the different line ends and quotes meet the piece boundaries
  // at different places.
  for (int i = 0; text.size() < (5u << 20); ++i) {
    const std::string name = "Name " + std::to_string(i) + std::string(i % 53, 'x');
    std::string notes;
    switch (i % 4) {
      case 0:
        notes = "plain";
        text += name + ";" + notes + ";City\r\n";
        wants.push_back({line, name, notes});
        line += 1;
        break;
      case 1:
        // Inside quotes a CRLF is read as a single line feed and a doubled quote as one quote,
        // while the delimiter there is plain text. The row covers two lines of the file, so the
        // next one starts two further on.
        notes = "two\nlines; \"quoted\"";
        text += "\"" + name + "\";\"two\r\nlines; \"\"quoted\"\"\";City\n";
        wants.push_back({line, name, notes});
        line += 2;
        break;
      case 2:
        // A lone CR counts as a line break in both places: within quotes it becomes a line feed,
        // and after City it ends the row. The next row begins with a quote, so this CR cannot be
        // taken for half of a CRLF.
        notes = "cr\nonly";
        text += name + ";\"cr\ronly\";City\r";
        wants.push_back({line, name, notes});
        line += 2;
        break;
      default:
        // An empty field between two delimiters must come back as an empty string and not be
        // skipped, or City would move one column to the left.
        notes = "";
        text += "\"" + name + "\";;City\r\n";
        wants.push_back({line, name, notes});
        line += 1;
    }
  }
  Opened f(text);
  Encoding enc;
  ASSERT_TRUE(detect_encoding(f.fd, f.size, enc).ok());
  TextSource src;
  ASSERT_TRUE(src.start(f.fd, f.size, enc).ok());
  CsvReader reader(src);
  std::vector<std::string> headings;
  // The header is read first: it settles the delimiter and the number of fields that the rows are
  // then read with.
  ASSERT_TRUE(reader.read_header(headings).ok());
  EXPECT_EQ(reader.delimiter(), ';');
  EXPECT_EQ(headings, (std::vector<std::string>{"Name", "Notes", "City"}));
  CsvRow row;
  size_t n = 0;
  // The loop ends at the first result that is not ok, whether that is the end of the text or a
  // failure. The count after the loop tells the two apart, and the check inside keeps wants[n] in
  // range.
  for (; reader.next(row).ok(); ++n) {
    ASSERT_LT(n, wants.size());
    // A row's line is the one it starts on, even when a quoted field runs on to the next.
    ASSERT_EQ(row.line, wants[n].line) << n;
    ASSERT_EQ(row.fields.size(), 3u) << n;
    ASSERT_EQ(row.fields[0], wants[n].name) << n;
    ASSERT_EQ(row.fields[1], wants[n].notes) << n;
    ASSERT_EQ(row.fields[2], "City") << n;
  }
  EXPECT_EQ(n, wants.size());
}

TEST(Csv, DelimiterSniffingAndLenientQuotes) {
  TempDir dir;
  // The delimiter is judged by the header: in the second row the comma in "Boston, MA" does not
  // outweigh the semicolons between the headings. A header with a single column falls back to the
  // comma, so "Ada, Boston" is cut there and its second part dropped.
  const struct {
    const char* text;
    char delimiter;
    std::vector<std::string> first_row;
  } cases[] = {
      {"Name,City\nAda,Boston\n", ',', {"Ada", "Boston"}},
      {"Name;City;ZIP\nAda;Boston, MA;02110\n", ';', {"Ada", "Boston, MA", "02110"}},
      {"Name\tCity\nAda\tBoston\n", '\t', {"Ada", "Boston"}},
      {"Name|City\nAda|Boston\n", '|', {"Ada", "Boston"}},
      {"\"Name;Full\",City\nAda,Boston\n", ',', {"Ada", "Boston"}},  // quoted ';' does not count
      {"Name\nAda, Boston\n", ',', {"Ada"}},  // fields beyond the header's are dropped
      {"Name,City\nA\"d\"a,\"Bos\"ton\n", ',', {"A\"d\"a", "Boston"}},  // stray quotes kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Opened f(c.text);
    Encoding enc;
    ASSERT_TRUE(detect_encoding(f.fd, f.size, enc).ok());
    TextSource src;
    ASSERT_TRUE(src.start(f.fd, f.size, enc).ok());
    CsvReader reader(src);
    std::vector<std::string> headings;
    ASSERT_TRUE(reader.read_header(headings).ok());
    EXPECT_EQ(reader.delimiter(), c.delimiter);
    CsvRow row;
    ASSERT_TRUE(reader.next(row).ok());
    // Quotes within an unquoted field stay, as in A"d"a, while "Bos"ton loses its pair and keeps
    // the letters after it.
    EXPECT_EQ(row.fields, c.first_row);
  }
  std::string out;
  // A comma, a quote, a line break or a blank at the front makes the writer quote a field, and
  // inner quotes are doubled. The bars are added by the test to keep the five results apart.
  for (const char* v : {"plain", "a,b", "say \"hi\"", "two\nlines", " lead"}) {
    append_csv_field(out, v);
    out += '|';
  }
  EXPECT_EQ(out, "plain|\"a,b\"|\"say \"\"hi\"\"\"|\"two\nlines\"|\" lead\"|");
}

// The plan's result, and its failure's text in `message`.
ColumnPlan::Result planned(ColumnPlan& plan, const std::vector<std::string>& headings,
                           const std::vector<ColumnMap>& maps, std::string& message) {
  // The result starts from a definite value, so it can be compared even if plan() returns without
  // setting it.
  ColumnPlan::Result result{};
  message = plan.plan(headings, maps, result).text();
  return result;
}

// Plans the columns and shapes a single row with them. The check is an EXPECT because an ASSERT
// may only stand in a function returning void; after a failure the row is still extracted.
Candidate extract(const std::vector<std::string>& headings, const std::vector<std::string>& row,
                  const std::vector<ColumnMap>& maps = {}) {
  ColumnPlan plan;
  std::string message;
  EXPECT_EQ(planned(plan, headings, maps, message), ColumnPlan::Result::kOk) << message;
  CsvRow r;
  // The row is given the line it would have in a file right below its header.
  r.line = 2;
  r.fields = row;
  Candidate c;
  plan.extract(r, c);
  return c;
}

// Puts a candidate into one string in the order name, phone, company, department, street, city,
// state, ZIP. Street lines are joined with a slash, so "1 Main/Apt 2" shows two lines and an empty
// part shows a field left blank.
std::string fields(const Candidate& c) {
  std::string street;
  for (const std::string& s : c.street) street += (street.empty() ? "" : "/") + s;
  return c.name + "|" + c.phone + "|" + c.company + "|" + c.department + "|" + street + "|" +
         c.city + "|" + c.state + "|" + c.zip;
}

TEST(Columns, HeadingsOfTheCommonExportsAndWhichColumnWins) {
  const std::vector<std::string> old_google = {"Name",
                                               "Given Name",
                                               "Family Name",
                                               "Organization 1 - Name",
                                               "Phone 1 - Type",
                                               "Phone 1 - Value",
                                               "Phone 2 - Type",
                                               "Phone 2 - Value",
                                               "Address 1 - Type",
                                               "Address 1 - Street",
                                               "Address 1 - City",
                                               "Address 1 - Region",
                                               "Address 1 - Postal Code",
                                               "Address 2 - Type",
                                               "Address 2 - Street",
                                               "Address 2 - City",
                                               "Address 2 - Region",
                                               "Address 2 - Postal Code"};
  // The empty Name column gives way to the given and family names. The fax number is passed over
  // for the home number, and the work address wins although the home address comes first in the
  // row.
  EXPECT_EQ(
      fields(extract(old_google, {"", "Ada", "Lovelace", "Analytical", "Work Fax", "111 111 1111",
                                  "* Home", "222 222 2222", "Home", "1 Home St", "Boston", "MA",
                                  "02110", "Work", "2 Work St", "Cambridge", "MA", "02139"})),
      "Ada Lovelace|222 222 2222|Analytical||2 Work St|Cambridge|MA|02139");

  // In the first row below, the mobile number 3 wins over the home number 1, and the line break
  // within the street makes two street lines.
  const std::vector<std::string> outlook = {"First Name",      "Last Name",
                                            "Home Street",     "Home City",
                                            "Home State",      "Home Postal Code",
                                            "Business Street", "Business City",
                                            "Business State",  "Business Postal Code",
                                            "Home Phone",      "Business Phone",
                                            "Mobile Phone"};
  // Business when it is there, home otherwise: per row, never mixed.
  EXPECT_EQ(fields(extract(outlook, {"Ada", "Lovelace", "1 Home St", "Boston", "MA", "02110",
                                     "2 Work St\nSuite 5", "Cambridge", "", "", "1", "", "3"})),
            "Ada Lovelace|3|||2 Work St/Suite 5|Cambridge||");
  // With every business column empty the whole home address is used, and the home phone is taken
  // since it is the only number in the row.
  EXPECT_EQ(fields(extract(outlook, {"Ada", "Lovelace", "1 Home St", "Boston", "MA", "02110", "",
                                     "", "", "", "1", "", ""})),
            "Ada Lovelace|1|||1 Home St|Boston|MA|02110");

  // Headings match despite capitals, British spelling and a full stop at the end. "Address 1" and
  // "Address 2" are here two lines of one street, unlike the numbered Google columns above, which
  // hold two separate addresses.
  const std::vector<std::string> sheet = {"Full Name",       "ORGANISATION", "Address 1",
                                          "Address 2",       "Town",         "State/Province",
                                          "ZIP/Postal Code", "Tel.",         "Dept."};
  EXPECT_EQ(fields(extract(sheet, {"Ada", "Analytical", "1 Main", "Apt 2", "Boston", "MA", "02110",
                                   "617", "R&D"})),
            "Ada|617|Analytical|R&D|1 Main/Apt 2|Boston|MA|02110");

  // --map: takes the column from what it matched, and comes first.
  std::vector<ColumnMap> maps(3);
  // A map is written as column=field, and the field may be in any case, as NAME shows below.
  ASSERT_TRUE(parse_map("Mailing Street=street", maps[0]).ok());
  ASSERT_TRUE(parse_map("Name=ignore", maps[1]).ok());
  ASSERT_TRUE(parse_map("Nickname=NAME", maps[2]).ok());
  // The mapped street replaces "1 Main" instead of adding a line to it, and with Name ignored the
  // nickname alone gives the name.
  EXPECT_EQ(fields(extract({"Name", "Nickname", "Street", "Mailing Street", "City", "ZIP"},
                           {"Ada Lovelace", "Ada", "1 Main", "PO Box 7", "Boston", "02110"}, maps)),
            "Ada||||PO Box 7|Boston||02110");
}

TEST(Columns, PlanAndMapErrors) {
  // The same plan is used for all the calls, so what one call found must not carry over into the
  // next: the last one has to fail after a success.
  ColumnPlan plan;
  std::string message;
  EXPECT_EQ(planned(plan, {"E-mail", "Street"}, {}, message), ColumnPlan::Result::kNoNameColumn);
  EXPECT_EQ(message, "no name column among the headings: \"E-mail\", \"Street\"");
  // A middle name alone does not make a name column.
  EXPECT_EQ(planned(plan, {"Middle Name", "Street"}, {}, message),
            ColumnPlan::Result::kNoNameColumn);
  ColumnMap map;
  // A map can supply the name that no heading gives, which turns the failure above into a success.
  ASSERT_TRUE(parse_map("E-mail=name", map).ok());
  EXPECT_EQ(planned(plan, {"E-mail", "Street"}, {map}, message), ColumnPlan::Result::kOk);
  ASSERT_TRUE(parse_map("Surname=last", map).ok());
  // These headings have no name column either, but the map's missing column is what gets reported.
  EXPECT_EQ(planned(plan, {"E-mail", "Street"}, {map}, message),
            ColumnPlan::Result::kUnknownMapColumn);
  EXPECT_EQ(message, "--map: no column \"Surname\" in the header");
  // The three fail for different reasons: no equals sign, no column before it, and a field that
  // does not exist.
  for (const char* bad : {"Street", "=street", "Street=planet"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_map(bad, map).ok());
  }
  // The last equals sign is the one that divides, so a heading may contain others.
  EXPECT_TRUE(parse_map("A=B=zip", map).ok());
  EXPECT_EQ(map.column, "A=B");
}

TEST(Vcard, Version4PropertiesAndBrokenCards) {
  TempDir dir;
  const std::string text =
      "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ada Lovelace\r\n"
      "ADR;TYPE=home:;;1 Home St;Boston;MA;02110;\r\n"
      "ADR;TYPE=\"work,postal\";LABEL=\"2 Work St\\nCambridge\":;Suite 5;2 Work St\\, Rear,"
      "Bldg 4;Cambridge;MA;02139;USA\r\n"
      "TEL;VALUE=uri;TYPE=\"voice,cell\";PREF=1:tel:+1-617-555-0100\r\n"
      "TEL;VALUE=uri;TYPE=\"voice,work\":tel:+1-617-555-0199;ext=12\r\n"
      "END:VCARD\r\n"
      "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Babbage;Charles;;;\r\n"
      "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Mary Somerville\r\n";
  Opened f(text);
  Encoding enc;
  ASSERT_TRUE(detect_encoding(f.fd, f.size, enc).ok());
  TextSource src;
  ASSERT_TRUE(src.start(f.fd, f.size, enc).ok());
  VcardReader reader(src, "windows-1252");
  VcardCard card;
  Candidate c;
  ASSERT_TRUE(reader.next(card).ok());
  card_candidate(card, c);
  EXPECT_EQ(c.line, 1);
  // The work entries win over the home address and over the mobile number, even with its PREF=1.
  // An escaped comma stays in the street, a plain one starts a new line, and the suite follows the
  // street lines. The "tel:" prefix and the extension are dropped.
  EXPECT_EQ(fields(c),
            "Ada Lovelace|+1-617-555-0199|||2 Work St, Rear/Bldg 4/Suite 5|Cambridge|MA|02139");
  ASSERT_TRUE(reader.next(card).ok());
  card_candidate(card, c);
  EXPECT_EQ(c.line, 9);
  // The BEGIN of the next card ends this one, which is returned with a refusal and not skipped, so
  // that the import can report it.
  EXPECT_EQ(c.refusal, "the card has no END:VCARD");
  ASSERT_TRUE(reader.next(card).ok());
  card_candidate(card, c);
  EXPECT_EQ(c.line, 12);
  EXPECT_EQ(c.refusal, "the card has no END:VCARD");
  // Running out of cards has its own code, which sets the normal end apart from a failure.
  EXPECT_EQ(reader.next(card).code(), Code::kRecordNotAvailable);
}

TEST(Vcard, WrittenCardsAreEscapedAndFoldedAt75Bytes) {
  std::string out;
  // Semicolons and commas inside a value get a backslash, while the semicolon between company and
  // department stays bare because it separates two parts. The ten digits of the phone are written
  // as a +1 number.
  append_vcard(out, "Ada; Lovelace", "Analytical, Ltd", "R&D", "1 Main St", "Boston", "MA", "02110",
               "6175550100");
  EXPECT_EQ(out,
            "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ada\\; Lovelace\r\nORG:Analytical\\, Ltd;R&D\r\n"
            "ADR;TYPE=work:;;1 Main St;Boston;MA;02110;\r\n"
            "TEL;TYPE=work;VALUE=uri:tel:+1-617-555-0100\r\nEND:VCARD\r\n");
  out.clear();
  std::string street;
  // Forty letters of two bytes each make the street 80 bytes long. With 16 bytes before it, the
  // 75-byte limit falls in the middle of the 30th letter, so the fold has to come earlier.
  for (int i = 0; i < 40; ++i) street += "\xC3\xA9";
  append_vcard(out, "N", "", "", street, "C", "S", "Z", "");
  const size_t adr = out.find("ADR;");
  // Without a phone there is no TEL line, so everything from ADR up to END is the one folded
  // property.
  const size_t end = out.find("END:VCARD");
  std::string folded = out.substr(adr, end - adr);
  size_t start = 0;
  for (size_t at; (at = folded.find("\r\n", start)) != std::string::npos; start = at + 2) {
    // The length leaves out the CRLF but includes the blank that opens a continuation line, as
    // start is set right behind the break.
    EXPECT_LE(at - start, 75u);
    // Never inside a character: no line starts with a continuation byte.
    if (at + 3 < folded.size()) {
      // The byte at at + 3 is the first one after the CRLF and the blank. The last CRLF has
      // nothing behind it, which is why the index is checked first.
      EXPECT_NE(static_cast<unsigned char>(folded[at + 3]) & 0xC0, 0x80u);
    }
  }
  std::string unfolded;
  for (size_t i = 0; i < folded.size(); ++i) {
    // Undoes the folding by dropping the CRLF and the blank after it: two are skipped here and the
    // third by the loop's own step. The CRLF that ends the property has no blank behind it and
    // stays.
    if (folded.compare(i, 3, "\r\n ") == 0) {
      i += 2;
      continue;
    }
    unfolded += folded[i];
  }
  EXPECT_EQ(unfolded, "ADR;TYPE=work:;;" + street + ";C;S;Z;\r\n");
  EXPECT_EQ(out.find("TEL"), std::string::npos);
}

}  // namespace
}  // namespace parcelo::recipients
