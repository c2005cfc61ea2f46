// A station's user: reads the screen the way a person does, picks a task
// (change a recipient, often one of a few hot ones; add, delete, browse,
// print labels, edit a sender or the options), types at a scaled-down human
// pace and logs what every save showed.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "stations.h"
#include "stations_screen.h"

namespace parcelo::stations {

// The station's log file: one line per record.
class Log {
 public:
  explicit Log(int fd) : fd_(fd) {}
  void line(std::string s) {
    s += '\n';
    const char* p = s.data();
    size_t n = s.size();
    while (n > 0) {
      const ssize_t w = ::write(fd_, p, n);
      if (w <= 0) return;
      p += w;
      n -= static_cast<size_t>(w);
    }
  }

 private:
  int fd_;
};

enum class Pause { kNone, kReaction, kThink, kReview };

struct Step {
  std::vector<int> keys;
  Pause pause = Pause::kReaction;
  bool typing = false;  // keys after the first come at typing pace
  bool save = false;    // the last key runs a write
};

inline Step key_step(int k, Pause p = Pause::kReaction) {
  Step s;
  s.keys = {k};
  s.pause = p;
  return s;
}

enum class Task {
  kChangeHot,
  kChangeCold,
  kAdd,
  kDelete,
  kBrowse,
  kPrintFed,
  kPrintExp,
  kFedSender,
  kExpSender,
  kOptions,
};
struct TaskWeight {
  Task task;
  int weight;
};
constexpr TaskWeight kTasks[] = {
    {Task::kChangeHot, 30}, {Task::kChangeCold, 10}, {Task::kAdd, 10},     {Task::kDelete, 8},
    {Task::kBrowse, 14},    {Task::kPrintFed, 8},    {Task::kPrintExp, 5}, {Task::kFedSender, 4},
    {Task::kExpSender, 3},  {Task::kOptions, 4},
};

enum class Phase { kPick, kGo, kLocate, kBar, kOpen, kReview, kAfterSave, kBrowse, kPrint };

class User {
 public:
  User(const StationArgs& a, Log& log)
      : a_(a),
        log_(log),
        rng_(a.seed * 0x9E3779B97F4A7C15ull ^ (uint64_t(a.slot) << 20) ^ uint64_t(a.incarnation)) {}

  // Called at every wait for a key with nothing left to type: first what
  // a save just given showed, then the next thing to do.
  void observe(const Snapshot& s, int64_t shown_ns) {
    if (saving_) resolve(s, shown_ns);
  }
  Step decide(const Snapshot& s);
  // The last key of a save step was just given to the program.
  void save_given(int64_t now);
  int64_t pause_ns(Pause p);
  int64_t typing_ns() { return scaled(uniform(80, 220)); }

 private:
  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(int percent) { return uniform(1, 100) <= percent; }
  int64_t scaled(int human_ms) { return static_cast<int64_t>(human_ms * a_.pace * 1e6); }
  template <typename T, size_t N>
  const T& pick(const T (&items)[N]) {
    return items[uniform(0, static_cast<int>(N) - 1)];
  }

  Step done() {
    phase_ = Phase::kPick;
    return Step{{}, Pause::kNone, false, false};
  }
  Step task_step(const Snapshot& s, const View& v);
  Step recipient_task(const Snapshot& s, const View& v);
  Step form_task(const Snapshot& s, const View& v, FileId f);
  Step browse_step();
  Step print_task(const Snapshot& s, const View& v);
  Step locate(const Snapshot& s, const std::string& text);
  Step edit_keys(const Snapshot& s, FileId f);
  Step review(const Snapshot& s, FileId f);
  Step after_save(const View& v, Where form);
  void resolve(const Snapshot& s, int64_t shown_ns);
  // Tells the driver, when this station is a fault victim, that a save is
  // about to come ('P': its key is queued) or was just given ('S'), and
  // whether its record is one that others want too (a hot recipient, a
  // sender, the options).
  void notify(char what) {
    if (a_.notify_fd < 0) return;
    const bool hot =
        action_ != Action::kAdd &&
        (file_ != FileId::kTo || (!before_.empty() && before_[0].rfind("HOT", 0) == 0));
    const std::string msg = std::string(1, what) + " " + std::to_string(a_.slot) + " " +
                            static_cast<char>(file_) + " " + std::to_string(now_ns()) + " " +
                            (hot ? "1" : "0") + "\n";
    [[maybe_unused]] ssize_t w = ::write(a_.notify_fd, msg.data(), msg.size());
  }
  void note(const std::string& what, const std::string& detail) {
    log_.line("X " + what + " " + percent_encode(detail));
  }

  std::string new_tag() { return make_tag(a_.slot, a_.incarnation, ++seq_); }
  std::string digits(int n) {
    std::string d(1, static_cast<char>('1' + uniform(0, 8)));
    while (static_cast<int>(d.size()) < n) d += static_cast<char>('0' + uniform(0, 9));
    return d;
  }
  static void type_into(std::vector<int>& keys, std::string_view text, int width) {
    std::string t(text.substr(0, std::min<size_t>(text.size(), width)));
    t.resize(width, ' ');  // overwrite fields: blanks wipe what was there
    for (char c : t) keys.push_back(static_cast<unsigned char>(c));
  }

  const StationArgs& a_;
  Log& log_;
  std::mt19937_64 rng_;
  int seq_ = 0;

  Task task_ = Task::kBrowse;
  Phase phase_ = Phase::kPick;
  int nav_steps_ = 0;
  int tries_ = 0;
  int attempts_ = 0;
  int left_ = 0;  // browse keys or labels still to go
  std::string target_;
  FileId file_ = FileId::kTo;
  Action action_ = Action::kChange;
  Tuple before_, after_;
  std::string tag_;
  int unknown_ = 0;

  // The save in flight.
  bool saving_ = false;
  int save_seq_ = 0;
  int64_t save_ns_ = 0;
  bool resolved_ = false;
  Outcome outcome_ = Outcome::kStored;
  Tuple seen_;
};

}  // namespace parcelo::stations
