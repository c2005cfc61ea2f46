// parcelo-log list|manifest|export|reprint|prune: the label log (LABELS.DAT
// in the current directory, the data directory) read for people, for the
// courier and for other programs; a logged label printed again; old
// records removed.
//
// Exit status: 0 done; 1 a failure (a reprint that did not get out
// included); 2 a usage error (one line on standard error).

#include <CLI/CLI.hpp>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "labels/label_log.h"
#include "labels/system_devices.h"
#include "recfile/data_directory.h"
#include "recfile/record_file.h"
#include "recipients/csv_field.h"
#include "recipients/recipients_io.h"
#include "records/carrier.h"
#include "records/cp437.h"
#include "records/layout.h"
#include "records/text.h"

using namespace parcelo;

namespace {

constexpr const char* kName = "parcelo-log";

// Hands back the helper's result as the exit status, so a command can end with `return
// usage(...)`; `fail` below works the same way.
int usage(const std::string& message) {
  return tool_usage_error(kName, message);
}

int fail(const std::string& message) {
  return tool_failure(kName, message);
}

// A stored text for a terminal or a spreadsheet: control characters become
// blanks (as a label prints them), code page 437 becomes UTF-8. `changed`
// is set when a control character was there.
std::string shown(std::string_view cp437, bool* changed = nullptr) {
  std::string s(cp437);
  for (char& c : s) {
    // Tested as unsigned because plain `char` may be signed: an accented letter such as 0x82 would
    // then be negative, count as less than 0x20 and be blanked.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      c = ' ';
      // Only ever set, never cleared, so a caller can pass one flag through several fields and
      // learn whether one of them was altered.
      if (changed) *changed = true;
    }
  }
  // The conversion comes last: the loop works on single code page 437 bytes, and after this step a
  // character may take several.
  return cp437_text_to_utf8(s);
}

// `text` cut or blank padded to `width` characters (code page 437 is one
// byte a character), then made fit for a terminal.
std::string column(std::string_view text, size_t width) {
  // Cut and padded before the conversion, while bytes and characters are still the same count. The
  // single byte 0x82 at width 3 becomes three characters but four bytes of UTF-8, so padding
  // afterwards by byte count would leave the column one short.
  std::string s(text.substr(0, width));
  s.resize(width, ' ');
  return shown(s);
}

// "YYYY-MM-DD" (or "today") to itself, checked; nullopt when not a date.
std::optional<std::string> iso_date(const std::string& text) {
  // The word is resolved to the local calendar day at the moment of the call, so two calls on
  // either side of midnight give different days.
  if (text == "today") {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return std::string(buf);
  }
  int y = 0, m = 0, d = 0;
  char tail = 0;
  // The trailing `%c` must find nothing, so exactly three conversions are wanted. "2026-12-1x" has
  // ten characters but yields four conversions and is refused; the length test alone would let it
  // through.
  if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3)
    return std::nullopt;
  // The scan checks only the shape; a zero day number is taken here as no such day in the
  // calendar.
  if (day_number(y, m, d) == 0) return std::nullopt;
  return text;
}

