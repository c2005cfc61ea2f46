/*
 * Turns station logs into save records and judges whether the store kept what the saves wrote. The
 * helpers at the top define tags, the field that carries them and the text form of tuples;
 * read_station_log() undoes that form, and judge() joins saves, screens and final data through the
 * tags alone. judge() works in passes over shared maps: it collects versions, marks those proved
 * to have existed, links each save to the version it started from, and then looks for losses,
 * forks and wrong refusals. The later passes rely on the marks being complete.
 */
#include "stations_oracle.h"

#include <time.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace parcelo::stations {

// The monotonic clock is common to the processes of one machine and is not moved by setting the
// date, so times taken by the driver and by stations can be compared.
int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// The options file is also the fallback for a value outside the enumeration, which can arise
// because a FileId is cast from a raw character of a log or notice.
const FileDef& file_def(FileId f) {
  switch (f) {
    case FileId::kTo:
      return fed_to_file();
    case FileId::kFrom:
      return fed_from_file();
    case FileId::kMail:
      return fed_mail_file();
    case FileId::kCtl:
      break;
  }
  return fed_ctl_file();
}

int tag_field(FileId f) {
  switch (f) {
    case FileId::kTo:
      return Rec::R_COMPANY;
    case FileId::kFrom:
      return Fed::F_COMPANY;
    case FileId::kMail:
      return Exp::F_COMPANY;
    case FileId::kCtl:
      break;
  }
  return Ctl::PRN_10CPI;
}

// -1 equals no index, so for the other files same_record() compares every field.
int ignored_field(FileId f) {
  return f == FileId::kCtl ? Ctl::LABEL_DATE : -1;
}

namespace {
// Fixed width, padded with zeros on the left. Digits that do not fit are dropped from the top: 37
// in two digits is "11", while 40 in one digit is "4".
std::string base36(uint64_t v, int digits) {
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string s(digits, '0');
  for (int i = digits - 1; i >= 0; --i) {
    s[i] = kDigits[v % 36];
    v /= 36;
  }
  return s;
}
}  // namespace

// Slot 2, incarnation 0, save 37 give "@02000011". The length is 9, which tag_in() relies on. Tags
// stay distinct as long as slot, incarnation and sequence fit in 2, 1 and 5 digits.
std::string make_tag(int slot, int incarnation, int seq) {
  return "@" + base36(slot, 2) + base36(incarnation, 1) + base36(seq, 5);
}

// Takes the first '@' and the eight characters after it without checking them; a text too short
// for that gives an empty tag.
std::string tag_in(std::string_view text) {
  const size_t at = text.find('@');
  if (at == std::string_view::npos || at + 9 > text.size()) return "";
  return std::string(text.substr(at, 9));
}

// Blanks, commas and '%' are among the characters escaped. This keeps an encoded tuple one word
// for split() and leaves the comma free as the field separator: "A B" becomes "A%20B".
std::string percent_encode(std::string_view s) {
  std::string out;
  // Unsigned, so that a byte above 127 prints as two hex digits and fits the buffer.
  for (unsigned char c : s) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '@' ||
        c == '+' || c == '.' || c == '/' || c == '-' || c == '_' || c == ':' || c == '\'') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A '%' with fewer than two characters after it is copied as it stands. If stoi finds no hex
    // number it throws, and read_station_log() then gives up that line.
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string encode_tuple(const Tuple& t) {
  // No fields still need a visible word, since split() drops blanks and the words after it would
  // move up.
  if (t.empty()) return "-";
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (i) out += ',';
    // A lone "%" marks an empty field; percent_encode() cannot produce it, as its '%' is followed
    // by two digits. The fields A, empty and "B C" become "A,%,B%20C".
    out += t[i].empty() ? std::string("%") : percent_encode(t[i]);
  }
  return out;
}

bool decode_tuple(std::string_view s, Tuple& out) {
  out.clear();
  if (s == "-") return true;
  size_t start = 0;
  for (;;) {
    const size_t comma = s.find(',', start);
    const std::string_view part =
        s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    out.push_back(part == "%" ? std::string() : percent_decode(part));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return true;
}

std::string hot_name(int i) {
  static const char* const kNames[] = {"HOT ALPHA", "HOT BRAVO", "HOT CHARLIE", "HOT DELTA"};
  return kNames[i % kHotRecipients];
}

std::string_view surname(int i) {
  static const char* const kNames[] = {"ADAMS", "BAKER", "CLARK", "DAVIS", "EVANS", "FRANK",
                                       "GREEN", "HILL",  "IRWIN", "JONES", "KING",  "LEWIS"};
  return kNames[i % kSurnames];
}

// The number is padded to three digits: surname index 0 with n = 7 gives "ADAMS 007".
std::string cold_name(int surname_index, int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, " %03d", n);
  return std::string(surname(surname_index)) + buf;
}

