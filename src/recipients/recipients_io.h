// Import of recipients from CSV and vCard files into FED_TO.DAT in the
// current directory, and export of them, through the record file
// services: keys, holds and other stations stay as the program expects.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "recfile/data_directory.h"
#include "recipients/internal/columns.h"
#include "recipients/internal/output_file.h"

namespace parcelo::recipients {

enum class Format { kAuto, kCsv, kVcard };

struct ImportOptions {
  std::string file;      // the file to read; any readable regular file
  bool dry_run = false;  // read and judge everything, write nothing
  std::string encoding;  // empty: detected
  Format format = Format::kAuto;
  std::vector<ColumnMap> maps;
  bool cut = false;    // cut values longer than their fields instead of refusing the row
  std::string report;  // empty: none; else a CSV file inside the data directory
  // A CSV export written for spreadsheets: the "'" before a value that
  // would run as a formula is taken off again.
  bool spreadsheet = false;
};

struct ImportSummary {
  std::string format;    // "CSV" or "vCard"
  std::string encoding;  // as chosen, e.g. "UTF-8" or "Windows-1252"
  bool encoding_detected = false;
  char delimiter = 0;  // CSV only
  bool dry_run = false;
  int64_t rows = 0;  // rows or cards read (not the header, not blank rows)
  int64_t added = 0, duplicates = 0, refused = 0, changed = 0, cut = 0;
  std::vector<std::string> first_refusals;  // "line 14: ..." for the first few
  std::vector<std::string> unused_columns;  // CSV headings no field took, quoted
  bool no_data_file = false;                // FED_TO.DAT was not there, and is not made
};

enum class ImportStatus {
  kDone,     // every row was judged, and unless a dry run the added rows are stored
  kUsage,    // an option does not fit the file (a --map column it lacks ...)
  kRefused,  // the file as a whole cannot be imported (no name column, empty, ...)
  kFailed,   // reading or writing failed, or the import was stopped: nothing was stored
};

struct ImportResult {
  ImportStatus status = ImportStatus::kDone;
  std::string message;  // for anything but kDone
  ImportSummary summary;
};

// Called after every few rows with the bytes read so far (below the file's
// size until the last call, which comes when every row is read), the
// file's size and the rows read; returning false stops the import and
// stores nothing.
using Progress = std::function<bool(int64_t done, int64_t total, int64_t rows)>;

// Reads the file, judges every row, skips duplicates (of recipients in the
// file and of earlier rows: name, street and ZIP alike without regard to
// case and blanks) and adds the rest in one batch, which other stations
// see all at once or not at all. FED_TO.DAT (that of `dir`) is made when missing by the
// first recipient added (never in a dry run). The report, when asked for, gets every refused,
// changed, cut or duplicate row: Line,Outcome,Name,Reason.
ImportResult import_recipients(DataDirectory& dir, const ImportOptions& options,
                               const Progress& progress = {});

// The summary as lines for people.
std::string summary_text(const ImportSummary& s);

struct ExportOptions {
  Format format = Format::kCsv;  // kAuto is CSV
  // CSV values that a spreadsheet would run as a formula get a leading "'".
  bool spreadsheet = false;
};

struct ExportResult {
  bool ok = true;
  std::string message;
  int64_t count = 0;    // recipients written
  int64_t blanked = 0;  // values whose control characters were written as blanks
};

// Writes every recipient of FED_TO.DAT in key order, as CSV (UTF-8, header
// Name,Phone,Company,Department,Street,City,State,ZIP, CRLF, the phone
// empty when never entered) or vCard 4.0, streamed to `out` (not
// committed here). A control character in a stored value is written as a
// blank, as the labels print it. No FED_TO.DAT is an empty list: the CSV
// header alone, and no file made.
ExportResult export_recipients(DataDirectory& dir, const ExportOptions& options, OutputFile& out);

}  // namespace parcelo::recipients
