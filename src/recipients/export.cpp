#include "recipients/recipients_io.h"
#include "recipients/vcard.h"
#include "services/record_file.h"

namespace parcelo::recipients {

ExportResult export_recipients(Format format, OutputFile& out) {
  ExportResult result;
  const FileDef& def = fed_to_file();
  Record rec(def);
  DataFile data(def, rec);
  data.share();
  if (data.error_code() != err::kOk) {
    result.ok = false;
    result.message = std::string(def.dos_name) + ": " + data.error_text();
    return result;
  }
  const std::string no_phone = pattern_text(def.fields[Rec::R_PHONE].picture, 0);
  const bool csv = format != Format::kVcard;
  if (csv) out.write("Name,Phone,Company,Department,Street,City,State,ZIP\r\n");
  std::string line, fields[8];
  data.set_start();
  for (data.next(); data.error_code() == err::kOk; data.next()) {
    for (int f = 0; f < 8; ++f) fields[f] = cp437_utf8(rec.trimmed(f));
    if (rec.get(Rec::R_PHONE) == no_phone) fields[Rec::R_PHONE].clear();
    line.clear();
    if (csv) {
      for (int f = 0; f < 8; ++f) {
        if (f) line += ',';
        append_csv_field(line, fields[f]);
      }
      line += "\r\n";
    } else {
      std::string digits;
      for (char c : fields[Rec::R_PHONE])
        if (c >= '0' && c <= '9') digits += c;
      append_vcard(line, fields[Rec::R_NAME], fields[Rec::R_COMPANY], fields[Rec::R_DEPT],
                   fields[Rec::R_STREET], fields[Rec::R_CITY], fields[Rec::R_STATE],
                   fields[Rec::R_ZIP], digits);
    }
    if (!out.write(line)) break;
    ++result.count;
  }
  if (data.error_code() != err::kRecordNotAvailable && data.error_code() != err::kOk) {
    result.ok = false;
    result.message = std::string(def.dos_name) + ": " + data.error_text();
  }
  data.close();
  return result;
}

}  // namespace parcelo::recipients
