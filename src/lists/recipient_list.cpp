// The recipient list: FED_TO.DAT in name order, one page of 12 at a time.
//
// The list never holds more than the page on screen. Every movement starts
// from a page table entry (name and record position) and reads at most a
// page or two from there, so the cost does not grow with the file, and every
// rebuild reads the file afresh, so other stations' changes show up.
#include "lists/recipient_list.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

#include "forms/program.h"
#include "lists/recipient_form.h"
#include "records/carrier.h"
#include "records/text.h"

namespace parcelo {

namespace {

constexpr int kPageSize = 12;
constexpr int kBarWidth = 48;
constexpr int kLocatorWidth = 18;
constexpr int kNameWidth = 18;
constexpr int kCompanyWidth = 25;
// Ins and Del in the printing modes: a code nothing acts on, so they beep.
constexpr int kDeadKey = 999;

// Window-relative positions.
constexpr int kListRow = 6, kListCol = 2;
constexpr int kLocatorRow = 4, kLocatorCol = 21;
constexpr int kNameOffset = 1;      // name at column 3, one past the list's first cell
constexpr int kCompanyOffset = 22;  // company at column 24

constexpr uint8_t kWindowAttr = 0x17;
constexpr uint8_t kBoxAttr = 0x1F;
constexpr uint8_t kTitleAttr = 0x1B;
constexpr uint8_t kLocatorAttr = 0x1E;
constexpr uint8_t kHint1Attr = 0x1D;

constexpr int kListField = 1;

// A separator across the box: double vertical sides, single horizontal line.
std::string separator() {
  std::string s(kBarWidth + 2, '\xC4');
  s.front() = '\xC7';
  s.back() = '\xB6';
  return s;
}

ScreenDef list_screen(std::string_view title, std::string_view hint1, std::string_view hint2,
                      const std::string& date_line, std::string help) {
  ScreenDef d;
  d.row = 2;
  d.col = 15;
  d.height = 22;
  d.width = 51;
  d.base_attr = kWindowAttr;
  d.shadow = true;
  d.help = std::move(help);
  d.paints = {
      double_box(1, 1, 21, 50, kBoxAttr),
      text(5, 1, kBoxAttr, separator()),
      text(18, 1, kBoxAttr, separator()),
      text(2, 3, kTitleAttr, fit(title, 46)),
      text(3, 15, kWindowAttr, date_line),
      text(4, 13, kWindowAttr, "Locate:"),
      text(kLocatorRow, kLocatorCol, kLocatorAttr, std::string(kLocatorWidth, ' ')),
      text(19, 3, kHint1Attr, fit(hint1, 46)),
      text(20, 3, kWindowAttr, fit(hint2, 46)),
  };
  d.fields.push_back(list_field(kListRow, kListCol, kBarWidth, kPageSize));
  return d;
}

// Key aliases live for one call of the list, whichever way it ends.
class AliasGuard {
 public:
  explicit AliasGuard(Screens& s) : s_(s) {}
  ~AliasGuard() { s_.clear_aliases(); }
  AliasGuard(const AliasGuard&) = delete;
  AliasGuard& operator=(const AliasGuard&) = delete;

 private:
  Screens& s_;
};

struct PageEntry {
  std::string name;     // REC:R_NAME
  std::string company;  // REC:R_COMPANY
  int64_t position;     // record number in FED_TO.DAT
};

class RecipientList {
 public:
  RecipientList(Program& p, ListMode mode, const LabelPrinter& printer)
      : p_(p), scr_(p.scr), file_(p.rec_file), rec_(p.rec), mode_(mode), printer_(printer) {}
  RecipientList(const RecipientList&) = delete;
  RecipientList& operator=(const RecipientList&) = delete;

  void run(std::string_view title, std::string_view hint1, std::string_view hint2,
           std::string_view help);

 private:
  bool printing() const { return mode_ != ListMode::kBrowse; }
  void call_mode_procedure();
  void browse();
  // One pass of the browse loop; false when the list is to close.
  bool pass();
  void act(int key);
  void locate();
  bool get_highlighted();

