/*
 * Reads CSV rows from a stream of text pieces with a state machine that can pause where a piece
 * ends, and writes single fields back. read_header must come first: it looks ahead to settle the
 * delimiter, fills the stop tables and fixes the column count that next relies on. Both hand the
 * work to parse, which pulls text through fill and gathers fields with take. A false from parse
 * means that no row is left, and ended tells the end of the text from a failed read.
 */
#include "recipients/internal/csv.h"

#include <algorithm>
#include <cstring>

#include "recipients/internal/label_text.h"

namespace parcelo::recipients {

bool CsvRow::blank() const {
  return std::all_of(fields.begin(), fields.end(), [](const std::string& f) { return f.empty(); });
}

// The next piece of text: replacing the buffer, or added to it (`keep`).
bool CsvReader::fill(bool keep) {
  if (eof_) return false;
  std::string piece;
  if (const Status st = src_.next(piece); !st.ok()) {
    eof_ = true;
    // A failure is kept rather than returned, so text already in the buffer still comes out as
    // rows before ended reports it.
    if (st.code() != Code::kRecordNotAvailable) read_ = st;
    return false;
  }
  if (keep) {
    buf_ += piece;
  } else {
    buf_ = std::move(piece);
    pos_ = 0;
  }
  return true;
}

// Returns the offset of the break, or the buffer size when the text ends first. Delimiters inside
// quotes do not count: "a;b",c adds one comma and no semicolon.
size_t CsvReader::line_end(size_t from, std::array<size_t, 4>& counts) {
  // Quotes pair up in any well-formed line whatever the delimiter, so
  // toggling finds its end.
  static constexpr char kDelimiters[] = {',', ';', '\t', '|'};
  bool quoted = false;
  for (size_t at = from;; ++at) {
    if (at == buf_.size() && !fill(true)) return at;
    const char c = buf_[at];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == '\n' || c == '\r')) {
      return at;
    } else if (!quoted) {
      for (size_t k = 0; k < 4; ++k)
        if (c == kDelimiters[k]) ++counts[k];
    }
  }
}

Status CsvReader::ended() const {
  return read_.ok() ? Status(Code::kRecordNotAvailable) : read_;
}

Status CsvReader::read_header(std::vector<std::string>& headings) {
  std::array<size_t, 4> counts{};
  size_t end = line_end(pos_, counts);
  if (buf_.empty()) return ended();
  // Excel's "sep=;" line names the delimiter and is no header.
  const std::string_view first = std::string_view(buf_).substr(pos_, end - pos_);
  if (first.size() == 5 && (first.substr(0, 4) == "sep=" || first.substr(0, 4) == "SEP=")) {
    delim_ = first[4];
    pos_ = end == buf_.size() ? end : end + 1;
    // A CR here may be half of a CRLF; the flag makes parse skip the LF instead of seeing an empty
    // row.
    after_cr_ = end < buf_.size() && buf_[end] == '\r';
    ++line_;
  } else {
    // Same order as kDelimiters in line_end, since counts is matched by position: Name;Street;City
    // counts 0, 2, 0, 0 and picks the semicolon.
    const char candidates[] = {',', ';', '\t', '|'};
    const size_t best = static_cast<size_t>(std::max_element(counts.begin(), counts.end()) -
                                            counts.begin());  // first of equals: ','
    delim_ = counts[best] > 0 ? candidates[best] : ',';
  }
  // A quote is not among the plain stops, so one in the middle of an unquoted field is kept as
  // text.
  for (unsigned char c : {static_cast<unsigned char>(delim_), static_cast<unsigned char>('\r'),
                          static_cast<unsigned char>('\n')})
    stop_plain_[c] = true;
  for (unsigned char c : {'"', '\r', '\n'}) stop_quoted_[c] = true;

  CsvRow row;
  if (!parse(row, kMaxColumns)) return ended();
  headings = std::move(row.fields);
  columns_ = std::max<size_t>(headings.size(), 1);
  return {};
}

Status CsvReader::next(CsvRow& row) {
  return parse(row, columns_) ? Status() : ended();
}

void CsvReader::take(CsvRow& row, size_t field, const char* p, size_t n) {
  // Looked at before text is dropped or cut, so a bad character in a surplus column still marks
  // the row.
  if (src_.saw_invalid() && std::string_view(p, n).find(kInvalidMarker) != std::string_view::npos)
    row.invalid = true;
  if (field >= row.fields.size()) return;
  std::string& f = row.fields[field];
  if (f.size() < kFieldCap) f.append(p, std::min(n, kFieldCap - f.size()));
}