std::string now_text() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // `tm_year` counts from 1900 and `tm_mon` from 0, hence the two corrections. The second argument
  // is the seconds since midnight: 13:05:09 gives 46800 + 300 + 9 = 47109.
  return log_time_text(day_number(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                       tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
}

std::string upper_ascii(std::string s) {
  // Only a to z change; bytes of 0x80 and above pass through as they are, so accented letters are
  // compared exactly.
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// A logged label with its record number.
struct Entry {
  // The number people see as # in the listing and pass to reprint.
  int64_t recno;
  LoggedLabel label;
  // Starts out with only its layout; `read_log` fills it from the label's stored image before the
  // callback sees the entry.
  Record recipient{fed_to_file()};
};

// Which records a command reads: from `since` to `until` (whole days,
// "YYYY-MM-DD"), both open when empty.
struct Range {
  std::string since, until;
};

// The log's records in time order (record order among equals). A missing
// log is an empty one: reading never makes the file.
Status read_log(DataDirectory& data, const Range& range, const std::function<bool(Entry&)>& each) {
  // The record is bound to the file: it carries the search key in, and after each `next` it holds
  // the record just read.
  Record rec(label_log_file());
  DataFile log(data, label_log_file(), rec);
  Status st = log.share();
  if (st.code() == Code::kFileNotFound) return Status();
  if (!st.ok()) return Status(st.code(), std::string(label_log_file().dos_name) + ": " + st.text());
  if (range.since.empty()) {
    log.set_start();
  } else {
    // Cleared first so that only the start date is left in the key record. A bare "2026-12-01"
    // sorts before "2026-12-01 08:00:00", so the whole first day is included.
    rec.clear();
    rec.set(Log::WHEN, range.since);
    log.set_at_key();
  }
  // Makes a bound that sorts after every time of the last day and before the next day: "2026-12-21
  // 23:59:59" is less than "2026-12-21 99", which is less than "2026-12-22 00:00:00".
  const std::string last = range.until.empty() ? "" : range.until + " 99";
  while (!log.eof()) {
    st = log.next();
    // Running out of records is the normal end of the loop, not an error, so it must be told apart
    // before the general check.
    if (st.code() == Code::kRecordNotAvailable) break;
    if (!st.ok())
      return Status(st.code(), std::string(label_log_file().dos_name) + ": " + st.text());
    Entry e{log.pointer(), read_logged_label(rec)};
    // Records come in time order, so the first one past the bound ends the reading. An empty bound
    // means no upper limit.
    if (!last.empty() && e.label.when > last) break;
    e.recipient.set_image(e.label.recipient);
    // A callback returning false stops the reading, yet the status is still success; a callback
    // that stops on a failure has to keep that failure itself, as the export does with `ok`.
    if (!each(e)) break;
  }
  return Status();
}

// --- list ---

struct ListOptions {
  Range range;
  std::string carrier, name;
  bool failed = false;
};

int list_command(DataDirectory& data, const ListOptions& o) {
  // The filter is raised to capitals to compare with the stored prefix, so "fed" finds "FED".
  const std::string carrier = upper_ascii(o.carrier);
  const std::string name = upper_ascii(o.name);
  // 79 columns: the last one of an 80-column terminal stays free.
  std::printf("%6s %-19s %-3s %-18s %-14s %-7s %s %s\n", "#", "When", "Car", "Recipient", "City",
              "Device", "K", "Out");
  // Each filter returns true to skip its record and read on; false would end the whole listing.
  Status st = read_log(data, o.range, [&](Entry& e) {
    const LoggedLabel& l = e.label;
    if (!carrier.empty() && l.carrier != carrier) return true;
    if (o.failed && l.outcome.empty()) return true;
    if (!name.empty() &&
        upper_ascii(e.recipient.trimmed(Rec::R_NAME)).find(name) == std::string::npos)
      return true;
    // The order matters: a reprint keeps the one-time flag of the label it copies, so testing that
    // flag first would show such a reprint as "1" instead of "R".
    const char* kind = l.reprint_of ? "R" : l.one_time ? "1" : "L";
    // The texts arrive already padded by `column`, because a printf width counts bytes, not
    // characters. The widths 6, 19, 3, 18, 14, 7, 1 and 4 make 72, and seven blanks between them
    // give 79.
    std::printf("%6lld %s %s %s %s %s %s %s\n", static_cast<long long>(e.recno),
                column(l.when, 19).c_str(), column(l.carrier, 3).c_str(),
                column(e.recipient.get(Rec::R_NAME), 18).c_str(),
                column(e.recipient.get(Rec::R_CITY), 14).c_str(), column(l.device, 7).c_str(), kind,
                l.outcome.empty() ? "ok" : "FAIL");
    if (!l.outcome.empty()) std::printf("%6s %s\n", "", column(l.outcome, 60).c_str());
    if (l.reprint_of)
      std::printf("%6s reprint of #%lld\n", "", static_cast<long long>(l.reprint_of));
    return true;
  });
  if (!st.ok()) return fail(st.text());
  return std::fflush(stdout) == 0 ? 0 : fail("cannot write to standard output");
}

// --- manifest ---

std::string manifest_line(const Entry& e, const Carrier& carrier, bool csv) {
  const Record& r = e.recipient;
  std::string out;
  if (!csv)
    return "  " + e.label.when.substr(11, 5) + "  " + column(r.get(Rec::R_NAME), 18) + " " +
           column(r.get(Rec::R_STREET), 24) + " " + column(r.get(Rec::R_CITY), 15) + " " +
           column(r.get(Rec::R_STATE), 2) + " " + column(r.get(Rec::R_ZIP), 5) + "\n";
  // The order here must match the header line written by `manifest_command`. Unlike the text form,
  // the fields are not cut to a width and the time keeps its seconds.
  const std::string fields[] = {std::string(carrier.name),       e.label.when.substr(11),
                                shown(r.trimmed(Rec::R_NAME)),   shown(r.trimmed(Rec::R_COMPANY)),
                                shown(r.trimmed(Rec::R_STREET)), shown(r.trimmed(Rec::R_CITY)),
                                shown(r.trimmed(Rec::R_STATE)),  shown(r.trimmed(Rec::R_ZIP)),
                                std::to_string(e.recno)};
  for (size_t f = 0; f < std::size(fields); ++f) {
    if (f) out += ',';
    recipients::append_csv_field(out, fields[f]);
  }
  return out + "\r\n";
}

// The day's labels that went out, by carrier in the menus' order; reprints
// repeat a parcel already counted and are only told.
int manifest_command(DataDirectory& data, const std::string& day, bool csv) {
  // The day's lines by carrier, formatted as they come: the day's labels
  // are held as text, never the records.
  std::vector<std::vector<std::string>> by_carrier(carriers().size());
  int64_t reprints = 0, failed = 0;
  // The same day at both ends selects that one day. Failure is tested before reprint, so a reprint
  // that did not get out counts as not printed and not as a reprint.
  Status st = read_log(data, {day, day}, [&](Entry& e) {
    if (!e.label.outcome.empty()) {
      ++failed;
      return true;
    }
    if (e.label.reprint_of) {
      ++reprints;
      return true;
    }
    for (size_t i = 0; i < carriers().size(); ++i)
      if (carriers()[i]->sender_file.prefix == e.label.carrier)
        by_carrier[i].push_back(manifest_line(e, *carriers()[i], csv));
    return true;
  });
  if (!st.ok()) return fail(st.text());
  // Output is put together only after the log was read without error, so a read failure leaves no
  // partial manifest on standard output.
  std::string out;
  if (csv) {
    out = "Carrier,Time,Name,Company,Street,City,State,ZIP,Record\r\n";
  } else {
    out = "Parcelo manifest for " + day + "\n";
  }
  int64_t total = 0;
  // `by_carrier` and `carriers()` share their index. A carrier with no labels still gets its
  // heading in the text form, with "0 labels".
  for (size_t i = 0; i < by_carrier.size(); ++i) {
    const auto& list = by_carrier[i];
    const std::string name(carriers()[i]->name);
    total += static_cast<int64_t>(list.size());
    if (!csv) {
      out += "\n" + name + ": " + std::to_string(list.size()) +
             (list.size() == 1 ? " label\n" : " labels\n");
    }
    for (const std::string& line : list) out += line;
  }
  // Totals and the skipped counts belong to the text form only; the CSV holds nothing but its
  // header and rows.
  if (!csv) {
    out += "\nTotal: " + std::to_string(total) + (total == 1 ? " label" : " labels") + "\n";
    if (reprints) out += "Reprints (not counted): " + std::to_string(reprints) + "\n";
    if (failed) out += "Not printed (not counted): " + std::to_string(failed) + "\n";
  }
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0)
    return fail("cannot write to standard output");
  return 0;
}

// --- export ---

constexpr const char* kSenderColumns[] = {"account",  "f_name", "f_phone", "f_company", "f_dept",
                                          "f_street", "f_city", "f_state", "f_zip"};

int export_command(DataDirectory& data, const std::string& file) {
  // An end signal leaves no unfinished export behind.
  recipients::handle_end_signals();
  recipients::OutputFile out;
  // An output that cannot be opened is reported as a usage error, status 2, unlike later failures,
  // which give 1.
  if (const Status opened = out.open(file); !opened.ok()) return usage(opened.text());
  // The header is built in the same order as the row fields below: eight fixed columns, the nine
  // sender columns, then the recipient. A column added in one place must be added in the other.
  std::string head = "Record,When,Station,Carrier,Device,Outcome,One Time,Reprint Of";
  for (const char* c : kSenderColumns) head += std::string(",Sender ") + c;
  head += ",Name,Phone,Company,Department,Street,City,State,ZIP\r\n";
  bool ok = out.write(head).ok();
  int64_t count = 0, changed = 0;
  Status st = read_log(data, {}, [&](Entry& e) {
    const LoggedLabel& l = e.label;
    bool ctl = false;
    std::vector<std::string> fields = {
        std::to_string(e.recno),   l.when,
        shown(l.station, &ctl),    l.carrier,
        shown(l.device, &ctl),     shown(l.outcome, &ctl),
        l.one_time ? "yes" : "no", l.reprint_of ? std::to_string(l.reprint_of) : ""};
    // A prefix with no known carrier still yields a row: the fallback layout only gives the record
    // a shape, and the loop below leaves the sender columns empty because `c` is null.
    const Carrier* c = carrier_of_prefix(l.carrier);
    Record sender(c ? c->sender_file : fed_from_file());
    sender.set_image(l.sender);
    for (const char* col : kSenderColumns) {
      std::string v;
      // Fields are looked up by column name, not position, so carriers may lay out their sender
      // files differently. A column the carrier lacks stays an empty value, which is still added
      // to keep the later columns in line.
      for (size_t i = 0; c && i < c->sender_file.fields.size(); ++i)
        if (c->sender_file.fields[i].column == col)
          v = shown(sender.trimmed(static_cast<int>(i)), &ctl);
      fields.push_back(v);
    }
    for (int f = Rec::R_NAME; f <= Rec::R_ZIP; ++f)
      fields.push_back(shown(e.recipient.trimmed(f), &ctl));
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i) line += ',';
      recipients::append_csv_field(line, fields[i]);
    }
    line += "\r\n";
    // Once a write has failed, `ok` stays false and no further write is tried; returning it below
    // ends the reading.
    ok = ok && out.write(line).ok();
    ++count;
    // Counts records, not fields: a label with three altered fields adds one.
    if (ctl) ++changed;
    return ok;
  });
  if (!st.ok()) {
    out.discard();
    return fail(st.text());
  }
  if (const Status written = out.commit(); !written.ok()) return fail(written.text());
  // Notices go to standard error so that they cannot mix with CSV sent to standard output.
  if (changed)
    std::fprintf(stderr, "%s: %lld records held control characters, written as blanks\n", kName,
                 static_cast<long long>(changed));
  if (!out.is_stdout())
    std::fprintf(stderr, "%lld labels written to %s\n", static_cast<long long>(count),
                 file.c_str());
  return 0;
}