  // Page routines.
  bool read_one_forward();
  bool read_one_backward();
  void position_at(const PageEntry& e);
  void step_over(const PageEntry& e, bool forward);
  void position_after_page();
  void position_before_page();
  void fill_page_forward();
  void fill_page_backward();
  void first_page();
  void last_page();
  void find_record();
  void refill_after_delete();
  void show_page();

  PageEntry entry_from_buffer() const;
  void show_entry(int row, const PageEntry& e);
  void blank_list();
  void show_locator();

  Program& p_;
  Screens& scr_;
  DataFile& file_;
  Record& rec_;
  const ListMode mode_;
  const LabelPrinter& printer_;
  FormAction saved_action_ = FormAction::kDone;

  std::deque<PageEntry> page_;
  int bar_row_ = 1;
  int64_t target_ = 0;
  std::string locator_;              // the typed characters, at most kLocatorWidth
  int list_row_ = 0, list_col_ = 0;  // screen cell of the list's first cell
};

void RecipientList::run(std::string_view title, std::string_view hint1, std::string_view hint2,
                        std::string_view help) {
  saved_action_ = p_.form_action;
  std::string date_line(22, ' ');
  if (printing()) date_line = centre("Sending Date: " + p_.ctl.get(Ctl::LABEL_DATE), 22);

  ScreenGuard window(scr_, list_screen(title, hint1, hint2, date_line, std::string(help)));
  AliasGuard aliases(scr_);
  scr_.hide_cursor();
  if (printing()) {
    scr_.alias(key::kIns, kDeadKey);
    scr_.alias(key::kDel, kDeadKey);
  }
  bar_row_ = 1;
  list_row_ = scr_.field_row(kListField);
  list_col_ = scr_.field_col(kListField);

  if (printing()) {
    // Start at the recipient used last, when there is one.
    target_ = file_.pointer();
    if (target_ == 0) {
      file_.set_at_key();
      if (file_.next().ok()) target_ = file_.pointer();
    }
    find_record();
  } else {
    first_page();
  }
  browse();
  page_.clear();
  // Also when the list closes right after an add that was not stored.
  p_.form_action = saved_action_;
}

void RecipientList::call_mode_procedure() {
  if (!printing()) {
    upd_recp(p_);
  } else if (printer_) {
    printer_(p_);
  } else {
    // Only a program put together without its printers lacks one.
    scr_.beep();
  }
}

void RecipientList::browse() {
  while (pass()) {
  }
}

bool RecipientList::pass() {
  p_.form_action = saved_action_;
  scr_.clear_alerts();
  scr_.alert(key::kCtrlEsc);
  scr_.alert(key::kCtrlEnter);
  scr_.set_list_bar(std::clamp(bar_row_, 1, kPageSize));

  scr_.select(kListField);
  scr_.accept();
  int k = scr_.keycode();
  if (k == 0 && !page_.empty()) {
    // Entries whose rows show only blanks leave the bar nowhere to stand;
    // take the key directly so that the user can still page or leave.
    k = scr_.read_key();
    if (printing() && (k == key::kIns || k == key::kDel)) k = kDeadKey;
    if (k == kDeadKey) scr_.beep();
  } else {
    bar_row_ = scr_.list_bar();
  }
  if (k == key::kCtrlEsc || k == key::kEsc) return false;

  if (page_.empty()) {
    if (printing()) {
      // Nothing to print: a label with a blank recipient would waste a form.
      scr_.beep();
      return false;
    }
    rec_.clear();
    p_.form_action = FormAction::kAdd;
    file_.get(0).ignore();  // no record 0: nothing is current for the add
    call_mode_procedure();
    target_ = file_.pointer();
    first_page();
    return !page_.empty();
  }

  const bool locator_key = (k >= 32 && k <= 254) || k == key::kBackspace;
  if (k >= 32 && k <= 254) {
    if (static_cast<int>(locator_.size()) < kLocatorWidth) locator_.push_back(static_cast<char>(k));
  } else if (k == key::kBackspace) {
    if (!locator_.empty()) locator_.pop_back();
  } else {
    locator_.clear();
  }
  show_locator();
  scr_.place_cursor(scr_.window_row() + kLocatorRow - 1,
                    scr_.window_col() + kLocatorCol - 1 + static_cast<int>(locator_.size()));
  rec_.set(Rec::R_NAME, locator_);

  // Fast typing searches once, for the last of the waiting characters. Only
  // typing is put off: a command key is acted on even when typing follows.
  if (locator_key) {
    const int next = scr_.peek_key();
    if ((next >= 32 && next <= 254) || next == key::kBackspace) return true;
  }

  if (!locator_.empty()) locate();
  act(k);
  return true;
}

void RecipientList::locate() {
  file_.set_at_key();
  bool found = file_.next().ok();
  if (!found) {
    // Beyond the last name: the last recipient.
    file_.set_start();
    found = file_.previous().ok();
  }
  target_ = found ? file_.pointer() : 0;
  if (found) file_.skip(-1).ignore();  // a failed step shows in the page fill that follows
  page_.clear();
  fill_page_forward();
}

bool RecipientList::get_highlighted() {
  if (bar_row_ < 1 || bar_row_ > static_cast<int>(page_.size())) return false;
  const PageEntry& e = page_[bar_row_ - 1];
  if (file_.get(e.position).ok()) return true;
  // Removed by another station: a rebuild starts where it stood.
  rec_.clear();
  rec_.set(Rec::R_NAME, e.name);
  return false;
}

void RecipientList::act(int k) {
  switch (k) {
    case key::kIns:
      if (printing()) return;
      rec_.clear();
      p_.form_action = FormAction::kAdd;
      file_.get(0).ignore();  // no record 0: nothing is current for the add
      upd_recp(p_);
      if (p_.form_action == FormAction::kDone) {
        target_ = file_.pointer();
        find_record();
      }
      return;
    case key::kEnter:
    case key::kCtrlEnter:
      if (get_highlighted()) {
        p_.form_action = FormAction::kChange;
        call_mode_procedure();
        if (p_.form_action != FormAction::kDone) return;
      }
      target_ = file_.pointer();
      find_record();
      return;
    case key::kDel: {
      if (printing() || !get_highlighted()) return;
      p_.form_action = FormAction::kDelete;
      upd_recp(p_);
      if (p_.form_action == FormAction::kDone) {
        const int bar = bar_row_;
        refill_after_delete();
        bar_row_ = bar;
      }
      return;
    }
    case key::kDown: {
      position_after_page();
      const bool full = page_.size() == kPageSize;
      if (read_one_forward()) {
        // A short page (another station added behind it) grows in place.
        if (full) scr_.scroll(list_row_, list_col_, kPageSize, kBarWidth, 1);
        bar_row_ = static_cast<int>(page_.size());
        show_entry(bar_row_, page_.back());
      }
      return;
    }
    case key::kPgDn:
      position_after_page();
      fill_page_forward();
      return;
    case key::kCtrlPgDn:
      last_page();
      bar_row_ = std::max(1, static_cast<int>(page_.size()));
      return;
    case key::kUp:
      position_before_page();
      if (read_one_backward()) {
        scr_.scroll(list_row_, list_col_, kPageSize, kBarWidth, -1);
        bar_row_ = 1;
        show_entry(1, page_.front());
      }
      return;
    case key::kPgUp:
      position_before_page();
      fill_page_backward();
      return;
    case key::kCtrlPgUp:
      first_page();
      bar_row_ = 1;
      return;
    default:
      return;
  }
}

PageEntry RecipientList::entry_from_buffer() const {
  return {rec_.get(Rec::R_NAME), rec_.get(Rec::R_COMPANY), file_.pointer()};
}

bool RecipientList::read_one_forward() {
  if (file_.eof()) return false;
  if (!file_.next().ok()) return false;
  page_.push_back(entry_from_buffer());
  if (page_.size() > kPageSize) page_.pop_front();
  return true;
}

bool RecipientList::read_one_backward() {
  if (file_.bof()) return false;
  if (!file_.previous().ok()) return false;
  page_.push_front(entry_from_buffer());
  if (page_.size() > kPageSize) page_.pop_back();
  return true;
}

// Positions the sequence at the entry's record, or where it stood when
// another station has removed it.
void RecipientList::position_at(const PageEntry& e) {
  rec_.set(Rec::R_NAME, e.name);
  // A failed look leaves the sequence where it was; the next read reports it.
  file_.set_at_record(e.position).ignore();
}

// Steps over the entry's own record, so that the next read in `forward`
// direction returns its neighbour; a removed record has nothing to step over.
void RecipientList::step_over(const PageEntry& e, bool forward) {
  position_at(e);
  const Status st = forward ? file_.next() : file_.previous();
  if (!st.ok() || file_.pointer() != e.position) position_at(e);
}

void RecipientList::position_after_page() {
  if (page_.empty()) {
    file_.set_start();
    return;
  }
  step_over(page_.back(), true);
}

void RecipientList::position_before_page() {
  if (page_.empty()) {
    file_.set_start();
    return;
  }
  step_over(page_.front(), false);
}

void RecipientList::fill_page_forward() {
  const bool was_empty = page_.empty();
  bool end = false;
  for (int i = 0; i < kPageSize && !end; ++i) end = !read_one_forward();
  if (end && was_empty) {
    last_page();  // a page that would not be full shows the last 12
  } else {
    show_page();
  }
}

void RecipientList::fill_page_backward() {
  for (int i = 0; i < kPageSize; ++i) {
    if (!read_one_backward()) break;
  }
  show_page();
}

void RecipientList::first_page() {
  blank_list();
  page_.clear();
  file_.set_start();
  for (int i = 0; i < kPageSize; ++i) {
    if (!read_one_forward()) break;
  }
  bar_row_ = 1;
  show_page();
}

void RecipientList::last_page() {
  const int bar = bar_row_;
  blank_list();
  page_.clear();
  file_.set_start();
  for (int i = 0; i < kPageSize; ++i) {
    if (!read_one_backward()) break;
  }
  bar_row_ = bar;
  show_page();
}

void RecipientList::find_record() {
  if (target_ == 0) {
    file_.set_at_key();
    if (file_.next().ok()) {
      target_ = file_.pointer();
      file_.skip(-1).ignore();  // a failed step shows in the page fill that follows
    }
  } else {
    position_at({rec_.get(Rec::R_NAME), "", target_});
  }
  page_.clear();
  fill_page_forward();
}

void RecipientList::refill_after_delete() {
  if (page_.empty()) {
    file_.set_start();
  } else {
    position_at(page_.front());
  }
  page_.clear();
  fill_page_forward();
}

void RecipientList::show_page() {
  int row = bar_row_;
  for (size_t i = 0; i < page_.size(); ++i) {
    show_entry(static_cast<int>(i) + 1, page_[i]);
    if (target_ != 0 && page_[i].position == target_) row = static_cast<int>(i) + 1;
  }
  bar_row_ = row;
  target_ = 0;
  rec_.clear();
}

void RecipientList::show_entry(int row, const PageEntry& e) {
  scr_.show(list_row_ + row - 1, list_col_ + kNameOffset, e.name, kNameWidth);
  scr_.show(list_row_ + row - 1, list_col_ + kCompanyOffset, e.company, kCompanyWidth);
}

// Characters only: the list area keeps the window's colours.
void RecipientList::blank_list() {
  for (int i = 0; i < kPageSize; ++i) scr_.show(list_row_ + i, list_col_, "", kBarWidth);
}

void RecipientList::show_locator() {
  scr_.show(scr_.window_row() + kLocatorRow - 1, scr_.window_col() + kLocatorCol - 1, locator_,
            kLocatorWidth);
}

}  // namespace

void look_recp(Program& p, std::string_view title, std::string_view hint1, std::string_view hint2,
               ListMode mode, std::string_view help, const LabelPrinter& printer) {
  if (mode != ListMode::kBrowse && mode != ListMode::kPrint) return;
  RecipientList list(p, mode, printer);
  list.run(title, hint1, hint2, help);
}

void recp_list(Program& p) {
  look_recp(p, centre("Display Recipients", 46),
            centre("F1   Ins     Del     Enter    Esc   ", 44) + "  ",
            centre("Help  Adds  Deletes  Selects  Aborts", 46), ListMode::kBrowse, "Disp_rec", {});
}

void carrier_list(Program& p, const Carrier& carrier, const LabelPrinter& printer) {
  look_recp(p, centre(carrier.list.title, 46), centre("F1       Enter        Esc   ", 44) + "  ",
            centre("Help      Prints      Aborts", 46), ListMode::kPrint, carrier.list.help,
            printer);
}

}  // namespace parcelo
