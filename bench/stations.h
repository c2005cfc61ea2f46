// The many-stations load driver: what the driver, its stations and its
// oracle share. See bench/stations.cpp for the run as a whole.
//
// Each station writes one log file, a line per event, with write(2) so
// that a station killed at any moment leaves every line it finished:
//   S <slot> <incarnation> <pid> <spawned ns> <ready ns> <key>  first key wait
//                                              (key: its server station key, or 0)
//   B <seq> <file> <action> <ns> <before> <after>            save key given
//   E <seq> <outcome> <ns> <latency ns> <seen> <message>     what the screen said
//   L <delivered ns>:<latency ns> ...                        key-to-screen samples
//   X <what> <detail>                                        something unexpected
//   Z <keys>                                                 clean end
// Times are CLOCK_MONOTONIC, shared by every process on the host. Records
// ("tuples") are their fields without trailing blanks, each percent-encoded,
// joined by commas; "-" is no record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/layout.h"

namespace parcelo::stations {

int64_t now_ns();  // CLOCK_MONOTONIC

// The data files a station saves to, by the letter its log uses.
enum class FileId : char { kTo = 'T', kFrom = 'F', kMail = 'M', kCtl = 'C' };
const FileDef& file_def(FileId f);
// The field that carries a save's tag, and a field left out of every
// comparison (the options' date, which every start-up stamps); -1: none.
int tag_field(FileId f);
int ignored_field(FileId f);

enum class Action : char { kAdd = 'A', kChange = 'C', kDelete = 'D' };
enum class Outcome : char {
  kStored = 'S',   // the form closed: the program reported the save done
  kRefused = 'R',  // "CHANGED BY ANOTHER STATION" with the stored values
  kFailed = 'F',   // a stop prompt, or the form stayed open for another reason
};

using Tuple = std::vector<std::string>;

// A tag names one save: "@", two base-36 digits of the station's slot, one
// of its incarnation, five of its save sequence. Slot 0 is the initial data.
std::string make_tag(int slot, int incarnation, int seq);
// The tag inside a field's text; empty when there is none.
std::string tag_in(std::string_view text);

std::string encode_tuple(const Tuple& t);
bool decode_tuple(std::string_view s, Tuple& out);
std::string percent_encode(std::string_view s);
std::string percent_decode(std::string_view s);

// Parameters of one station process (its command line in child mode).
struct StationArgs {
  int slot = 1;
  int incarnation = 0;
  uint64_t seed = 1;
  std::string data_dir;
  std::string log_path;
  int64_t spawned_ns = 0;
  int64_t deadline_ns = 0;
  int lock_timeout_ms = 2000;
  double pace = 0.1;
  int notify_fd = -1;  // the driver's fault pipe; -1: not a fault victim
};

// The name a station's server connection goes by, so that the driver can
// find its session.
inline std::string station_app_name(int64_t pid) {
  return "parcelo-station-" + std::to_string(pid);
}

// Runs the program as one station; the process exit status.
int run_station(const StationArgs& a);

// Names of the initial data, shared by the set-up and the stations.
constexpr int kHotRecipients = 4;
std::string hot_name(int i);  // "HOT ALPHA" ...
constexpr int kSurnames = 12;
std::string_view surname(int i);  // "ADAMS" ...
constexpr int kColdPerSurname = 25;
std::string cold_name(int surname_index, int n);  // "ADAMS 007"

}  // namespace parcelo::stations
