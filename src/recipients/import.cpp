#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "recfile/record_file.h"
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
  // The next row or card; false at the end or on a read error.
  virtual bool next(Candidate& c) = 0;
};

class CsvRows : public RowSource {
 public:
  CsvRows(CsvReader& reader, const ColumnPlan& plan, std::string encoding, bool spreadsheet)
      : reader_(reader), plan_(plan), encoding_(std::move(encoding)), spreadsheet_(spreadsheet) {}
  bool next(Candidate& c) override {
    while (reader_.next(row_)) {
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
      return true;
    }
    return false;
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
  bool next(Candidate& c) override {
    if (!reader_.next(card_)) return false;
    card_candidate(card_, c);
    if (card_.invalid) c.refusal = "the card has bytes that are not valid " + encoding_;
    return true;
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
  static const std::string kBegin = "BEGIN:VCARD";
  if (text.size() - i < kBegin.size()) return false;
  for (size_t k = 0; k < kBegin.size(); ++k)
    if (std::toupper(static_cast<unsigned char>(text[i + k])) != kBegin[k]) return false;
  return true;
}

}  // namespace

ImportResult import_recipients(const ImportOptions& options, const Progress& progress) {
  ImportResult result;
  ImportSummary& sum = result.summary;
  sum.dry_run = options.dry_run;
  auto finish = [&](ImportStatus status, std::string message) {
    result.status = status;
    result.message = std::move(message);
    return result;
  };

  InputFile in;
  if (const Status opened = in.open(options.file); !opened.ok())
    return finish(ImportStatus::kFailed, opened.text());
  Report report;
  std::string error;
  if (const Status opened = report.open(options.report, {in.id()}); !opened.ok())
    return finish(ImportStatus::kUsage, "--report " + opened.text());

  Encoding enc;
  if (!options.encoding.empty()) {
    if (!named_encoding(options.encoding, enc, error)) return finish(ImportStatus::kUsage, error);
  } else if (!detect_encoding(in.fd(), in.size(), enc, error)) {
    return finish(ImportStatus::kFailed, options.file + ": " + error);
  }
  sum.encoding = enc.label;
  sum.encoding_detected = enc.detected;
  TextSource text;
  if (!text.start(in.fd(), in.size(), enc)) return finish(ImportStatus::kFailed, text.error());
  std::string first;
  if (!text.next(first)) {
    if (!text.error().empty())
      return finish(ImportStatus::kFailed, options.file + ": " + text.error());
    report.row(1, Note::Kind::kRefused, "", "the file is empty");
    report.commit().ignore();  // the refusal is what the user is told
    return finish(ImportStatus::kRefused, options.file + " is empty: nothing to import");
  }
  const bool vcard =
      options.format == Format::kVcard || (options.format == Format::kAuto && starts_vcard(first));
  text.put_back(std::move(first));
  sum.format = vcard ? "vCard" : "CSV";

  CsvReader csv(text);
  ColumnPlan plan;
  const bool single_byte = !enc.converter.empty() && enc.converter.find("UTF") == std::string::npos;
  VcardReader cards(text, single_byte ? enc.converter : "windows-1252");
  std::unique_ptr<RowSource> rows;
  const std::string not_valid_in = "in " + enc.label;
  if (vcard) {
    if (!options.maps.empty())
      return finish(ImportStatus::kUsage, "--map is for CSV files; " + options.file + " is vCard");
    if (options.spreadsheet)
      return finish(ImportStatus::kUsage,
                    "--spreadsheet is for CSV files; " + options.file + " is vCard");
    rows = std::make_unique<VcardRows>(cards, not_valid_in);
  } else {
    std::vector<std::string> headings;
    if (!csv.read_header(headings)) {
      if (!text.error().empty())
        return finish(ImportStatus::kFailed, options.file + ": " + text.error());
      return finish(ImportStatus::kRefused, options.file + " has no header line");
    }
    sum.delimiter = csv.delimiter();
    switch (plan.plan(headings, options.maps, error)) {
      case ColumnPlan::Result::kOk:
        break;
      case ColumnPlan::Result::kUnknownMapColumn:
        return finish(ImportStatus::kUsage, error);
      case ColumnPlan::Result::kNoNameColumn:
        report.row(1, Note::Kind::kRefused, "", error);
        report.commit().ignore();  // the refusal is what the user is told
        return finish(ImportStatus::kRefused, options.file + ": " + error);
    }
    rows = std::make_unique<CsvRows>(csv, plan, not_valid_in, options.spreadsheet);
  }

  LabelText label_text;
  if (!label_text.ok()) return finish(ImportStatus::kFailed, label_text.error());
  // The first row before the data file is touched: a file without any
  // card is refused as a whole.
  Candidate c;
  bool more = rows->next(c);
  if (!more && text.error().empty() && vcard) {
    report.row(1, Note::Kind::kRefused, "", "no BEGIN:VCARD in the file");
    report.commit().ignore();  // the refusal is what the user is told
    return finish(ImportStatus::kRefused, options.file + " has no vCard (no BEGIN:VCARD)");
  }

  Record rec(fed_to_file());
  DataFile data(fed_to_file(), rec);
  const std::string data_name(fed_to_file().dos_name);
  auto data_failed = [&](const std::string& what) {
    data.abandon_batch();
    report.commit().ignore();  // the failure is what the user is told
    return finish(ImportStatus::kFailed, what + "; nothing was written");
  };
  Status ds = data.share();
  bool exists = true;
  if (ds.code() == Code::kFileNotFound) {
    if (options.dry_run) {
      exists = false;
    } else {
      ds = data.create();
      if (ds.ok() || ds.code() == Code::kFileExists) ds = data.share();
    }
  } else if (ds.code() == Code::kRebuildKeys && !options.dry_run) {
    ds = data.build();
    if (ds.ok()) ds = data.share();
  }
  if (exists && !ds.ok()) return data_failed(data_name + ": " + ds.text());
  if (!options.dry_run) {
    ds = data.begin_batch();
    if (!ds.ok()) return data_failed(data_name + ": " + ds.text());
  }

  // Inside the batch, so that no other station adds a duplicate meanwhile.
  FingerprintSet known;  // tag 0: in the file before, 1: an earlier row
  if (exists) {
    data.set_start();
    for (ds = data.next(); ds.ok(); ds = data.next())
      known.insert(fingerprint(rec.trimmed(Rec::R_NAME), rec.trimmed(Rec::R_STREET),
                               rec.trimmed(Rec::R_ZIP)),
                   0);
    if (ds.code() != Code::kRecordNotAvailable) return data_failed(data_name + ": " + ds.text());
  }

  std::vector<Note> notes;
  for (; more; more = rows->next(c)) {
    ++sum.rows;
    notes.clear();
    bool add = shape_recipient(c, options.cut, label_text, rec, notes);
    if (add) {
      const Fingerprint f = fingerprint(rec.trimmed(Rec::R_NAME), rec.trimmed(Rec::R_STREET),
                                        rec.trimmed(Rec::R_ZIP));
      const int was = known.insert(f, 1);
      if (was == 0) {
        notes.push_back({Note::Kind::kDuplicate,
                         "the same name, street and ZIP as a recipient in " + data_name});
        add = false;
      } else if (was == 1) {
        notes.push_back(
            {Note::Kind::kDuplicate, "the same name, street and ZIP as an earlier row"});
        add = false;
      }
    }
    bool changed = false, cut = false, refused = false;
    for (const Note& n : notes) {
      changed = changed || n.kind == Note::Kind::kChanged;
      cut = cut || n.kind == Note::Kind::kCut;
      refused = refused || n.kind == Note::Kind::kRefused;
      if (n.kind == Note::Kind::kDuplicate) ++sum.duplicates;
      report.row(c.line, n.kind, c.name, n.reason);
    }
    if (refused) {
      ++sum.refused;
      if (sum.first_refusals.size() < kFirstRefusals) {
        std::string reasons;
        for (const Note& n : notes)
          if (n.kind == Note::Kind::kRefused) reasons += (reasons.empty() ? "" : "; ") + n.reason;
        sum.first_refusals.push_back("line " + std::to_string(c.line) + ": " +
                                     shown_text(reasons, kReasonLimit));
      }
    } else {
      sum.changed += changed;
      sum.cut += cut;
    }
    if (add) {
      if (!options.dry_run) {
        ds = data.add();
        if (!ds.ok())
          return data_failed(data_name + ": " + ds.text() + " at line " + std::to_string(c.line));
      }
      ++sum.added;
    }
    // The file is read ahead of the rows: all of it only counts once done.
    if (progress && sum.rows % kProgressEvery == 0 &&
        !progress(std::min(text.bytes_read(), text.size() - 1), text.size(), sum.rows))
      return data_failed("stopped");
  }
  if (!text.error().empty()) return data_failed(options.file + ": " + text.error());
  if (progress && !progress(text.size(), text.size(), sum.rows)) return data_failed("stopped");
  if (!options.dry_run) {
    ds = data.commit_batch();
    if (!ds.ok()) return data_failed(data_name + ": " + ds.text());
  }
  data.close();
  if (const Status written = report.commit(); !written.ok())
    return finish(ImportStatus::kFailed, "--report " + written.text());
  return result;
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
  if (s.dry_run) out += "Dry run: nothing was written.\n";
  return out;
}

}  // namespace parcelo::recipients