// --- Logs ---

namespace {
std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> parts;
  std::istringstream in(line);
  for (std::string p; in >> p;) parts.push_back(p);
  return parts;
}
}  // namespace

// Appends to `out`, so callers pass a fresh StationLog. A B line opens a save and the E line with
// the same number completes it; without an E line the save keeps ended = false. Returns false when
// the file cannot be opened.
bool read_station_log(const std::string& path, StationLog& out) {
  std::ifstream in(path);
  if (!in) return false;
  // Holds indexes rather than pointers, because out.saves moves its elements as it grows.
  std::map<int, size_t> by_seq;
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> p = split(line);
    if (p.empty()) continue;
    try {
      // Must come before the B lines, which copy the slot and incarnation set here. The seventh
      // word, the station key, is optional.
      if (p[0] == "S" && p.size() >= 6) {
        out.slot = std::stoi(p[1]);
        out.incarnation = std::stoi(p[2]);
        out.pid = std::stoll(p[3]);
        out.spawned_ns = std::stoll(p[4]);
        out.ready_ns = std::stoll(p[5]);
        if (p.size() >= 7) out.station_key = std::stoll(p[6]);
      } else if (p[0] == "B" && p.size() >= 7) {
        // Filled completely before it is added, so a B line that fails to parse leaves no partial
        // save behind.
        SaveRec s;
        s.slot = out.slot;
        s.incarnation = out.incarnation;
        s.seq = std::stoi(p[1]);
        s.file = static_cast<FileId>(p[2][0]);
        s.action = static_cast<Action>(p[3][0]);
        s.given_ns = std::stoll(p[4]);
        decode_tuple(p[5], s.before);
        decode_tuple(p[6], s.after);
        by_seq[s.seq] = out.saves.size();
        out.saves.push_back(std::move(s));
      } else if (p[0] == "E" && p.size() >= 7) {
        auto it = by_seq.find(std::stoi(p[1]));
        // An end whose beginning is not in the log has nothing to complete.
        if (it == by_seq.end()) continue;
        SaveRec& s = out.saves[it->second];
        s.ended = true;
        s.outcome = static_cast<Outcome>(p[2][0]);
        s.latency_ns = std::stoll(p[4]);
        decode_tuple(p[5], s.seen);
        s.message = percent_decode(p[6]);
      } else if (p[0] == "L") {
        for (size_t i = 1; i < p.size(); ++i) {
          const size_t colon = p[i].find(':');
          if (colon == std::string::npos) continue;
          out.samples.emplace_back(std::stoll(p[i].substr(0, colon)),
                                   std::stoll(p[i].substr(colon + 1)));
        }
      } else if (p[0] == "X" && p.size() >= 2) {
        out.notes.emplace_back(p[1], p.size() >= 3 ? percent_decode(p[2]) : "");
      } else if (p[0] == "Z" && p.size() >= 2) {
        // A log without this line leaves clean_end false.
        out.clean_end = true;
        out.keys = std::stol(p[1]);
        out.end_how = p.size() >= 3 ? p[2] : "";
      }
    } catch (const std::exception&) {
      // A line cut off by a kill: the station wrote nothing after it.
    }
  }
  return true;
}

// --- The judgement ---

namespace {

struct Version {
  Tuple values;
  int origin = -1;  // index into the saves; -1: initial data
  // Proof that the version was in the store: it was there at the start, was reported stored, or
  // was seen later. Without proof, its absence at the end is no loss.
  bool evidenced = false;
};
using VersionKey = std::pair<FileId, std::string>;

bool same_record(FileId f, const Tuple& a, const Tuple& b) {
  if (a.size() != b.size()) return false;
  const int skip = ignored_field(f);
  for (size_t i = 0; i < a.size(); ++i)
    if (static_cast<int>(i) != skip && a[i] != b[i]) return false;
  return true;
}

std::string describe(const SaveRec& s) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "station %d.%d save %d (%c %c)", s.slot, s.incarnation, s.seq,
                static_cast<char>(s.file), static_cast<char>(s.action));
  return buf;
}

}  // namespace

