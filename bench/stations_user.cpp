/*
 * Plays a station's user by turning each screen snapshot into the next few keys to type. decide()
 * classifies the snapshot, draws a weighted task when none is running, and lets task_step() hand
 * it to the recipient, form, print or browse code, which keeps its place in phase_ between calls.
 * An empty Step means no key is needed yet, so decide() goes round again on the same snapshot. For
 * a save, review() gives the keys; then save_given() and observe(), which runs resolve(), must
 * come before the next decide(), because after_save() reads the outcome they leave.
 */
#include "stations_user.h"

#include <cstdio>

namespace parcelo::stations {
namespace {

// The longest word has 9 letters, so with the space it leaves 15 of a recipient's 25 company
// columns for the tag that edit_keys() appends; type_into() cuts whatever does not fit.
constexpr std::string_view kWords[] = {"Northwind", "Harbor",  "Summit",  "Juniper",
                                       "Lakeside",  "Granite", "Cedar",   "Beacon",
                                       "Orchard",   "Prairie", "Redwood", "Meridian"};
constexpr std::string_view kStreets[] = {"Main Street",   "Alder Avenue",    "Pike Place",
                                         "Market Street", "Congress Avenue", "Blake Street"};
constexpr std::string_view kCities[] = {"Portland", "Seattle", "Austin",
                                        "Denver",   "Boston",  "Chicago"};
// Runs parallel to kCities: edit_keys() uses one index from 0 to 5 for both, so 2 gives Austin and
// TX. That range is fixed there and must follow the length of the two lists.
constexpr std::string_view kStates[] = {"OR", "WA", "TX", "CO", "MA", "IL"};

}  // namespace

// Moves towards the task's screen; an empty step once it is there.
Step go_towards(const Snapshot& s, const View& v, Target t, int& nav_steps) {
  if (at(v, t)) return Step{};
  // Counts keys given, not the call that finds the target reached. Callers test for more than 40
  // before calling, so a user who gets nowhere gives up after 41 keys.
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
      // The screen is the only record of where the highlight is, so it is looked up by attribute
      // from row 7 down. If none is found, h stays -1 and the key is Down.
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
  // Lists and unrecognised screens are left one Esc at a time, each judged again from the next
  // snapshot.
  return key_step(key::kEsc);
}

int64_t User::pause_ns(Pause p) {
  switch (p) {
    case Pause::kNone:
      return 0;
    case Pause::kReaction:
      // The ranges are human milliseconds. scaled() applies the pace and converts to nanoseconds:
      // a draw of 600 at a pace of 0.1 becomes about 60,000,000.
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
    // phase_ is left alone, so the task resumes once the stop screen is gone. After a failed save
    // that means kAfterSave, with the outcome already set by resolve().
    return key_step(key::kEnter, Pause::kThink);
  }
  if (v.where == Where::kUnknown) {
    // Dumps the 1st, 21st, 41st such screen and so on, which limits the log's growth. The task
    // step below still runs.
    if (unknown_++ % 20 == 0) note("screen", s.dump());
  }
  // Lets a change of phase that needs no key, such as done() going back to kPick, carry on with
  // the same snapshot. Four passes bound this; after them Esc is sent.
  for (int guard = 0; guard < 4; ++guard) {
    if (phase_ == Phase::kPick) {
      int total = 0;
      for (const TaskWeight& w : kTasks) total += w.weight;
      // Walks the weights until the draw is used up. A draw of 45 goes to 15, then 5, then -5,
      // which picks kAdd; draws 41 to 50 all land there.
      int r = uniform(1, total);
      for (const TaskWeight& w : kTasks) {
        if ((r -= w.weight) <= 0) {
          task_ = w.task;
          break;
        }
      }
      phase_ = Phase::kGo;
      // attempts_ must restart with each task: review() chooses the delete key by it and
      // after_save() limits retries with it.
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
      // Arrival falls straight through to here, so a left_ of 3 gives three browse steps and the
      // fourth call ends the task.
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
  // Sends one Backspace per character held, so three held letters are wiped by three keys before
  // the new text. Without this the text would be added to the old search.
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
        // Matches the start of the names that kAdd gives its records, so changes and deletes also
        // reach recipients added during the run.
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
          // A hot change insists on the exact name. Two misses each draw and locate another hot
          // name on this same snapshot; the third ends the task.
          if (++tries_ > 2) return done();
          phase_ = Phase::kLocate;
          return recipient_task(s, v);
        }
      } else if (name.empty() || name.rfind("HOT", 0) == 0) {
        // Other changes and deletes step past blank rows and hot names, so the hot records are
        // left to kChangeHot. After three Downs the next such row ends the task.
        if (++tries_ > 3) return done();
        return key_step(key::kDown);
      }
      // The bar may rest on a different name than the one searched for; from here the name
      // actually shown is what the opened form is compared with.
      target_ = name;
      phase_ = Phase::kOpen;
      return key_step(action_ == Action::kDelete ? key::kDel : key::kEnter);
    }
    case Phase::kOpen:
      // The record may have gone meanwhile: the list only rebuilt its page.
      if (v.where != Where::kRecipForm) return done();
      // An add has no earlier record, so before_ stays empty; save_given() then logs a dash and
      // notify() does not call it hot.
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
  // Each attempt takes a new tag, even a delete that types none, because this advances seq_, which
  // save_given() uses to number the save.
  tag_ = new_tag();
  const std::string company = std::string(pick(kWords)) + " " + tag_;
  phase_ = Phase::kReview;
  switch (f) {
    case FileId::kTo:
      if (action_ == Action::kDelete) {
        // The form waits on its delete field; Enter deletes.
        phase_ = Phase::kReview;
        // With no keys to type, the empty step makes decide() run again at once, and review() then
        // confirms the delete from the same snapshot.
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
        // No Enter follows the last field, so the form is still open when review() compares it
        // with what was meant.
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
  // Each of the three fields is equally likely to be left as it is, set to Y or set to N.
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
  // The log must hold what the form really shows, so the new values are read back from the screen
  // and not taken from the keys sent. A missing tag abandons the form before any save is logged.
  after_ = read_form(s, f);
  const int tf = tag_field(f);
  if (action_ != Action::kDelete && tag_in(after_[tf]) != tag_) {
    note("typing", "the form shows " + after_[tf] + " for " + tag_);
    phase_ = Phase::kPick;
    return key_step(key::kCtrlEsc);
  }
  // A delete enters nothing, so the record as opened stands for both sides of the log line.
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
    // Fields are numbered 0 to 7. An add stopped in field 7 and needs one Enter; a change stopped
    // in the company, field 2, and needs six.
    const int from = action_ == Action::kAdd ? 7 : 2;
    for (int i = from; i < 8; ++i) st.keys.push_back(key::kEnter);
  } else if (f == FileId::kCtl && chance(50)) {
    st.keys = {key::kEnter};  // the device field is the last
  } else {
    st.keys = {key::kCtrlEnter};
  }
  if (st.keys.empty()) st.keys = {key::kCtrlEnter};
  phase_ = Phase::kAfterSave;
  // Goes out before the keys are returned, so the driver hears of the save ahead of its key. It
  // reads file_, action_ and before_, which must be set by now.
  notify('P');
  return st;
}

void User::save_given(int64_t now) {
  saving_ = true;
  // Clears the previous save's result, so after_save() cannot act on an old outcome.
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
  // The order matters: a stop screen also means the form is not showing, and would count as stored
  // if the next test came first.
  if (v.where == Where::kStop) {
    outcome_ = Outcome::kFailed;
    message = stop_message(s);
  } else if (v.where != form) {
    outcome_ = Outcome::kStored;
  } else if (file_ == FileId::kCtl) {
    // The options window has no message line: a refusal shows the other
    // station's options in place of ours.
    const Tuple shown = read_form(s, file_);
    // Our tag still on the form means our entries were kept, so the save failed; a different tag
    // means another station's values replaced them.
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
  // Closes the B line with the same number. The elapsed time runs from the save key to the screen:
  // given at 5,000,000 and shown at 12,000,000, it logs 7000000.
  log_.line("E " + std::to_string(save_seq_) + " " + static_cast<char>(outcome_) + " " +
            std::to_string(now_ns()) + " " + std::to_string(shown_ns - save_ns_) + " " +
            (seen_.empty() ? std::string("-") : encode_tuple(seen_)) + " " +
            percent_encode(message.empty() ? "-" : message));
}

Step User::after_save(const View& v, Where form) {
  if (!resolved_) return done();
  // The first two refusals may be retried and the third gives up, so a task makes at most three
  // saves. A delete also gives up half the time. The empty step with phase_ at kOpen tells the
  // caller to start again on this snapshot.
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
      // A recipient task may have left kDelete here, which would make review() skip the tag check
      // and log the old values as the new ones.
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
      // An empty step can also come from done(); phase_ at kOpen is what marks a retry. The inner
      // call enters at kOpen, so it does not recurse further.
      if (st.keys.empty() && phase_ == Phase::kOpen) return form_task(s, v, f);
      return st;
    }
    default:
      break;
  }
  return done();
}

Step User::browse_step() {
  // Repeats act as weights: Down is 4 of the 10 entries, PgDn is 2 and the others are 1 each.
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
      // Only the first three letters are typed, so printing starts wherever the list lands for
      // them.
      return locate(s, target_.substr(0, 3));
    }
    case Phase::kPrint:
      if (!at(v, t) || left_-- <= 0) return done();
      // left_ has already been lowered here. Starting from 3 it reads 2, 1, 0, giving Down and
      // Enter, Enter alone, then Down and Enter, so some labels are printed without moving the bar
      // first.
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

}  // namespace parcelo::stations
