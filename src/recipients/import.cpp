#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "recfile/record_file.h"
#include "recipients/internal/duplicates.h"
#include "recipients/internal/input_file.h"
#include "recipients/internal/shown_text.h"
#include "recipients/internal/vcard.h"
#include "recipients/recipients_io.h"

namespace parcelo::recipients {
namespace {

constexpr size_t kFirstRefusals = 5;
constexpr int64_t kProgressEvery = 512;
// A reason holds a few quotes of the file, each cut already.
constexpr size_t kReasonLimit = 400;

class RowSource {
 public:
  virtual ~RowSource() = default;
  // The next row or card; 33 (RECORD NOT AVAILABLE) past the end, a
  // failure on a read error.
  virtual Status next(Candidate& c) = 0;
};

class CsvRows : public RowSource {
 public:
  CsvRows(CsvReader& reader, const ColumnPlan& plan, std::string encoding, bool spreadsheet)
      : reader_(reader), plan_(plan), encoding_(std::move(encoding)), spreadsheet_(spreadsheet) {}
  Status next(Candidate& c) override {
    Status st;
    while ((st = reader_.next(row_)).ok()) {
      if (row_.blank() && !row_.invalid && !row_.unterminated) continue;
      if (spreadsheet_)
        for (std::string& f : row_.fields) remove_spreadsheet_guard(f);
      plan_.extract(row_, c);
      if (row_.invalid) {
        c.refusal = "the row has bytes that are not valid " + encoding_;
      } else if (row_.unterminated) {
        c.refusal =
            "a quoted field in this row has no closing quote (it runs to the end of the file)";
      }
      return {};
    }
    return st;
  }

 private:
  CsvReader& reader_;
  const ColumnPlan& plan_;
  std::string encoding_;
  bool spreadsheet_;
  CsvRow row_;
};

class VcardRows : public RowSource {
 public:
  VcardRows(VcardReader& reader, std::string encoding)
      : reader_(reader), encoding_(std::move(encoding)) {}
  Status next(Candidate& c) override {
    if (Status st = reader_.next(card_); !st.ok()) return st;
    card_candidate(card_, c);
    if (card_.invalid) c.refusal = "the card has bytes that are not valid " + encoding_;
    return {};
  }

 private:
  VcardReader& reader_;
  std::string encoding_;
  VcardCard card_;
};

// The report file: every row that was not added as it stood.
class Report {
 public:
  // `reads`: the files of the run, which the report never replaces.
  Status open(const std::string& path, const std::vector<FileId>& reads) {
    if (path.empty()) return {};
    if (path == "-") return Status::failed("needs a file name (standard output has the summary)");
    Status opened = file_.open(path, reads);
    if (!opened.ok()) return opened;
    on_ = true;
    return file_.write("Line,Outcome,Name,Reason\r\n");
  }
  void row(int64_t line, Note::Kind kind, const std::string& name, const std::string& reason) {
    if (!on_) return;
    std::string out = std::to_string(line) + "," + kind_name(kind) + ",";
    // A name that swallowed the rest of a broken file is shown by its start.
    append_csv_field(out, shown_text(name));
    out += ",";
    append_csv_field(out, shown_text(reason, kReasonLimit));
    out += "\r\n";
    file_.write(out).ignore();  // commit reports a failed write
  }
  Status commit() { return on_ ? file_.commit() : Status(); }

 private:
  OutputFile file_;
  bool on_ = false;
};

bool starts_vcard(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  // A property group may stand before it: "home.BEGIN:VCARD".
  size_t name = i;
  while (name < text.size() && name - i < 64 &&
         (std::isalnum(static_cast<unsigned char>(text[name])) || text[name] == '-'))
    ++name;
  if (name > i && name < text.size() && text[name] == '.') i = name + 1;
  static const std::string kBegin = "BEGIN:VCARD";
  if (text.size() - i < kBegin.size()) return false;
  for (size_t k = 0; k < kBegin.size(); ++k)
    if (std::toupper(static_cast<unsigned char>(text[i + k])) != kBegin[k]) return false;
  return true;
}

// FED_TO.DAT as an import writes it: one batch, and the file itself made
// only by the first recipient added.
class RecipientFile {
 public:
  RecipientFile(DataDirectory& dir, bool dry_run)
      : dry_run_(dry_run), data_(dir, fed_to_file(), rec_) {}
  ~RecipientFile() { data_.close(); }

  Record& rec() { return rec_; }
  DataFile& data() { return data_; }
  bool exists() const { return exists_; }
  const std::string& name() const { return name_; }

