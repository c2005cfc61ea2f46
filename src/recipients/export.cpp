#include "recfile/record_file.h"
#include "recipients/internal/export_row.h"
#include "recipients/internal/vcard.h"
#include "recipients/recipients_io.h"

namespace parcelo::recipients {

namespace {

// The rows of one stretch share a read transaction: one lock and one seek
// instead of one per row. Their lines are written out only after it ends,
// so that an output that blocks (a pipe nobody reads yet) never keeps the
// other stations from committing.
constexpr int kRowsPerStretch = 1000;

// Control characters as the labels print them, blanks: no stored value
// (another tool may have put an escape in one) can drive the terminal or
// the program that reads the export. True when `cp437` had one.
bool blank_controls(std::string& cp437) {
  bool had = false;
  for (char& c : cp437) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      c = ' ';
      had = true;
    }
  }
  return had;
}

struct DeferredReadEnds {
  explicit DeferredReadEnds(DataDirectory& d) : dir(d) { dir.defer_read_ends(true); }
  ~DeferredReadEnds() { dir.defer_read_ends(false); }  // ends the last read too
  DataDirectory& dir;
};

}  // namespace

int append_export_row(std::string& out, const StoredRecipient& stored, bool csv, bool spreadsheet) {
  int blanked = 0;
  std::array<std::string, 8> fields;
  for (size_t f = 0; f < fields.size(); ++f) {
    std::string value = stored[f];
    if (blank_controls(value)) ++blanked;
    fields[f] = cp437_utf8(value);
  }
  if (csv) {
    for (size_t f = 0; f < fields.size(); ++f) {
      if (f) out += ',';
      append_csv_field(out, fields[f], spreadsheet);
    }
    out += "\r\n";
    return blanked;
  }
  std::string digits;
  for (char c : fields[Rec::R_PHONE])
    if (c >= '0' && c <= '9') digits += c;
  append_vcard(out, fields[Rec::R_NAME], fields[Rec::R_COMPANY], fields[Rec::R_DEPT],
               fields[Rec::R_STREET], fields[Rec::R_CITY], fields[Rec::R_STATE], fields[Rec::R_ZIP],
               digits);
  return blanked;
}

ExportResult export_recipients(DataDirectory& dir, const ExportOptions& options, OutputFile& out) {
  ExportResult result;
  const FileDef& def = fed_to_file();
  Record rec(def);
  DataFile data(dir, def, rec);
  const bool csv = options.format != Format::kVcard;
  const Status opened = data.share();
  // A directory nobody has added a recipient to yet has an empty list;
  // the export makes no file for it.
  const bool none = opened.code() == Code::kFileNotFound;
  if (!opened.ok() && !none) {
    result.ok = false;
    result.message = std::string(def.dos_name) + ": " + opened.text();
    return result;
  }
  if (csv) {
    std::string header;
    for (const char* h : kExportHeadings) header += std::string(header.empty() ? "" : ",") + h;
    out.write(header + "\r\n").ignore();  // a failed write shows again at commit
  }
  if (none) return result;
  const std::string no_phone = pattern_text(def.fields[Rec::R_PHONE].picture, 0);
  StoredRecipient stored;
  std::string stretch;
  int rows = 0;  // in the stretch
  auto write_stretch = [&] {
    dir.end_reads();
    const bool written = out.write(stretch).ok();  // commit reports a failure
    if (written) result.count += rows;
    stretch.clear();
    rows = 0;
    return written;
  };
  DeferredReadEnds deferred(dir);
  data.set_start();
  Status st;
  for (st = data.next(); st.ok(); st = data.next()) {
    for (size_t f = 0; f < stored.size(); ++f) stored[f] = rec.trimmed(static_cast<int>(f));
    if (rec.get(Rec::R_PHONE) == no_phone) stored[Rec::R_PHONE].clear();
    result.blanked += append_export_row(stretch, stored, csv, options.spreadsheet);
    if (++rows == kRowsPerStretch && !write_stretch()) break;
  }
  if (rows > 0) write_stretch();
  if (st.code() != Code::kRecordNotAvailable && !st.ok()) {
    result.ok = false;
    result.message = std::string(def.dos_name) + ": " + st.text();
  }
  data.close();
  return result;
}

}  // namespace parcelo::recipients
