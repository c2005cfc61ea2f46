// The label log: one record of LABELS.DAT for every label that went out or
// was meant to, written by the label printers once the label's outcome is
// known and read by parcelo-log. The file is made when missing and lives
// beside (and in the same store as) the other data files; any number of
// stations add to it at once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "records/layout.h"
#include "records/status.h"

namespace parcelo {

class DataFile;
class Devices;
struct Carrier;

// One label as the log keeps it. Texts are code page 437, blank padded to
// their fields when stored and trimmed when read.
struct LoggedLabel {
  std::string when;        // "2026-12-21 09:30:05", local time
  std::string station;     // "user@host"
  std::string carrier;     // the sender file's prefix: "FED", "EXP"
  std::string sender;      // the sender record's image as it went into the label
  std::string recipient;   // REC:RECORD's image
  std::string device;      // the device name as the options gave it
  std::string outcome;     // empty: printed; else "LABEL NOT PRINTED: ..."
  bool one_time = false;   // typed on a one-time form, not from the list
  int64_t reprint_of = 0;  // the record this label repeats, 0 for none
  std::string bytes;       // exactly what was written for it
};

// The most label bytes one record holds: a label and its form's ends fit
// with room to spare.
constexpr size_t kMaxLoggedBytes = 1024;

// "YYYY-MM-DD HH:MM:SS" for a day number and a second of that day.
std::string log_time_text(int32_t day, int32_t seconds_of_day);
// The station as "user@host", control characters as blanks, cut to fit.
std::string station_name();

void store_logged_label(const LoggedLabel& label, Record& rec);
LoggedLabel read_logged_label(const Record& rec);

// The carrier whose sender file has `prefix`, or nullptr.
const Carrier* carrier_of_prefix(std::string_view prefix);

// Opens `log` for shared use, making LABELS.DAT first when it is missing.
Status share_label_log(DataFile& log);
// Adds `labels` to the shared log in one write transaction (one synced
// commit however many labels); on failure none of them is stored.
Status append_logged_labels(DataFile& log, std::span<const LoggedLabel> labels);

// Removes, in one write transaction, every record logged before the day
// `first_kept` ("YYYY-MM-DD"); `removed` tells how many went.
Status remove_logged_before(DataFile& log, std::string_view first_kept, int64_t& removed);

// Writes `bytes` once more, unchanged, to the device `device` names, as a
// label run does: the file emptied first unless the name begins with "+",
// the standard printer when the device cannot be opened, one spooler job.
// Failed with "LABEL NOT PRINTED: ..." when they did not get out.
Status reprint_label(Devices& devices, std::string_view device, std::string_view bytes);

}  // namespace parcelo