  // Opens the file and, unless a dry run, begins the batch; a missing
  // file is no failure.
  Status open() {
    Status st = data_.share();
    if (st.code() == Code::kFileNotFound) {
      exists_ = false;
      return {};
    }
    if (st.code() == Code::kRebuildKeys && !dry_run_) {
      st = data_.build();
      if (st.ok()) st = data_.share();
    }
    if (!st.ok() || dry_run_) return st;
    return data_.begin_batch();
  }

  // Every recipient in the file into `check`; inside the batch, so that no
  // other station adds a duplicate meanwhile.
  Status scan(DuplicateCheck& check) {
    if (!exists_) return {};
    data_.set_start();
    Status st;
    for (st = data_.next(); st.ok(); st = data_.next()) check.existing(rec_, data_.pointer());
    return st.code() == Code::kRecordNotAvailable ? Status() : st;
  }

  Status add() {
    if (!exists_) {
      // Made now, not before: an import that adds nothing leaves no file.
      const std::string image = rec_.image();
      Status st = data_.create();
      if (!st.ok() && st.code() != Code::kFileExists) return st;
      st = data_.share();
      if (st.ok()) st = data_.begin_batch();
      if (!st.ok()) return st;
      exists_ = true;
      rec_.set_image(image);
    }
    return data_.add();
  }

  Status commit() { return dry_run_ || !exists_ ? Status() : data_.commit_batch(); }
  void abandon() { data_.abandon_batch(); }

 private:
  bool dry_run_;
  Record rec_{fed_to_file()};
  DataFile data_;
  bool exists_ = true;
  std::string name_{fed_to_file().dos_name};
};

// One import from the start to the end, in the order of its steps. Each
// step returns false when the import ends there, with the result set.
class Import {
 public:
  Import(DataDirectory& dir, const ImportOptions& options, const Progress& progress)
      : options_(options), progress_(progress), target_(dir, options.dry_run) {
    sum().dry_run = options.dry_run;
  }

  ImportResult run() {
    if (open_input() && open_report() && read_start() && open_rows() && first_row() &&
        open_target() && judge_rows() && finish())
      result_.status = ImportStatus::kDone;
    return std::move(result_);
  }

 private:
  ImportSummary& sum() { return result_.summary; }
  bool end(ImportStatus status, std::string message) {
    result_.status = status;
    result_.message = std::move(message);
    return false;
  }
  // The whole file refused: a report line says why.
  bool refuse_file(const std::string& reason, std::string message) {
    report_.row(1, Note::Kind::kRefused, "", reason);
    report_.commit().ignore();  // the refusal is what the user is told
    return end(ImportStatus::kRefused, std::move(message));
  }
  // Nothing is stored: the batch goes.
  bool data_failed(const std::string& what) {
    target_.abandon();
    report_.commit().ignore();  // the failure is what the user is told
    return end(ImportStatus::kFailed, what + "; nothing was written");
  }
  // 33 is the end of the file, anything else a failure to read it.
  static bool read_failed(const Status& st) {
    return !st.ok() && st.code() != Code::kRecordNotAvailable;
  }
  std::string read_error(const Status& st) const { return options_.file + ": " + st.text(); }

  // After the input: the report never replaces the file it reads.
  bool open_report() {
    const Status opened = report_.open(options_.report, {in_.id()});
    return opened.ok() || end(ImportStatus::kUsage, "--report " + opened.text());
  }

  bool open_input() {
    const Status opened = in_.open(options_.file);
    return opened.ok() || end(ImportStatus::kFailed, opened.text());
  }

  // The encoding, and the format from the first piece of text.
  bool read_start() {
    if (!options_.encoding.empty()) {
      if (Status st = named_encoding(options_.encoding, enc_); !st.ok())
        return end(ImportStatus::kUsage, st.text());
    } else if (Status st = detect_encoding(in_.fd(), in_.size(), enc_); !st.ok()) {
      return end(ImportStatus::kFailed, options_.file + ": " + st.text());
    }
    sum().encoding = enc_.label;
    sum().encoding_detected = enc_.detected;
    if (Status st = text_.start(in_.fd(), in_.size(), enc_); !st.ok())
      return end(ImportStatus::kFailed, st.text());
    std::string first;
    if (const Status st = text_.next(first); !st.ok()) {
      if (read_failed(st)) return end(ImportStatus::kFailed, read_error(st));
      return refuse_file("the file is empty", options_.file + " is empty: nothing to import");
    }
    sample_bytes_ = static_cast<int64_t>(first.size());
    sample_lines_ = std::max(std::count(first.begin(), first.end(), '\n'),
                             std::count(first.begin(), first.end(), '\r'));
    vcard_ = options_.format == Format::kVcard ||
             (options_.format == Format::kAuto && starts_vcard(first));
    text_.put_back(std::move(first));
    sum().format = vcard_ ? "vCard" : "CSV";
    return true;
  }