// --- reprint ---

// The device the options name (record 1 of FED_CTL.DAT).
Status options_device(DataDirectory& data, std::string& device) {
  Record ctl(fed_ctl_file());
  DataFile f(data, fed_ctl_file(), ctl);
  Status st = f.share();
  // Each step runs only if the one before succeeded, so `st` keeps the first failure for the
  // message.
  if (st.ok()) st = f.get(1);
  if (!st.ok()) return Status(st.code(), std::string(fed_ctl_file().dos_name) + ": " + st.text());
  device = trim_right(ctl.get(Ctl::DEVICE));
  return Status();
}

int reprint_command(DataDirectory& data, int64_t recno, const std::string& device_option) {
  Record rec(label_log_file());
  DataFile log(data, label_log_file(), rec);
  Status st = log.share();
  if (st.ok()) st = log.get(recno);
  // A number not in the log gets its own plain message; other errors name the log file.
  if (st.code() == Code::kRecordNotFound) return fail("no label #" + std::to_string(recno));
  if (!st.ok()) return fail(std::string(label_log_file().dos_name) + ": " + st.text());
  // A full copy of the logged label: bytes, sender, recipient and carrier carry over into the new
  // record, and only the fields set below change.
  LoggedLabel l = read_logged_label(rec);

  std::string device = device_option;
  if (device.empty()) {
    if (Status d = options_device(data, device); !d.ok()) return fail(d.text());
  }
  // Runs after the default has been filled in, so a name from the options is held to the same
  // rule. The cast lets bytes of 0x80 and above through.
  for (char c : device)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return usage("--device: a device name holds no control characters");

  SystemDevices devices;
  // Printing comes before logging because the new record stores the outcome.
  const Status out = reprint_label(devices, device, l.bytes);
  l.when = now_text();
  l.station = station_name();
  l.device = device;
  l.outcome = out.ok() ? "" : out.text();
  // Points at the record that was asked for, even if that is itself a reprint: reprinting #7, a
  // reprint of #3, logs 7 and not 3.
  l.reprint_of = recno;
  // Appended whether or not the printing worked, so a failed attempt is on record too and shows up
  // under `list --failed`.
  const Status logged = append_logged_labels(log, {&l, 1});
  if (!out.ok()) {
    // When both fail, both messages are written, the log's first; the exit status comes from the
    // printing failure.
    if (!logged.ok()) fail(std::string(label_log_file().dos_name) + ": " + logged.text());
    return fail(out.text());
  }
  if (!logged.ok())
    return fail("label reprinted, but not logged: " + std::string(label_log_file().dos_name) +
                ": " + logged.text());
  std::fprintf(stderr, "#%lld reprinted to %s, logged as #%lld\n", static_cast<long long>(recno),
               shown(device).c_str(), static_cast<long long>(log.pointer()));
  return 0;
}

