// One station of the load driver: the whole program (shell and every
// subsystem, the system clock and the real label devices) on a terminal
// whose keys come from a seeded user. The user reads the screen the way a
// person does, picks a task (change a recipient, often one of a few hot
// ones; add, delete, browse, print labels, edit a sender or the options),
// types at a scaled-down human pace and notes what every save showed.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "forms/program.h"
#include "labels/system_devices.h"
#include "recfile/record_file.h"
#include "screen/screen.h"
#include "shell/shell.h"
#include "stations.h"
#include "terminal/tty_clock.h"

namespace parcelo::stations {
namespace {

// --- The log ---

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

// --- Reading the screen ---

struct Snapshot {
  Cell cells[kRows][kCols];
  std::string text(int row, int col, int width) const {
    std::string s;
    for (int c = col; c < col + width && c <= kCols; ++c)
      s += static_cast<char>(cells[row - 1][c - 1].ch);
    return s;
  }
  // A field's text without trailing blanks, as the data file keeps it.
  std::string value(int row, int col, int width) const {
    std::string s = text(row, col, width);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  uint8_t attr(int row, int col) const { return cells[row - 1][col - 1].attr; }
  bool row_has(int row, std::string_view what) const {
    return text(row, 1, kCols).find(what) != std::string::npos;
  }
  std::string dump() const {
    std::string out;
    for (int r = 1; r <= kRows; ++r) {
      std::string t = value(r, 1, kCols);
      out += t + "|";
    }
    return out;
  }
};

struct FieldPos {
  int row, col, width;
};
// Screen positions of each form's fields, in record field order.
constexpr FieldPos kRecipFields[] = {{9, 29, 18},  {10, 29, 12}, {11, 29, 25}, {12, 29, 5},
                                     {13, 29, 31}, {14, 29, 15}, {15, 29, 2},  {16, 29, 5}};
constexpr FieldPos kFedFields[] = {{8, 31, 11},  {9, 31, 25}, {10, 31, 12},
                                   {11, 31, 30}, {12, 31, 5}, {13, 31, 30},
                                   {14, 31, 15}, {15, 31, 2}, {16, 31, 5}};
constexpr FieldPos kExpFields[] = {{8, 31, 12},  {9, 31, 26}, {10, 31, 30}, {11, 31, 30},
                                   {12, 31, 15}, {13, 31, 2}, {14, 31, 10}};
constexpr FieldPos kCtlFields[] = {{7, 51, 10}, {9, 51, 10}, {10, 51, 8}, {12, 51, 3},
                                   {14, 51, 3}, {16, 51, 4}, {15, 51, 3}};

std::vector<FieldPos> fields_of(FileId f) {
  switch (f) {
    case FileId::kTo:
      return {std::begin(kRecipFields), std::end(kRecipFields)};
    case FileId::kFrom:
      return {std::begin(kFedFields), std::end(kFedFields)};
    case FileId::kMail:
      return {std::begin(kExpFields), std::end(kExpFields)};
    case FileId::kCtl:
      break;
  }
  return {std::begin(kCtlFields), std::end(kCtlFields)};
}

Tuple read_form(const Snapshot& s, FileId f) {
  Tuple t;
  for (const FieldPos& p : fields_of(f)) t.push_back(s.value(p.row, p.col, p.width));
  return t;
}

// The message line of the forms that have one.
std::string message_of(const Snapshot& s, FileId f) {
  std::string m = f == FileId::kTo ? s.text(7, 26, 30) : s.text(6, 25, 30);
  const size_t a = m.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return m.substr(a, m.find_last_not_of(' ') - a + 1);
}

std::string stop_message(const Snapshot& s) {
  std::string m = s.value(11, 15, 50);
  const size_t a = m.find_first_not_of(' ');
  return a == std::string::npos ? "" : m.substr(a);
}

enum class Where {
  kUnknown,
  kBar,
  kPullDown,
  kList,
  kRecipForm,
  kFedForm,
  kExpForm,
  kOptions,
  kStop
};
struct View {
  Where where = Where::kUnknown;
  int pull_down = -1;
  int list_mode = 0;
};

struct PullDownPos {
  int col;
  std::vector<std::string_view> items;
};
const PullDownPos kPullDowns[] = {
    {4, {"Edit Fed Express Sender Info", "Edit Express Mail Sender Info", "Edit Recipients List"}},
    {21,
     {"Print Fed Express Labels from list", "Print Fed Express Labels one time",
      "Print Express Mail labels from list", "Print Express Mail labels one time"}},
    {38, {"Edit Program Options", "Edit Color Scheme"}},
    {71, {"Quit"}},
};
constexpr int kBarCols[] = {4, 21, 38, 71};
constexpr uint8_t kBarHighlight = 0x21, kItemHighlight = 0x31, kListBar = 0x71;
constexpr int kListTop = 7, kListRows = 12, kListNameCol = 17, kListBarCol = 16;

View classify(const Snapshot& s) {
  View v;
  if (s.row_has(9, " Program Stop ")) {
    v.where = Where::kStop;
  } else if (s.text(6, 33, 16) == "Update Recipient") {
    v.where = Where::kRecipForm;
  } else if (s.text(5, 18, 43) == "Update Sender Information (Federal Express)") {
    v.where = Where::kFedForm;
  } else if (s.text(5, 20, 40) == "Update Sender Information (Express-Mail)") {
    v.where = Where::kExpForm;
  } else if (s.text(5, 30, 20) == "Edit Program Options") {
    v.where = Where::kOptions;
  } else if (s.row_has(3, "Display Recipients")) {
    v.where = Where::kList;
    v.list_mode = 1;
  } else if (s.row_has(3, "Choose Recipient  (Federal Express)")) {
    v.where = Where::kList;
    v.list_mode = 2;
  } else if (s.row_has(3, "Choose Recipient  (Express Mail)")) {
    v.where = Where::kList;
    v.list_mode = 3;
  } else {
    for (int i = 0; i < 4; ++i) {
      const PullDownPos& p = kPullDowns[i];
      if (s.text(7, p.col, static_cast<int>(p.items[0].size())) == p.items[0]) {
        v.where = Where::kPullDown;
        v.pull_down = i;
        return v;
      }
    }
    if (s.text(5, 4, 10) == "Edit Lists" && s.row_has(1, "Parcelo")) v.where = Where::kBar;
  }
  return v;
}

enum class Target { kRecipList, kFedList, kExpList, kFedForm, kExpForm, kOptions };
struct Route {
  int bar, item;
};
Route route_of(Target t) {
  switch (t) {
    case Target::kRecipList:
      return {0, 2};
    case Target::kFedList:
      return {1, 0};
    case Target::kExpList:
      return {1, 2};
    case Target::kFedForm:
      return {0, 0};
    case Target::kExpForm:
      return {0, 1};
    case Target::kOptions:
      break;
  }
  return {2, 0};
}

bool at(const View& v, Target t) {
  switch (t) {
    case Target::kRecipList:
      return v.where == Where::kList && v.list_mode == 1;
    case Target::kFedList:
      return v.where == Where::kList && v.list_mode == 2;
    case Target::kExpList:
      return v.where == Where::kList && v.list_mode == 3;
    case Target::kFedForm:
      return v.where == Where::kFedForm;
    case Target::kExpForm:
      return v.where == Where::kExpForm;
    case Target::kOptions:
      break;
  }
  return v.where == Where::kOptions;
}

// The list row under the bar (1-12), 0 when none shows.
int list_bar_row(const Snapshot& s) {
  for (int r = 0; r < kListRows; ++r)
    if (s.attr(kListTop + r, kListBarCol) == kListBar) return r + 1;
  return 0;
}
std::string list_name(const Snapshot& s, int bar_row) {
  return bar_row ? s.value(kListTop + bar_row - 1, kListNameCol, 18) : "";
}

// --- The user ---

enum class Pause { kNone, kReaction, kThink, kReview };

struct Step {
  std::vector<int> keys;
  Pause pause = Pause::kReaction;
  bool typing = false;  // keys after the first come at typing pace
  bool save = false;    // the last key runs a write
};

Step key_step(int k, Pause p = Pause::kReaction) {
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

constexpr std::string_view kWords[] = {"Northwind", "Harbor",  "Summit",  "Juniper",
                                       "Lakeside",  "Granite", "Cedar",   "Beacon",
                                       "Orchard",   "Prairie", "Redwood", "Meridian"};
constexpr std::string_view kStreets[] = {"Main Street",   "Alder Avenue",    "Pike Place",
                                         "Market Street", "Congress Avenue", "Blake Street"};
constexpr std::string_view kCities[] = {"Portland", "Seattle", "Austin",
                                        "Denver",   "Boston",  "Chicago"};
constexpr std::string_view kStates[] = {"OR", "WA", "TX", "CO", "MA", "IL"};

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

// Moves towards the task's screen; an empty step once it is there.
Step go_towards(const Snapshot& s, const View& v, Target t, int& nav_steps) {
  if (at(v, t)) return Step{};
  ++nav_steps;
  const Route r = route_of(t);
  switch (v.where) {
    case Where::kRecipForm:
    case Where::kFedForm:
    case Where::kExpForm:
    case Where::kOptions:
      return key_step(key::kCtrlEsc);
    case Where::kPullDown: {
      if (v.pull_down != r.bar) return key_step(key::kEsc);
      int h = -1;
      for (size_t i = 0; i < kPullDowns[r.bar].items.size(); ++i)
        if (s.attr(7 + static_cast<int>(i), kPullDowns[r.bar].col) == kItemHighlight)
          h = static_cast<int>(i);
      if (h == r.item) return key_step(key::kEnter);
      return key_step(h < r.item ? key::kDown : key::kUp);
    }
    case Where::kBar: {
      int b = -1;
      for (int i = 0; i < 4; ++i)
        if (s.attr(5, kBarCols[i]) == kBarHighlight) b = i;
      if (b == r.bar) return key_step(key::kDown);
      return key_step(b < r.bar ? key::kRight : key::kLeft);
    }
    case Where::kList:
    case Where::kStop:
    case Where::kUnknown:
      break;
  }
  return key_step(key::kEsc);
}

int64_t User::pause_ns(Pause p) {
  switch (p) {
    case Pause::kNone:
      return 0;
    case Pause::kReaction:
      return scaled(uniform(250, 600));
    case Pause::kThink:
      return scaled(uniform(600, 2500));
    case Pause::kReview:
      break;
  }
  return scaled(uniform(400, 1200));
}

Step User::decide(const Snapshot& s) {
  const View v = classify(s);
  if (v.where == Where::kStop) {
    note("stop", stop_message(s));
    return key_step(key::kEnter, Pause::kThink);
  }
  if (v.where == Where::kUnknown) {
    if (unknown_++ % 20 == 0) note("screen", s.dump());
  }
  for (int guard = 0; guard < 4; ++guard) {
    if (phase_ == Phase::kPick) {
      int total = 0;
      for (const TaskWeight& w : kTasks) total += w.weight;
      int r = uniform(1, total);
      for (const TaskWeight& w : kTasks) {
        if ((r -= w.weight) <= 0) {
          task_ = w.task;
          break;
        }
      }
      phase_ = Phase::kGo;
      nav_steps_ = tries_ = attempts_ = 0;
    }
    Step st = task_step(s, v);
    if (!st.keys.empty()) return st;
  }
  return key_step(key::kEsc);
}

Step User::task_step(const Snapshot& s, const View& v) {
  switch (task_) {
    case Task::kChangeHot:
    case Task::kChangeCold:
    case Task::kAdd:
    case Task::kDelete:
      return recipient_task(s, v);
    case Task::kBrowse:
      if (phase_ == Phase::kGo) {
        if (nav_steps_ > 40) {
          note("lost", "recipient list");
          return done();
        }
        Step st = go_towards(s, v, Target::kRecipList, nav_steps_);
        if (!st.keys.empty()) return st;
        phase_ = Phase::kBrowse;
        left_ = uniform(3, 8);
      }
      if (left_-- <= 0 || !at(v, Target::kRecipList)) return done();
      return browse_step();
    case Task::kPrintFed:
    case Task::kPrintExp:
      return print_task(s, v);
    case Task::kFedSender:
      return form_task(s, v, FileId::kFrom);
    case Task::kExpSender:
      return form_task(s, v, FileId::kMail);
    case Task::kOptions:
      break;
  }
  return form_task(s, v, FileId::kCtl);
}

Step User::locate(const Snapshot& s, const std::string& text) {
  Step st;
  st.pause = Pause::kThink;
  st.typing = true;
  // Whatever the locator still holds goes first.
  const std::string held = s.value(5, 35, 18);
  for (size_t i = 0; i < held.size(); ++i) st.keys.push_back(key::kBackspace);
  for (char c : text) st.keys.push_back(static_cast<unsigned char>(c));
  return st;
}

Step User::recipient_task(const Snapshot& s, const View& v) {
  switch (phase_) {
    case Phase::kGo: {
      if (nav_steps_ > 40) {
        note("lost", "recipient list");
        return done();
      }
      Step st = go_towards(s, v, Target::kRecipList, nav_steps_);
      if (!st.keys.empty()) return st;
      file_ = FileId::kTo;
      if (task_ == Task::kAdd) {
        action_ = Action::kAdd;
        phase_ = Phase::kOpen;
        return key_step(key::kIns, Pause::kThink);
      }
      action_ = task_ == Task::kDelete ? Action::kDelete : Action::kChange;
      phase_ = Phase::kLocate;
      [[fallthrough]];
    }
    case Phase::kLocate:
      if (task_ == Task::kChangeHot) {
        target_ = hot_name(uniform(0, kHotRecipients - 1));
      } else if (chance(25)) {
        target_ = "NEW";
      } else {
        target_ = std::string(surname(uniform(0, kSurnames - 1))) + " 0" +
                  static_cast<char>('0' + uniform(0, 2));
      }
      phase_ = Phase::kBar;
      return locate(s, target_);
    case Phase::kBar: {
      if (v.where != Where::kList) return done();
      const std::string name = list_name(s, list_bar_row(s));
      if (task_ == Task::kChangeHot) {
        if (name != target_) {
          if (++tries_ > 2) return done();
          phase_ = Phase::kLocate;
          return recipient_task(s, v);
        }
      } else if (name.empty() || name.rfind("HOT", 0) == 0) {
        if (++tries_ > 3) return done();
        return key_step(key::kDown);
      }
      target_ = name;
      phase_ = Phase::kOpen;
      return key_step(action_ == Action::kDelete ? key::kDel : key::kEnter);
    }
    case Phase::kOpen:
      // The record may have gone meanwhile: the list only rebuilt its page.
      if (v.where != Where::kRecipForm) return done();
      before_ = action_ == Action::kAdd ? Tuple{} : read_form(s, FileId::kTo);
      if (action_ != Action::kAdd && before_[0] != target_)
        note("form", "opened " + before_[0] + " for " + target_);
      return edit_keys(s, FileId::kTo);
    case Phase::kReview:
      if (v.where != Where::kRecipForm) {
        note("form", "closed before its save");
        return done();
      }
      return review(s, FileId::kTo);
    case Phase::kAfterSave:
      return after_save(v, Where::kRecipForm);
    default:
      break;
  }
  return done();
}

// The keys that make this save's entries, from the form's first entry
// field; then the review.
Step User::edit_keys(const Snapshot& s, FileId f) {
  Step st;
  st.pause = Pause::kThink;
  st.typing = true;
  std::vector<int>& k = st.keys;
  tag_ = new_tag();
  const std::string company = std::string(pick(kWords)) + " " + tag_;
  phase_ = Phase::kReview;
  switch (f) {
    case FileId::kTo:
      if (action_ == Action::kDelete) {
        // The form waits on its delete field; Enter deletes.
        phase_ = Phase::kReview;
        return Step{{}, Pause::kNone, false, false};
      }
      if (action_ == Action::kAdd) {
        const std::string name = "NEW " + tag_.substr(1);
        type_into(k, name, 18);
        k.push_back(key::kEnter);
        type_into(k, digits(10), 10);
        k.push_back(key::kEnter);
        type_into(k, company, 25);
        k.push_back(key::kEnter);
        if (chance(30)) type_into(k, std::to_string(uniform(1, 99)) + "F", 5);
        k.push_back(key::kEnter);
        const std::string street =
            std::to_string(uniform(1, 9999)) + " " + std::string(pick(kStreets));
        type_into(k, street, 31);
        k.push_back(key::kEnter);
        const int c = uniform(0, 5);
        type_into(k, kCities[c], 15);
        k.push_back(key::kEnter);
        type_into(k, kStates[c], 2);
        k.push_back(key::kEnter);
        type_into(k, digits(5), 5);
        return st;
      }
      k.push_back(key::kEnter);  // name kept
      if (chance(30)) {
        const std::string d = digits(10);
        for (char c : d) k.push_back(c);
      }
      k.push_back(key::kEnter);
      type_into(k, company, 25);
      return st;
    case FileId::kFrom:
    case FileId::kMail: {
      k.push_back(key::kEnter);                          // account
      k.push_back(key::kEnter);                          // name
      if (f == FileId::kFrom) k.push_back(key::kEnter);  // phone
      type_into(k, company, 30);
      return st;
    }
    case FileId::kCtl:
      break;
  }
  type_into(k, tag_, 10);
  k.push_back(key::kEnter);
  k.push_back(key::kEnter);  // uncompressed code
  k.push_back(key::kEnter);  // date
  for (int i = 0; i < 3; ++i) {
    const int r = uniform(0, 2);
    if (r == 1) k.push_back('Y');
    if (r == 2) k.push_back('N');
    k.push_back(key::kEnter);
  }
  type_into(k, chance(50) ? "NUL" : "+LBL", 4);
  (void)s;
  return st;
}

// Checks the entries on the screen and gives the key that saves them.
Step User::review(const Snapshot& s, FileId f) {
  after_ = read_form(s, f);
  const int tf = tag_field(f);
  if (action_ != Action::kDelete && tag_in(after_[tf]) != tag_) {
    note("typing", "the form shows " + after_[tf] + " for " + tag_);
    phase_ = Phase::kPick;
    return key_step(key::kCtrlEsc);
  }
  if (action_ == Action::kDelete) after_ = before_;
  Step st;
  st.pause = Pause::kReview;
  st.save = true;
  if (action_ == Action::kDelete) {
    // The first try confirms on the delete field; after a refusal the form
    // is back on its first entry field and Ctrl-Enter passes through.
    st.keys = {attempts_ == 0 ? key::kEnter : key::kCtrlEnter};
  } else if (f == FileId::kTo && chance(25)) {
    // Enter through the remaining fields; the last one's Enter saves.
    st.typing = true;
    const int from = action_ == Action::kAdd ? 7 : 2;
    for (int i = from; i < 8; ++i) st.keys.push_back(key::kEnter);
  } else if (f == FileId::kCtl && chance(50)) {
    st.keys = {key::kEnter};  // the device field is the last
  } else {
    st.keys = {key::kCtrlEnter};
  }
  if (st.keys.empty()) st.keys = {key::kCtrlEnter};
  phase_ = Phase::kAfterSave;
  notify('P');
  return st;
}

void User::save_given(int64_t now) {
  saving_ = true;
  resolved_ = false;
  save_seq_ = seq_;
  save_ns_ = now;
  log_.line("B " + std::to_string(save_seq_) + " " + static_cast<char>(file_) + " " +
            static_cast<char>(action_) + " " + std::to_string(now) + " " +
            (action_ == Action::kAdd ? std::string("-") : encode_tuple(before_)) + " " +
            encode_tuple(after_));
  notify('S');
}

void User::resolve(const Snapshot& s, int64_t shown_ns) {
  saving_ = false;
  resolved_ = true;
  const View v = classify(s);
  const Where form = file_ == FileId::kTo     ? Where::kRecipForm
                     : file_ == FileId::kFrom ? Where::kFedForm
                     : file_ == FileId::kMail ? Where::kExpForm
                                              : Where::kOptions;
  std::string message;
  seen_.clear();
  if (v.where == Where::kStop) {
    outcome_ = Outcome::kFailed;
    message = stop_message(s);
  } else if (v.where != form) {
    outcome_ = Outcome::kStored;
  } else if (file_ == FileId::kCtl) {
    // The options window has no message line: a refusal shows the other
    // station's options in place of ours.
    const Tuple shown = read_form(s, file_);
    if (tag_in(shown[tag_field(file_)]) != tag_) {
      outcome_ = Outcome::kRefused;
      seen_ = shown;
    } else {
      outcome_ = Outcome::kFailed;
      message = "the form stayed open";
    }
  } else {
    message = message_of(s, file_);
    if (message == "CHANGED BY ANOTHER STATION") {
      outcome_ = Outcome::kRefused;
      seen_ = read_form(s, file_);
    } else {
      outcome_ = Outcome::kFailed;
    }
  }
  log_.line("E " + std::to_string(save_seq_) + " " + static_cast<char>(outcome_) + " " +
            std::to_string(now_ns()) + " " + std::to_string(shown_ns - save_ns_) + " " +
            (seen_.empty() ? std::string("-") : encode_tuple(seen_)) + " " +
            percent_encode(message.empty() ? "-" : message));
}

Step User::after_save(const View& v, Where form) {
  if (!resolved_) return done();
  if (outcome_ == Outcome::kRefused && v.where == form) {
    // Enter the changes again over the other station's values.
    if (++attempts_ < 3 && (action_ != Action::kDelete || chance(50))) {
      before_ = seen_;
      phase_ = Phase::kOpen;
      return Step{};
    }
    phase_ = Phase::kPick;
    return key_step(key::kCtrlEsc, Pause::kThink);
  }
  if (v.where == form) {
    // A failed write leaves the form open with the entries: give up on it.
    phase_ = Phase::kPick;
    return key_step(key::kCtrlEsc, Pause::kThink);
  }
  return done();
}

Step User::form_task(const Snapshot& s, const View& v, FileId f) {
  const Target t = f == FileId::kFrom   ? Target::kFedForm
                   : f == FileId::kMail ? Target::kExpForm
                                        : Target::kOptions;
  const Where w = f == FileId::kFrom   ? Where::kFedForm
                  : f == FileId::kMail ? Where::kExpForm
                                       : Where::kOptions;
  switch (phase_) {
    case Phase::kGo: {
      if (nav_steps_ > 40) {
        note("lost", "form");
        return done();
      }
      Step st = go_towards(s, v, t, nav_steps_);
      if (!st.keys.empty()) return st;
      file_ = f;
      action_ = Action::kChange;
      phase_ = Phase::kOpen;
      [[fallthrough]];
    }
    case Phase::kOpen:
      if (v.where != w) return done();
      before_ = read_form(s, f);
      return edit_keys(s, f);
    case Phase::kReview:
      if (v.where != w) return done();
      return review(s, f);
    case Phase::kAfterSave: {
      Step st = after_save(v, w);
      if (st.keys.empty() && phase_ == Phase::kOpen) return form_task(s, v, f);
      return st;
    }
    default:
      break;
  }
  return done();
}

Step User::browse_step() {
  static constexpr int kMoves[] = {key::kDown, key::kDown, key::kDown,     key::kUp,
                                   key::kPgDn, key::kPgUp, key::kCtrlPgUp, key::kCtrlPgDn,
                                   key::kDown, key::kPgDn};
  if (chance(20)) {
    Step st;
    st.pause = Pause::kThink;
    st.typing = true;
    const std::string_view name = surname(uniform(0, kSurnames - 1));
    for (size_t i = 0; i < name.size() && i < 3; ++i) st.keys.push_back(name[i]);
    st.keys.push_back(key::kPgDn);  // ends the locator
    return st;
  }
  return key_step(pick(kMoves));
}

Step User::print_task(const Snapshot& s, const View& v) {
  const Target t = task_ == Task::kPrintFed ? Target::kFedList : Target::kExpList;
  switch (phase_) {
    case Phase::kGo: {
      if (nav_steps_ > 40) {
        note("lost", "label list");
        return done();
      }
      Step st = go_towards(s, v, t, nav_steps_);
      if (!st.keys.empty()) return st;
      phase_ = Phase::kPrint;
      left_ = uniform(1, 3);
      target_ = std::string(surname(uniform(0, kSurnames - 1)));
      return locate(s, target_.substr(0, 3));
    }
    case Phase::kPrint:
      if (!at(v, t) || left_-- <= 0) return done();
      if (left_ % 2 == 0) {
        Step st = key_step(key::kDown, Pause::kReaction);
        st.keys.push_back(key::kEnter);
        return st;
      }
      return key_step(key::kEnter, Pause::kThink);
    default:
      break;
  }
  return done();
}

// --- The terminal ---

class StationTerminal : public Terminal {
 public:
  StationTerminal(const StationArgs& a, Log& log, DataDirectory& data)
      : a_(a), log_(log), data_(data), user_(a, log) {}

  void present(const Cell (&cells)[kRows][kCols], int, int, bool) override {
    std::memcpy(screen_.cells, cells, sizeof screen_.cells);
    last_present_ns_ = now_ns();
  }
  int read_key(int timeout_ms) override;
  void beep() override {}

  // Writes what is left of the samples and the end line.
  void finish(const char* how) {
    flush_samples();
    if (!ended_) log_.line(std::string("Z ") + std::to_string(keys_) + " " + how);
    ended_ = true;
  }

 private:
  struct Queued {
    int key;
    int64_t due;
    bool save;
  };
  void settle() {
    for (int64_t given : pending_) {
      const int64_t shown = last_present_ns_ >= given ? last_present_ns_ : now_ns();
      samples_.emplace_back(given, shown - given);
    }
    pending_.clear();
    if (samples_.size() >= 256) flush_samples();
  }
  void flush_samples() {
    if (samples_.empty()) return;
    std::string line = "L";
    for (auto [t, l] : samples_) line += " " + std::to_string(t) + ":" + std::to_string(l);
    log_.line(std::move(line));
    samples_.clear();
  }
  int deliver(int64_t now) {
    const Queued q = queue_.front();
    queue_.pop_front();
    // A key that saves is timed as a save (its E line), not here.
    if (!q.save) pending_.push_back(now);
    ++keys_;
    if (q.save) user_.save_given(now);
    return q.key;
  }
  static void sleep_ns(int64_t ns) {
    if (ns <= 0) return;
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    nanosleep(&ts, nullptr);
  }

  const StationArgs& a_;
  Log& log_;
  DataDirectory& data_;
  User user_;
  Snapshot screen_{};
  int64_t last_present_ns_ = 0;
  std::deque<Queued> queue_;
  std::vector<int64_t> pending_;
  std::vector<std::pair<int64_t, int64_t>> samples_;
  bool ready_ = false;
  bool ended_ = false;
  long keys_ = 0;
};

int StationTerminal::read_key(int timeout_ms) {
  int64_t now = now_ns();
  if (timeout_ms != 0) {
    // The program waits for a key: every key given so far has been dealt
    // with, and the screen it last presented is what the user sees.
    settle();
    if (!ready_) {
      ready_ = true;
      // The program set its own lock timeout at start; the run's is shorter.
      data_.set_lock_timeout_ms(a_.lock_timeout_ms);
      log_.line("S " + std::to_string(a_.slot) + " " + std::to_string(a_.incarnation) + " " +
                std::to_string(getpid()) + " " + std::to_string(a_.spawned_ns) + " " +
                std::to_string(now));
    }
    if (queue_.empty()) {
      user_.observe(screen_, last_present_ns_);
      if (now >= a_.deadline_ns) {
        finish("deadline");
        throw ProgramEnd{};
      }
      for (int tries = 0; queue_.empty() && tries < 8; ++tries) {
        Step st = user_.decide(screen_);
        int64_t due = now + user_.pause_ns(st.pause);
        for (size_t i = 0; i < st.keys.size(); ++i) {
          if (i > 0) due += st.typing ? user_.typing_ns() : user_.pause_ns(Pause::kReaction);
          queue_.push_back({st.keys[i], due, st.save && i + 1 == st.keys.size()});
        }
      }
    }
  }
  if (queue_.empty()) return 0;
  if (queue_.front().due <= now) return deliver(now);
  if (timeout_ms == 0) return 0;
  const int64_t wait = timeout_ms < 0 ? 50'000'000 : int64_t{timeout_ms} * 1'000'000;
  sleep_ns(std::min(wait, queue_.front().due - now));
  now = now_ns();
  if (queue_.front().due <= now) return deliver(now);
  return 0;
}

// The stop fault. The driver arms its victim with SIGUSR1 (and disarms it
// with SIGUSR2); the armed station stops itself with SIGSTOP as its next
// write after taking a hold begins, before SQLite takes any lock for it: it
// then holds a record and none of SQLite's locks, and the others can only
// go on past its hold once the lock timeout has passed.
volatile sig_atomic_t g_stop_armed = 0;
bool g_hold_taken = false;

void on_arm(int sig) {
  g_stop_armed = sig == SIGUSR1;
}

int trace_statement(unsigned type, void*, void*, void* x) {
  if (type != SQLITE_TRACE_STMT || !x) return 0;
  const std::string_view sql(static_cast<const char*>(x));
  if (sql.starts_with("INSERT OR REPLACE INTO holds")) {
    g_hold_taken = true;
  } else if (sql == "ROLLBACK") {
    g_hold_taken = false;
  } else if (sql == "BEGIN IMMEDIATE") {
    if (g_hold_taken && g_stop_armed) {
      g_stop_armed = 0;
      raise(SIGSTOP);
    }
    g_hold_taken = false;
  }
  return 0;
}

int watch_connection(sqlite3* db, const char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, trace_statement, nullptr);
  return SQLITE_OK;
}

void watch_for_stop_fault() {
  struct sigaction sa {};
  sa.sa_handler = on_arm;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &sa, nullptr);
  sigaction(SIGUSR2, &sa, nullptr);
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(watch_connection));
}

}  // namespace

int run_station(const StationArgs& a) {
  const int fd = ::open(a.log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return 3;
  if (chdir(a.data_dir.c_str()) != 0) return 3;
  if (a.notify_fd >= 0) watch_for_stop_fault();
  Log log(fd);
  DataDirectory data(a.data_dir);
  StationTerminal term(a, log, data);
  SystemClock clock;
  SystemDevices devices;
  Screens screens(term, clock);
  // As the program's main() does: the reads between two key waits share one
  // read transaction, ended before each wait.
  data.defer_read_ends(true);
  screens.set_before_key_wait([&data] { data.end_reads(); });
  {
    Program program(screens, devices, data);
    Shell shell(program);
    screens.run([&shell] { shell.parcel01(); });
  }
  term.finish("program ended");
  ::close(fd);
  return screens.ended_at_stop() ? 1 : 0;
}

}  // namespace parcelo::stations