  bool open_rows() {
    const std::string not_valid_in = "in " + enc_.label;
    if (vcard_) {
      if (!options_.maps.empty())
        return end(ImportStatus::kUsage, "--map is for CSV files; " + options_.file + " is vCard");
      if (options_.spreadsheet)
        return end(ImportStatus::kUsage,
                   "--spreadsheet is for CSV files; " + options_.file + " is vCard");
      const bool single_byte =
          !enc_.converter.empty() && enc_.converter.find("UTF") == std::string::npos;
      cards_ = std::make_unique<VcardReader>(text_, single_byte ? enc_.converter : "windows-1252");
      rows_ = std::make_unique<VcardRows>(*cards_, not_valid_in);
      return true;
    }
    csv_ = std::make_unique<CsvReader>(text_);
    std::vector<std::string> headings;
    if (const Status st = csv_->read_header(headings); !st.ok()) {
      if (read_failed(st)) return end(ImportStatus::kFailed, read_error(st));
      return end(ImportStatus::kRefused, options_.file + " has no header line");
    }
    sum().delimiter = csv_->delimiter();
    ColumnPlan::Result planned = ColumnPlan::Result::kOk;
    if (Status st = plan_.plan(headings, options_.maps, planned); !st.ok()) {
      if (planned == ColumnPlan::Result::kUnknownMapColumn)
        return end(ImportStatus::kUsage, st.text());
      return refuse_file(st.text(), options_.file + ": " + st.text());
    }
    sum().unused_columns = plan_.unused();
    rows_ = std::make_unique<CsvRows>(*csv_, plan_, not_valid_in, options_.spreadsheet);
    return true;
  }

  // The first row before the data file is touched: a file without any
  // card is refused as a whole.
  bool first_row() {
    if (const Status opened = label_text_.open(); !opened.ok())
      return end(ImportStatus::kFailed, opened.text());
    row_ = rows_->next(c_);
    if (read_failed(row_)) return end(ImportStatus::kFailed, read_error(row_));
    if (!row_.ok() && vcard_)
      return refuse_file("no BEGIN:VCARD in the file",
                         options_.file + " has no vCard (no BEGIN:VCARD)");
    return true;
  }

  bool open_target() {
    if (Status st = target_.open(); !st.ok()) return data_failed(target_.name() + ": " + st.text());
    // Sized once, from a generous guess at the recipients there are and
    // the rows the lines of the first piece of text promise over the whole
    // file, with room to spare (no row has less than a line).
    struct stat st {};
    const int64_t known = stat(target_.name().c_str(), &st) == 0 ? st.st_size / 64 : 0;
    const auto lines = static_cast<int64_t>(
        static_cast<double>(in_.size()) * static_cast<double>(sample_lines_ + 1) /
        static_cast<double>(std::max<int64_t>(sample_bytes_, 1)));
    check_ =
        std::make_unique<DuplicateCheck>(target_.rec(), known + lines * 3 / 2, !options_.dry_run);
    if (Status s = target_.scan(*check_); !s.ok())
      return data_failed(target_.name() + ": " + s.text());
    return true;
  }

  bool judge_rows() {
    for (; row_.ok(); row_ = rows_->next(c_)) {
      ++sum().rows;
      notes_.clear();
      bool add = shaper_.shape(c_, target_.rec(), notes_);
      if (add && !not_duplicate()) add = false;
      if (!failed_.empty()) return data_failed(failed_);
      count_notes();
      if (add) {
        if (!options_.dry_run) {
          if (Status st = target_.add(); !st.ok())
            return data_failed(target_.name() + ": " + st.text() + " at line " +
                               std::to_string(c_.line));
        }
        ++sum().added;
      }
      // The file is read ahead of the rows: all of it only counts once done.
      if (progress_ && sum().rows % kProgressEvery == 0 &&
          !progress_(std::min(text_.bytes_read(), text_.size() - 1), text_.size(), sum().rows))
        return data_failed("stopped");
    }
    if (read_failed(row_)) return data_failed(read_error(row_));
    return true;
  }

