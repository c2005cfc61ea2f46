// CSV as RFC 4180 has it, read leniently the way spreadsheets write it:
// quoted fields with delimiters, doubled quotes and line breaks inside;
// CRLF, LF or CR line ends (mixed too); the delimiter sniffed from the
// header line.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "recipients/csv_field.h"
#include "recipients/internal/encoding.h"

namespace parcelo::recipients {

struct CsvRow {
  int64_t line = 0;                 // the line the row starts on, from 1
  std::vector<std::string> fields;  // at most one per heading; line breaks inside are '\n'
  bool unterminated = false;        // a quoted field that ran to the end of the file
  bool invalid = false;             // bytes not valid in the file's encoding
  bool blank() const;               // nothing in any field
};

class CsvReader {
 public:
  // Fields keep their first kFieldCap bytes: far beyond any record field.
  static constexpr size_t kFieldCap = 64 << 10;
  // Headings beyond this many are ignored.
  static constexpr size_t kMaxColumns = 4096;

  explicit CsvReader(TextSource& src) : src_(src) {}

  // Reads the header line after sniffing the delimiter on it: whichever of
  // ',' ';' tab '|' occurs most often outside quotes (',' when none does).
  // A first line "sep=X" (Excel's) names the delimiter; the header follows it.
  // 33 (RECORD NOT AVAILABLE) when the file has no text, a failure when
  // it cannot be read.
  Status read_header(std::vector<std::string>& headings);
  char delimiter() const { return delim_; }
  // The next row; 33 past the end of the file, a failure on a read error.
  Status next(CsvRow& row);

 private:
  bool fill(bool keep);
  Status ended() const;  // 33, or the read's failure
  // Where the line starting at `from` ends (a line break outside quotes, or
  // the end of the text), reading on as needed and counting the candidate
  // delimiters on the way.
  size_t line_end(size_t from, std::array<size_t, 4>& counts);
  bool parse(CsvRow& row, size_t max_fields);
  void take(CsvRow& row, size_t field, const char* p, size_t n);

  TextSource& src_;
  Status read_;  // a failed read of the text
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
  int64_t line_ = 1;
  bool after_cr_ = false;
  char delim_ = ',';
  size_t columns_ = kMaxColumns;
  std::array<bool, 256> stop_plain_{}, stop_quoted_{};
};

}  // namespace parcelo::recipients
