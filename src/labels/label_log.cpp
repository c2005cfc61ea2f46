/*
 * Turns labels into records of the log file and back, and creates, extends and trims that file.
 * Writing goes through the file's single record buffer: each label is laid out there and added
 * before the next one overwrites it. The log has to be opened with share_label_log before labels
 * are appended. Times are kept as zero-padded text from year down to second, so their text order
 * is their time order, which removal by date depends on.
 */
#include "labels/label_log.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>

#include "recfile/record_file.h"
#include "records/carrier.h"
#include "records/text.h"

namespace parcelo {

std::string log_time_text(int32_t day, int32_t seconds_of_day) {
  auto c = civil_date(day);
  // A day number that gives no date still yields a text of the usual shape, 1801-01-01.
  if (!c) c = CivilDate{1801, 1, 1};
  // Negative seconds count as midnight; 86405 wraps to 00:00:05 without moving the day on.
  const int s = seconds_of_day < 0 ? 0 : seconds_of_day % 86400;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", c->year, c->month, c->day,
                s / 3600, s / 60 % 60, s % 60);
  return buf;
}

std::string station_name() {
  std::string user;
  if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) user = pw->pw_name;
  // An account without a passwd entry is logged by its numeric user id.
  if (user.empty()) user = std::to_string(geteuid());
  utsname u{};
  std::string host = uname(&u) == 0 ? u.nodename : "";
  std::string name = user + "@" + host;
  // Names come from the system's files: nothing in them may reach a
  // terminal that lists the log.
  for (char& ch : name)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = ' ';
  const size_t width = static_cast<size_t>(label_log_file().fields[Log::STATION].width);
  if (name.size() > width) name.resize(width);
  return name;
}

void store_logged_label(const LoggedLabel& label, Record& rec) {
  rec.clear();
  rec.set(Log::WHEN, label.when);
  rec.set(Log::STATION, label.station);
  rec.set(Log::CARRIER, label.carrier);
  rec.set(Log::SENDER, label.sender);
  rec.set(Log::RECIPIENT, label.recipient);
  rec.set(Log::DEVICE, label.device);
  rec.set(Log::OUTCOME, label.outcome);
  rec.set(Log::ONE_TIME, label.one_time ? "Y" : "N");
  const FieldDef& reprint = rec.field_def(Log::REPRINT_OF);
  rec.set(
      Log::REPRINT_OF,
      pattern_text(reprint.picture, static_cast<uint64_t>(std::max<int64_t>(0, label.reprint_of))));
  // LENGTH holds the count after the cut, and BYTES is filled up with NULs, so only LENGTH tells
  // where the label ends.
  const size_t n = std::min(label.bytes.size(), kMaxLoggedBytes);
  rec.set(Log::LENGTH, pattern_text(rec.field_def(Log::LENGTH).picture, n));
  std::string bytes = label.bytes.substr(0, n);
  bytes.resize(kMaxLoggedBytes, '\0');
  rec.set(Log::BYTES, bytes);
}

LoggedLabel read_logged_label(const Record& rec) {
  LoggedLabel l;
  l.when = rec.trimmed(Log::WHEN);
  l.station = rec.trimmed(Log::STATION);
  l.carrier = rec.trimmed(Log::CARRIER);
  l.sender = rec.get(Log::SENDER);
  l.recipient = rec.get(Log::RECIPIENT);
  l.device = rec.trimmed(Log::DEVICE);
  l.outcome = rec.trimmed(Log::OUTCOME);
  l.one_time = rec.get(Log::ONE_TIME) == "Y";
  l.reprint_of = static_cast<int64_t>(
      pattern_number(rec.field_def(Log::REPRINT_OF).picture, rec.get(Log::REPRINT_OF)));
  size_t n = pattern_number(rec.field_def(Log::LENGTH).picture, rec.get(Log::LENGTH));
  // The stored length is capped again, so a larger number in the record cannot ask for more than
  // the field's limit.
  l.bytes = rec.get(Log::BYTES).substr(0, std::min(n, kMaxLoggedBytes));
  return l;
}

const Carrier* carrier_of_prefix(std::string_view prefix) {
  for (const Carrier* c : carriers())
    if (c->sender_file.prefix == prefix) return c;
  return nullptr;
}

Status share_label_log(DataFile& log) {
  Status st = log.share();
  if (st.code() != Code::kFileNotFound) return st;
  // Another station may make it between our look and our create.
  st = log.create();
  // Losing the race to create the file is no failure: the share below opens the other station's
  // file.
  if (!st.ok() && st.code() != Code::kFileExists) return st;
  return log.share();
}

Status append_logged_labels(DataFile& log, std::span<const LoggedLabel> labels) {
  if (labels.empty()) return Status();
  Record& rec = log.buffer();
  if (labels.size() == 1) {
    store_logged_label(labels.front(), rec);
    return log.add();
  }
  if (Status st = log.begin_batch(); !st.ok()) return st;
  for (const LoggedLabel& l : labels) {
    store_logged_label(l, rec);
    if (Status st = log.add(); !st.ok()) {
      // Drops the labels already added in this batch too.
      log.abandon_batch();
      return st;
    }
  }
  return log.commit_batch();
}

Status remove_logged_before(DataFile& log, std::string_view first_kept, int64_t& removed) {
  Record& rec = log.buffer();
  rec.clear();
  // A bare day sorts before every time on it: "2026-12-21" is below "2026-12-21 00:00:00", so that
  // day's labels stay.
  rec.set(Log::WHEN, first_kept);
  return log.remove_below_key(removed);
}

}  // namespace parcelo