  // False, with a note, for a duplicate. A row of the program's own export
  // that repeats an earlier row is added all the same: the list it came
  // from had both.
  bool not_duplicate() {
    using Found = DuplicateCheck::Found;
    Found found = Found::kNone;
    if (Status st = check_->find(target_.exists() ? &target_.data() : nullptr, found); !st.ok()) {
      failed_ = target_.name() + ": " + st.text();
      return false;
    }
    if (found == Found::kInFile) {
      notes_.push_back({Note::Kind::kDuplicate,
                        "the same name, street and ZIP as a recipient in " + target_.name()});
      return false;
    }
    if (found == Found::kEarlierRow && !c_.exact) {
      notes_.push_back({Note::Kind::kDuplicate, "the same name, street and ZIP as an earlier row"});
      return false;
    }
    return true;
  }

  void count_notes() {
    bool changed = false, cut = false, refused = false;
    for (const Note& n : notes_) {
      changed = changed || n.kind == Note::Kind::kChanged;
      cut = cut || n.kind == Note::Kind::kCut;
      refused = refused || n.kind == Note::Kind::kRefused;
      if (n.kind == Note::Kind::kDuplicate) ++sum().duplicates;
      report_.row(c_.line, n.kind, c_.name, n.reason);
    }
    if (!refused) {
      sum().changed += changed;
      sum().cut += cut;
      return;
    }
    ++sum().refused;
    if (sum().first_refusals.size() >= kFirstRefusals) return;
    std::string reasons;
    for (const Note& n : notes_)
      if (n.kind == Note::Kind::kRefused) reasons += (reasons.empty() ? "" : "; ") + n.reason;
    sum().first_refusals.push_back("line " + std::to_string(c_.line) + ": " +
                                   shown_text(reasons, kReasonLimit));
  }

  bool finish() {
    if (progress_ && !progress_(text_.size(), text_.size(), sum().rows))
      return data_failed("stopped");
    if (Status st = target_.commit(); !st.ok())
      return data_failed(target_.name() + ": " + st.text());
    sum().no_data_file = !target_.exists();
    const Status written = report_.commit();
    return written.ok() || end(ImportStatus::kFailed, "--report " + written.text());
  }

  const ImportOptions& options_;
  const Progress& progress_;
  ImportResult result_;
  Report report_;
  InputFile in_;
  Encoding enc_;
  TextSource text_;
  bool vcard_ = false;
  int64_t sample_bytes_ = 0, sample_lines_ = 0;  // of the first piece of text
  std::unique_ptr<CsvReader> csv_;
  std::unique_ptr<VcardReader> cards_;
  ColumnPlan plan_;
  std::unique_ptr<RowSource> rows_;
  LabelText label_text_;
  RecipientShaper shaper_{options_.cut, label_text_};
  RecipientFile target_;
  std::unique_ptr<DuplicateCheck> check_;
  Candidate c_;
  Status row_;  // of the last row read: 33 past the end
  std::vector<Note> notes_;
  std::string failed_;
};

}  // namespace

ImportResult import_recipients(DataDirectory& dir, const ImportOptions& options,
                               const Progress& progress) {
  return Import(dir, options, progress).run();
}

std::string summary_text(const ImportSummary& s) {
  auto count = [](int64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
      if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
      out += digits[i];
    }
    return out;
  };
  std::string out = s.format;
  if (s.delimiter) {
    const std::string d = s.delimiter == '\t' ? "tab" : std::string("\"") + s.delimiter + "\"";
    out += ", delimiter " + d;
  }
  out += ", " + s.encoding + (s.encoding_detected ? " (detected)" : "") + ": " + count(s.rows) +
         (s.format == "vCard" ? (s.rows == 1 ? " card\n" : " cards\n")
                              : (s.rows == 1 ? " row\n" : " rows\n"));
  out += (s.dry_run ? "Would be added: " : "Added: ") + count(s.added) + "\n";
  out += "Duplicates skipped: " + count(s.duplicates) + "\n";
  out += "Refused: " + count(s.refused) + "\n";
  for (const std::string& r : s.first_refusals) out += "  " + r + "\n";
  if (s.refused > static_cast<int64_t>(s.first_refusals.size())) out += "  ...\n";
  out += "Changed: " + count(s.changed) + "\n";
  out += "Cut: " + count(s.cut) + "\n";
  if (!s.unused_columns.empty()) {
    out += "Columns not used:";
    for (size_t i = 0; i < s.unused_columns.size(); ++i)
      out += (i ? ", " : " ") + s.unused_columns[i];
    out += "\n";
  }
  if (s.no_data_file)
    out += s.dry_run ? "FED_TO.DAT does not exist: it would be made.\n"
                     : "Nothing to add: FED_TO.DAT was not made.\n";
  if (s.dry_run) out += "Dry run: nothing was written.\n";
  return out;
}

}  // namespace parcelo::recipients
