// The load driver's oracle: reads every station's log and the data files as
// the run left them, and judges the run.
//
// Every save writes a unique tag into one field (recipients and senders:
// the company; options: the 10 CPI code), so each record's text names the
// save that wrote it, and each save names the version it started from (the
// record its form showed when it opened, or the values a refusal showed).
// That gives each record a chain of versions without any clock:
//   - a version that ever existed (initial, reported stored, or seen
//     anywhere) is in the file at the end, or a later save started from it
//     (a stored one, or one whose outcome is unknown and that left a trace);
//   - two in-place successors of one version need a delete between them
//     (a change of a deleted record is added anew);
//   - a refused save showed a version written after the one it started
//     from;
//   - every record seen on a screen or left in a file equals, field by
//     field, the save its tag names (no record half written);
//   - a stored delete's record is gone.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "stations.h"

namespace parcelo::stations {

struct SaveRec {
  int slot = 0, incarnation = 0, seq = 0;
  FileId file = FileId::kTo;
  Action action = Action::kChange;
  int64_t given_ns = 0;
  Tuple before, after;  // before: empty for an add
  bool ended = false;   // false: the station died before the screen showed
  Outcome outcome = Outcome::kFailed;
  int64_t latency_ns = 0;
  Tuple seen;
  std::string message;
};

struct StationLog {
  int slot = 0, incarnation = 0;
  int64_t pid = 0, spawned_ns = 0, ready_ns = 0;
  int64_t station_key = 0;  // on the server: what its holds name
  bool clean_end = false;
  std::string end_how;
  long keys = 0;
  std::vector<std::pair<int64_t, int64_t>> samples;  // key given, latency
  std::vector<SaveRec> saves;
  std::vector<std::pair<std::string, std::string>> notes;
};

bool read_station_log(const std::string& path, StationLog& out);

// The data as it was before the run and as it is after.
using Contents = std::map<FileId, std::vector<Tuple>>;

struct Findings {
  int lost = 0;             // versions gone without a successor
  int half_written = 0;     // a record unlike the save its tag names
  int unknown_records = 0;  // a record whose tag names no save
  int duplicates = 0;       // a tag in two records
  int forks = 0;            // two in-place successors of one version
  int bad_refusals = 0;     // a refusal that showed no later version
  int reused_numbers =
      0;                  // a refusal that showed another record added under a deleted one's number
  int sender_counts = 0;  // a single-record file not holding one record
  int unacknowledged = 0;  // saves whose station died before the outcome showed
  int unacknowledged_landed = 0;
  std::vector<std::string> details;  // one line each, for the report
};

Findings judge(const Contents& initial, const Contents& final_data,
               const std::vector<StationLog>& logs);

}  // namespace parcelo::stations