// The state outlives a refill, so a field may span pieces. For "a""b",c the second quote leads to
// kQuote, the third adds one quote and returns to kQuoted, and the comma after the fourth ends the
// field as a"b.
bool CsvReader::parse(CsvRow& row, size_t max_fields) {
  enum { kStart, kPlain, kQuoted, kQuote } state = kStart;
  row.unterminated = row.invalid = false;
  size_t field = 0;
  bool started = false;
  auto open_field = [&] {
    if (field < max_fields) {
      if (field >= row.fields.size()) row.fields.emplace_back();
      row.fields[field].clear();
    }
  };
  auto finish = [&] {
    // Rows reuse their strings: after a row of five fields, one of two is cut to two here.
    row.fields.resize(std::min(row.fields.size(), std::min(field + 1, max_fields)));
  };
  for (;;) {
    if (pos_ == buf_.size() && !fill(false)) {
      if (!started) return false;
      if (state == kQuoted) row.unterminated = true;
      finish();
      return true;
    }
    const char c = buf_[pos_];
    if (after_cr_) {
      after_cr_ = false;
      if (c == '\n') {
        ++pos_;
        continue;
      }
    }
    if (!started) {
      started = true;
      row.line = line_;
      open_field();
    }
    switch (state) {
      case kStart:
        if (c == '"') {
          ++pos_;
          state = kQuoted;
        } else {
          // pos_ stays put, so kPlain sees the same character again; a delimiter or break there
          // makes an empty field.
          state = kPlain;
        }
        break;
      case kPlain: {
        size_t end = pos_;
        while (end < buf_.size() && !stop_plain_[static_cast<unsigned char>(buf_[end])]) ++end;
        take(row, field, buf_.data() + pos_, end - pos_);
        pos_ = end;
        if (pos_ == buf_.size()) break;
        const char s = buf_[pos_++];
        if (s == delim_) {
          ++field;
          open_field();
          state = kStart;
          break;
        }
        ++line_;
        after_cr_ = s == '\r';
        finish();
        return true;
      }
      case kQuoted: {
        size_t end = pos_;
        while (end < buf_.size() && !stop_quoted_[static_cast<unsigned char>(buf_[end])]) ++end;
        take(row, field, buf_.data() + pos_, end - pos_);
        pos_ = end;
        if (pos_ == buf_.size()) break;
        const char s = buf_[pos_++];
        if (s == '"') {
          state = kQuote;
        } else {
          ++line_;
          after_cr_ = s == '\r';
          take(row, field, "\n", 1);
        }
        break;
      }
      case kQuote:
        if (c == '"') {
          ++pos_;
          take(row, field, "\"", 1);
          state = kQuoted;
        } else if (c == delim_) {
          ++pos_;
          ++field;
          open_field();
          state = kStart;
        } else if (c == '\n' || c == '\r') {
          ++pos_;
          ++line_;
          after_cr_ = c == '\r';
          finish();
          return true;
        } else {
          // Text after the closing quote belongs to the same field.
          state = kPlain;
        }
        break;
    }
  }
}

namespace {

// What a spreadsheet takes for the start of a formula, and the guard
// itself, so that a value that began with one comes back whole.
bool guarded(std::string_view value) {
  return !value.empty() &&
         std::string_view("=+-@\t\r'").find(value.front()) != std::string_view::npos;
}

}  // namespace

bool remove_spreadsheet_guard(std::string& value) {
  // The character after the guard decides: '=1 becomes =1, but 'n stays as it is.
  if (value.size() < 2 || value.front() != '\'' || !guarded(std::string_view(value).substr(1)))
    return false;
  value.erase(0, 1);
  return true;
}

void append_csv_field(std::string& out, std::string_view value, bool spreadsheet) {
  // Declared out here because value is only a view and points into it until the end.
  std::string with_guard;
  if (spreadsheet && guarded(value)) {
    with_guard = "'" + std::string(value);
    value = with_guard;
  }
  const bool quote = value.find_first_of(",\"\r\n") != std::string_view::npos ||
                     (!value.empty() && (value.front() == ' ' || value.back() == ' '));
  if (!quote) {
    out += value;
    return;
  }
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace parcelo::recipients
