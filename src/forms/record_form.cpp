#include "forms/record_form.h"

#include <optional>
#include <string_view>
#include <utility>

#include "forms/program.h"
#include "records/text.h"

namespace parcelo {

namespace {

using enum FormAction;

// The record-image table of one call: entry 1 is the before image, entry 2
// the user's edits while a write step runs.
struct ImageTable {
  std::string before;
  std::optional<std::string> edited;
};

enum class StepEnd { kStay, kLeave };

class FormLoop {
 public:
  FormLoop(Program& p, const FormDef& f) : p_(p), f_(f), s_(p.scr), buf_(*f.record) {}

  void run() {
    ScreenDef screen = f_.screen;
    if (f_.display.width > 0) {
      // The display is shown with show(), which keeps colours: give its
      // cells theirs once.
      screen.paints.push_back(
          area(f_.display.row, f_.display.col, 1, f_.display.width, f_.display.attr));
    }
    ScreenGuard guard(s_, screen);
    s_.hide_cursor();
    if (!open()) return;
    loop();
  }

 private:
  // Opening steps; false when the form cannot go on.
  bool open() {
    switch (f_.opening) {
      case FormOpening::kRecordOne: {
        Status st = f_.file->get(1);
        if (st.code() == Code::kRecordNotFound) st = f_.file->add();
        if (!st.ok()) {
          // A passing failure must not add a second record 1.
          s_.stop(st.text());
          return false;
        }
      }
        p_.form_action = kChange;
        break;
      case FormOpening::kCallerBuffer:
        break;
      case FormOpening::kOneTime:
        p_.form_action = kDone;
        if (reads_as(p_.ctl.get(Ctl::SAVE_ONETIME), "No")) buf_.clear();
        break;
    }
    table_.before = buf_.image();
    run_.write_action = p_.form_action;
    s_.display();
    if (f_.file && (run_.write_action == kChange || run_.write_action == kDelete)) {
      run_.record_position = f_.file->pointer();
    }
    run_.entry_action = p_.form_action;
    return true;
  }

  void show_display() {
    if (f_.display.width <= 0) return;
    std::string t = f_.display.text ? f_.display.text(p_) : p_.message_line;
    s_.show(s_.window_row() + f_.display.row - 1, s_.window_col() + f_.display.col - 1, t,
            f_.display.width);
  }

  int field_count() const { return static_cast<int>(f_.screen.fields.size()); }

  void select(int n) {
    s_.select(n);
    next_ = n;
  }

  void loop() {
    bool first_pass = true;
    bool opening_pass = true;
    for (;;) {
      if (f_.display_is_message) p_.message_line = centre(p_.message_line, 30);
      // The automatic pass does not redraw the display field by field.
      bool passing_forward = !first_pass && done_ != f_.first && key_ == 0 && next_ > done_;
      if (!passing_forward) show_display();
      first_pass = false;

      s_.clear_alerts();
      s_.alert(key::kCtrlEnter);
      s_.alert(key::kCtrlEsc);
      s_.accept();
      done_ = s_.field();
      key_ = s_.keycode();
      // The first field completes at once on opening, keeping the key that
      // opened the form (a menu's Enter, or a caller's Esc): not the user's
      // answer to this form.
      if (opening_pass && done_ == f_.first) key_ = 0;
      opening_pass = false;
      next_ = done_ < field_count() ? done_ + 1 : done_;

      if (key_ == key::kCtrlEsc) return leave_unsaved();

      switch (p_.form_action) {
        case kAdd:
          p_.message_line = "Record will be Added";
          break;
        case kChange:
          p_.message_line = "Record will be Changed";
          break;
        case kDelete:
          p_.message_line = "Press Enter to Delete";
          break;
        default:
          break;
      }

      if (key_ == key::kCtrlEnter) {
        s_.update_and_select_all();
        next_ = done_;
        continue;
      }

      if (done_ == f_.first) {
        if (key_ == key::kEsc) return leave_unsaved();
        if (p_.form_action == kDelete && f_.delete_field > 0) select(f_.delete_field);
      } else if (done_ == f_.name && f_.duplicate_check && f_.file) {
        if (f_.file->duplicate()) {
          p_.message_line = "CREATES DUPLICATE ENTRY";
          select(f_.name);
          s_.beep();
        }
      } else if (done_ == f_.last) {
        if (f_.last_step == FormLastStep::kFinish) return finish();
        if (write_step() == StepEnd::kLeave) return;
      } else if (done_ == f_.delete_field) {
        // The automatic pass completes the field as if Enter were pressed.
        if (key_ == key::kEnter || key_ == key::kCtrlEnter || key_ == 0) {
          select(f_.last);
        } else {
          s_.beep();
          select(f_.delete_field);
        }
      }
    }
  }

  void leave_unsaved() {
    if (f_.on_leave) {
      Record before(buf_.def());
      before.set_image(table_.before);
      f_.on_leave(p_, before);
    }
  }