// --- prune ---

int prune_command(DataDirectory& data, const std::string& before) {
  Record rec(label_log_file());
  DataFile log(data, label_log_file(), rec);
  Status st = log.share();
  // No log means nothing to remove, which is success; opening errors of other kinds fall through
  // to the failure below.
  if (st.code() == Code::kFileNotFound) {
    std::printf("0 records removed\n");
    return 0;
  }
  int64_t removed = 0;
  if (st.ok()) st = remove_logged_before(log, before, removed);
  if (!st.ok()) return fail(std::string(label_log_file().dos_name) + ": " + st.text());
  std::printf("%lld %s removed\n", static_cast<long long>(removed),
              removed == 1 ? "record" : "records");
  return 0;
}

std::function<std::string(const std::string&)> date_check() {
  // CLI11 takes an empty string as accepted and anything else as the error text. The check does
  // not change the value, so "today" is still the word "today" after parsing and has to be
  // resolved later.
  return [](const std::string& s) {
    return iso_date(s) ? std::string() : "not a date (YYYY-MM-DD or today): " + s;
  };
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Reads Parcelo's label log (LABELS.DAT in the current directory): every label the "
      "program printed, when, by whom, to whom and where; prints a logged label again.",
      kName};
  app.set_version_flag("--version", std::string(kName) + " " + PARCELO_VERSION);
  // Exactly one subcommand, which is what lets the dispatch at the end treat prune as the
  // remaining case.
  app.require_subcommand(1, 1);
  app.footer(
      "Examples:\n"
      "  parcelo-log list --since 2026-12-01 --name keel\n"
      "  parcelo-log manifest | lp\n"
      "  parcelo-log manifest 2026-12-21 --format csv > pickup.csv\n"
      "  parcelo-log reprint 1234 --device LBLS\n"
      "  parcelo-log prune --before 2026-01-01\n\n"
      "Run it in the data directory. Dates are YYYY-MM-DD (local time) or today.\n"
      "Exit status: 0 done, 1 a failure, 2 a usage error.");

  // The options write into these variables by reference during the parse, so they must live until
  // it has run.
  ListOptions lo;
  CLI::App* list = app.add_subcommand("list", "One line per label, newest last");
  list->add_option("--since", lo.range.since, "From this day on")->check(date_check());
  list->add_option("--until", lo.range.until, "Up to this day")->check(date_check());
  list->add_option("--carrier", lo.carrier, "fed or exp")
      ->check(CLI::IsMember({"fed", "exp"}, CLI::ignore_case));
  list->add_option("--name", lo.name, "Recipients whose name holds this text (any case)");
  list->add_flag("--failed", lo.failed, "Only labels that were not printed");

  // The default is the word itself, turned into a date by `iso_date` at dispatch like a typed one.
  std::string day = "today", manifest_format = "text";
  CLI::App* manifest =
      app.add_subcommand("manifest", "The day's labels by carrier with counts, for the pickup");
  manifest->add_option("DATE", day, "The day (default: today)")->check(date_check());
  manifest->add_option("--format", manifest_format, "text (default) or csv")
      ->check(CLI::IsMember({"text", "csv"}));

  // An empty `export_file` stands for standard output. The format is not read again later, since
  // the check admits only one value.
  std::string export_format = "csv", export_file;
  CLI::App* exp = app.add_subcommand("export", "Every field of every label but its bytes, as CSV");
  exp->add_option("--format", export_format, "csv (the only one)")->check(CLI::IsMember({"csv"}));
  exp->add_option("FILE", export_file,
                  "Output file in the data directory (default: standard output)");

  int64_t recno = 0;
  std::string device;
  CLI::App* reprint =
      app.add_subcommand("reprint", "Write a logged label's exact bytes again, and log that");
  reprint->add_option("N", recno, "The label's number (# in list)")
      ->required()
      ->check(CLI::PositiveNumber);
  reprint->add_option("--device", device, "Device or file (default: the options' device)");

  std::string before;
  CLI::App* prune = app.add_subcommand("prune", "Remove the records of the days before a date");
  prune->add_option("--before", before, "The first day kept")->required()->check(date_check());

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version requests also arrive as exceptions, with exit code 0; `app.exit` prints
    // them. Real errors go through `usage` to get this tool's own status instead of the library's
    // codes.
    if (e.get_exit_code() == 0) return app.exit(e);
    return usage(e.what());
  }

  DataDirectory data(std::filesystem::current_path());
  data.set_lock_timeout(60);
  // A listing reads on through one read transaction; it never waits for
  // anyone meanwhile, and a write (reprint, prune) ends it first.
  data.defer_read_ends(true);
  // An empty date stays empty and leaves that end of the range open. The dereference relies on
  // `date_check` having accepted the text during the parse.
  auto date_of = [](const std::string& s) { return s.empty() ? s : *iso_date(s); };
  if (*list) {
    lo.range = {date_of(lo.range.since), date_of(lo.range.until)};
    return list_command(data, lo);
  }
  if (*manifest) return manifest_command(data, *iso_date(day), manifest_format == "csv");
  if (*exp) return export_command(data, export_file);
  if (*reprint) return reprint_command(data, recno, device);
  // The date is the first day kept, so with 2026-01-01 the records of 2025-12-31 go and those of
  // January 1 stay.
  return prune_command(data, *iso_date(before));
}