// A log read last can prove a version written in the first, so all observations are made before
// the checks for losses and forks.
Findings judge(const Contents& initial, const Contents& final_data,
               const std::vector<StationLog>& logs) {
  Findings f;
  // Points into `logs`. The position in this list is what Version::origin stores.
  std::vector<const SaveRec*> saves;
  for (const StationLog& l : logs)
    for (const SaveRec& s : l.saves) saves.push_back(&s);
  auto detail = [&f](std::string d) {
    // Caps the text at 40 lines; the counters go on.
    if (f.details.size() < 40) f.details.push_back(std::move(d));
  };

  std::map<VersionKey, Version> versions;
  for (const auto& [file, records] : initial)
    for (const Tuple& t : records) {
      Version& v = versions[{file, tag_in(t[tag_field(file)])}];
      v.values = t;
      v.evidenced = true;
    }
  for (size_t i = 0; i < saves.size(); ++i) {
    const SaveRec& s = *saves[i];
    if (s.action == Action::kDelete || s.after.empty()) continue;
    const std::string tag = tag_in(s.after[tag_field(s.file)]);
    // The first save with a tag keeps it. A second one is reported but does not replace the values
    // to compare with.
    auto [it, fresh] = versions.try_emplace({s.file, tag});
    if (!fresh) {
      detail("tag " + tag + " written twice: " + describe(s));
      continue;
    }
    it->second.values = s.after;
    it->second.origin = static_cast<int>(i);
    it->second.evidenced = s.ended && s.outcome == Outcome::kStored;
  }

  // Every record anybody saw must be one that a save wrote, whole.
  auto observe = [&](FileId file, const Tuple& t, const std::string& where) -> Version* {
    // Too short to have the tag field, for example an empty tuple; passed over without a finding.
    if (t.size() <= static_cast<size_t>(tag_field(file))) return nullptr;
    const std::string tag = tag_in(t[tag_field(file)]);
    auto it = versions.find({file, tag});
    if (it == versions.end()) {
      ++f.unknown_records;
      detail(where + ": a record no save wrote: " + encode_tuple(t));
      return nullptr;
    }
    if (!same_record(file, t, it->second.values)) {
      ++f.half_written;
      detail(where + ": " + encode_tuple(t) + " is not what " + tag + " wrote (" +
             encode_tuple(it->second.values) + ")");
    }
    // Set even when the fields differ, since the tag alone shows that the save reached the store.
    it->second.evidenced = true;
    return &it->second;
  };
  for (const SaveRec* s : saves) {
    if (s->action != Action::kAdd) observe(s->file, s->before, describe(*s) + " opened on");
    if (s->ended && s->outcome == Outcome::kRefused)
      observe(s->file, s->seen, describe(*s) + " was refused showing");
  }
  std::map<VersionKey, int> present;
  for (const auto& [file, records] : final_data) {
    for (const Tuple& t : records) {
      observe(file, t, std::string("the file ") + std::string(file_def(file).dos_name) + " holds");
      const VersionKey k{file, tag_in(t[tag_field(file)])};
      // Testing for exactly 2 reports a tag once, even if it is in three records.
      if (++present[k] == 2) {
        ++f.duplicates;
        detail("tag " + k.second + " is in two records");
      }
    }
    // Only the recipients' file may hold a number of records other than one.
    if (file != FileId::kTo && records.size() != 1) {
      ++f.sender_counts;
      detail(std::string(file_def(file).dos_name) + " holds " + std::to_string(records.size()) +
             " records");
    }
  }

  // Who started from which version (refused saves changed nothing).
  std::map<VersionKey, std::vector<const SaveRec*>> children;
  for (const SaveRec* s : saves) {
    // Saves with an unknown outcome stay in, as they may have replaced the version before the
    // station died.
    if (s->action == Action::kAdd || s->before.empty()) continue;
    if (s->ended && s->outcome == Outcome::kRefused) continue;
    children[{s->file, tag_in(s->before[tag_field(s->file)])}].push_back(s);
  }
  const std::vector<const SaveRec*> none;
  auto kids_of = [&](const VersionKey& k) -> const std::vector<const SaveRec*>& {
    auto it = children.find(k);
    return it == children.end() ? none : it->second;
  };
  auto version_of = [&](const SaveRec& s) -> const Version* {
    if (s.action == Action::kDelete || s.after.empty()) return nullptr;
    auto it = versions.find({s.file, tag_in(s.after[tag_field(s.file)])});
    return it == versions.end() ? nullptr : &it->second;
  };

  for (const auto& [key, v] : versions) {
    // A proved version may be missing if a delete or a proved version started from it. With A,
    // then B, then C, and C alone in the file, B accounts for A and C for B. If C were never
    // proved, B would count as lost.
    if (!v.evidenced || present.count(key)) continue;
    bool replaced = false;
    for (const SaveRec* c : kids_of(key)) {
      const Version* cv = version_of(*c);
      if (c->action == Action::kDelete || (cv && cv->evidenced)) replaced = true;
    }
    if (!replaced) {
      ++f.lost;
      detail("lost update: " + key.second + " (" +
             (v.origin >= 0 ? describe(*saves[v.origin]) : std::string("initial data")) +
             ") is gone and no later save started from it");
    }
  }
  for (const SaveRec* s : saves) {
    if (s->action != Action::kDelete || !s->ended || s->outcome != Outcome::kStored) continue;
    const VersionKey k{s->file, tag_in(s->before[tag_field(s->file)])};
    if (present.count(k)) {
      ++f.lost;
      detail("lost delete: " + describe(*s) + " reported " + k.second +
             " deleted; it is still there");
    }
  }
  // Whether the record was deleted at `key` or at any version after it: a
  // change that started before then is added anew.
  auto deleted_after = [&](const VersionKey& key) {
    // Walks forward through proved successors until it meets a delete. `done` keeps a version from
    // being visited twice, so the walk ends even if the links form a circle.
    std::vector<VersionKey> todo{key};
    std::set<VersionKey> done;
    while (!todo.empty()) {
      const VersionKey k = todo.back();
      todo.pop_back();
      if (!done.insert(k).second) continue;
      for (const SaveRec* c : kids_of(k)) {
        if (c->action == Action::kDelete) return true;
        const Version* cv = version_of(*c);
        if (cv && cv->evidenced) todo.push_back({c->file, tag_in(c->after[tag_field(c->file)])});
      }
    }
    return false;
  };
  for (const auto& [key, kids] : children) {
    int in_place = 0;
    for (const SaveRec* c : kids) {
      const Version* cv = version_of(*c);
      if (c->action == Action::kChange && cv && cv->evidenced) ++in_place;
    }
    // Two changes that both started from V and both left proof mean that one overwrote the other
    // unseen, unless a delete after V explains the second record.
    if (in_place >= 2 && !deleted_after(key)) {
      ++f.forks;
      detail("fork: " + std::to_string(in_place) + " changes of " + key.second +
             " stored side by side");
    }
  }

  // A refusal shows what another station stored after our version.
  for (const SaveRec* s : saves) {
    if (!s->ended || s->outcome != Outcome::kRefused) continue;
    const int tf = tag_field(s->file);
    const std::string from = tag_in(s->before[tf]);
    const std::string shown = tag_in(s->seen[tf]);
    if (shown == from) {
      // Only the options' date, which every start-up stamps, may differ.
      if (s->seen == s->before) {
        ++f.bad_refusals;
        detail(describe(*s) + " was refused, yet showed the record it had read");
      }
      continue;
    }
    bool later = false;
    std::string at = shown;
    // Walks back from the version shown, each step going to the one its save started from. If C
    // was shown, C started from B and B from A, a save that began at A is cleared in two steps.
    // Initial data or an add ends the chain, and the guard bounds it.
    for (int guard = 0; guard < 1000000 && !later; ++guard) {
      auto it = versions.find({s->file, at});
      if (it == versions.end() || it->second.origin < 0) break;
      const SaveRec& o = *saves[it->second.origin];
      if (o.before.empty()) break;
      at = tag_in(o.before[tf]);
      later = at == from;
    }
    if (later) continue;
    // No chain leads back, but the old record was deleted, so the one shown is counted apart from
    // the wrong refusals.
    if (deleted_after({s->file, from})) {
      ++f.reused_numbers;
      detail(describe(*s) + " started on deleted " + from + " and was shown " + shown +
             ", added since under the same record number");
    } else {
      ++f.bad_refusals;
      detail(describe(*s) + " was refused showing " + shown + ", which was not written after " +
             from);
    }
  }

  for (const SaveRec* s : saves) {
    if (s->ended) continue;
    ++f.unacknowledged;
    // With no outcome logged, the data must tell: a delete landed if its record is gone at the
    // end, another save if its version was proved.
    bool landed = false;
    if (s->action == Action::kDelete) {
      landed = !present.count({s->file, tag_in(s->before[tag_field(s->file)])});
    } else if (const Version* v = version_of(*s)) {
      landed = v->evidenced;
    }
    if (landed) ++f.unacknowledged_landed;
  }
  return f;
}

}  // namespace parcelo::stations