  void finish() {
    table_.edited = buf_.image();
    p_.form_action = kChange;
    if (f_.finish) f_.finish(p_);
  }

  // The hold ends before any prompt: another station must not wait on a
  // record while this one waits for a key.
  void stop_unheld(const std::string& text) {
    f_.file->release().ignore();  // a hold left behind is cleared by the timeout
    s_.stop(text);
  }

  // The user's entries stay on the form; the cursor goes back to retry.
  StepEnd stay(std::string message) {
    f_.file->release().ignore();  // a hold left behind is cleared by the timeout
    if (table_.edited) {
      buf_.set_image(*table_.edited);
      table_.edited.reset();
    }
    p_.message_line = std::move(message);
    select(f_.retry_field);
    return StepEnd::kStay;
  }

  // The before image stays on the form and the stored values are shown:
  // the user enters the changes again.
  StepEnd changed_by_another() {
    p_.message_line = "CHANGED BY ANOTHER STATION";
    select(f_.retry_field);
    s_.beep();
    s_.display();
    table_.before = buf_.image();
    table_.edited.reset();
    return StepEnd::kStay;
  }

  // The write action; a change or delete only when the stored record still
  // equals the before image, compared and written in one write transaction
  // of the file (nothing held meanwhile).
  Status checked_write(DataFile& file, FormAction& action, bool& changed) {
    changed = false;
    if (p_.form_action == kChange || p_.form_action == kDelete) table_.edited = buf_.image();
    switch (action) {
      case kAdd:
        return file.add();
      case kChange: {
        const Status st = file.compare_and_put(run_.record_position, table_.before, changed);
        if (st.code() != Code::kRecordNotFound) return st;
        // Another station removed it: the change is stored as a new record.
        action = kAdd;
        buf_.set_image(*table_.edited);
        return file.add();
      }
      case kDelete: {
        const Status st = file.compare_and_remove(run_.record_position, table_.before, changed);
        if (st.code() != Code::kRecordNotFound) return st;
        // Another station removed it already: no record to delete.
        p_.form_action = kDone;
        return Status(Code::kRecordNotAvailable);
      }
      default:
        return Status();
    }
  }

  StepEnd write_step() {
    DataFile& file = *f_.file;
    FormAction& action = run_.write_action;
    bool changed = false;
    const Status st = checked_write(file, action, changed);
    if (changed) return changed_by_another();
    if (st.code() == Code::kDuplicateKey) return stay(st.text());
    const bool wrote = action == kAdd || action == kChange || action == kDelete;
    if (!st.ok() && wrote) {
      const std::string text = st.text();
      stop_unheld(text);
      // A delete whose record another station removed: it is gone either way.
      bool already_removed = action == kDelete && p_.form_action == kDone;
      if (!already_removed) return stay(text);
    }
    table_.edited.reset();
    file.release().ignore();  // a hold left behind is cleared by the timeout
    if (p_.form_action == kAdd) run_.record_position = file.pointer();
    if (f_.after_write) {
      f_.after_write(p_, run_);
    } else {
      p_.form_action = kDone;
    }
    return StepEnd::kLeave;
  }

  Program& p_;
  const FormDef& f_;
  Screens& s_;
  Record& buf_;
  ImageTable table_;
  FormRun run_;
  int done_ = 0;  // field last completed
  int key_ = 0;   // its key code
  int next_ = 0;  // field the next accept edits
};

}  // namespace

void run_record_form(Program& p, const FormDef& form) {
  FormLoop(p, form).run();
}

ScreenDef form_window(int row, int col, int height, int width, std::string help) {
  ScreenDef s;
  s.row = row;
  s.col = col;
  s.height = height;
  s.width = width;
  s.base_attr = 0x31;
  s.shadow = true;
  s.help = std::move(help);
  s.paints.push_back(double_box(1, 1, height - 1, width - 1, 0x3F));
  return s;
}

namespace {
EntryOptions options_of(unsigned flags) {
  EntryOptions o;
  o.overwrite = flags & kOverwrite;
  o.left_justify = flags & kLeftJustify;
  o.required = flags & kRequired;
  o.controls = flags & kControls;
  o.attr = 0x3F;
  o.edit_attr = 0x70;
  return o;
}
}  // namespace

Field text_entry(int row, int col, int width, Var var, std::string help, unsigned flags) {
  return text_field(row, col, width, std::move(var), options_of(flags), std::move(help));
}

Field pattern_entry(int row, int col, std::string pattern, Var var, std::string help,
                    unsigned flags) {
  return pattern_field(row, col, std::move(pattern), std::move(var), options_of(flags),
                       std::move(help));
}

Field date_entry(int row, int col, Var var, std::string help, unsigned flags) {
  return date_field(row, col, std::move(var), options_of(flags), std::move(help));
}

Field delete_wait(int row, int col, std::string help) {
  return key_wait(row, col, {}, 0x3F, std::move(help));
}

}  // namespace parcelo
