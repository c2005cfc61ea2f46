// The entry field editor: text, pattern and date pictures, insert and
// overwrite, and the value a completed field stores.
#include <algorithm>

#include "records/layout.h"
#include "screen/internal/screen_impl.h"
#include "screen/screen.h"

namespace parcelo {

std::string entry_value(const EntryField& e) {
  std::string v = e.var ? e.var.get() : std::string();
  v.resize(std::max(e.width, 0), ' ');
  if (e.picture == Picture::kDate && is_blank(v)) v = "  /  /  ";
  if (e.picture == Picture::kPattern && is_blank(v)) v = pattern_text(e.pattern, 0);
  return v;
}

namespace {

std::string finished_text(const EntryField& f, const std::string& buf) {
  std::string v = buf;
  if (f.options.left_justify) {
    size_t a = v.find_first_not_of(' ');
    v = a == std::string::npos ? std::string() : v.substr(a);
    v.resize(buf.size(), ' ');
  }
  return v;
}

// The digits typed in the pattern's digit positions; false when none.
bool typed_number(const EntryField& f, const std::string& buf, uint64_t& number) {
  number = 0;
  bool any = false;
  for (size_t i = 0; i < buf.size() && i < f.pattern.size(); ++i)
    if (f.pattern[i] == '#' && buf[i] >= '0' && buf[i] <= '9') {
      number = number * 10 + static_cast<uint64_t>(buf[i] - '0');
      any = true;
    }
  return any;
}

// The value a completed entry field stores; false when it may not be
// completed (a blank required field, an impossible date). `check` false:
// a blank required field passes.
bool finished_value(const EntryField& f, const std::string& buf, bool check, std::string& out) {
  const bool required = check && f.options.required;
  switch (f.picture) {
    case Picture::kText:
      out = finished_text(f, buf);
      return !(required && is_blank(out));
    case Picture::kPattern: {
      uint64_t number = 0;
      if (!typed_number(f, buf, number) && required) return false;
      out = pattern_text(f.pattern, number);
      return true;
    }
    case Picture::kDate: {
      bool empty = true;
      for (int i = 0; i < 8; ++i)
        if (i != 2 && i != 5 && buf[i] != ' ') empty = false;
      if (empty) {
        if (required) return false;
        out = date_text(0);
        return true;
      }
      int32_t day = date_from_text(buf);
      if (day == 0) return false;
      out = date_text(day);
      return true;
    }
  }
  return false;
}

// Puts the cursor back as the editor found it, and the insert state too
// after an overwrite field (Ins pressed inside one does not carry over).
class EditState {
 public:
  EditState(Screens::Impl& m, bool overwrite)
      : m_(m),
        visible_(m.cursor_visible),
        row_(m.cursor_row),
        col_(m.cursor_col),
        insert_(m.insert),
        overwrite_(overwrite) {}
  ~EditState() {
    if (overwrite_) m_.insert = insert_;
    m_.cursor_visible = visible_;
    m_.cursor_row = row_;
    m_.cursor_col = col_;
  }
  EditState(const EditState&) = delete;
  EditState& operator=(const EditState&) = delete;

 private:
  Screens::Impl& m_;
  const bool visible_;
  const int row_, col_;
  const bool insert_, overwrite_;
};

class EntryEditor {
 public:
  EntryEditor(Screens::Impl& m, Window& w, const Field& field)
      : m_(m),
        w_(w),
        field_(field),
        f_(std::get<EntryField>(field.kind)),
        width_(f_.width),
        row_(m.wrow(w, field.row)),
        col_(m.wcol(w, field.col)),
        fixed_(f_.picture != Picture::kText),
        orig_(entry_value(f_)),
        buf_(orig_) {}

  Move run();

  // Key actions (the key table below).
  Step complete(int);  // Enter, Down, Tab
  Step escape(int);    // undoes the typing, or goes back when there is none
  Step back(int);      // Up, Shift-Tab
  Step left(int);
  Step right(int);
  Step home(int);
  Step end(int);
  Step toggle_insert(int);
  Step backspace(int);
  Step del(int);
  Step clear_to_end(int);  // Ctrl-Y
  Step other_key(int k);   // typing

 private:
  bool editable(int i) const;
  int next_pos(int p) const;
  int prev_pos(int p) const;  // -1 when none
  int first_pos() const { return editable(0) ? 0 : next_pos(0); }
  void draw();
  void store(const std::string& value);
  void leave(const std::string& shown) {
    m_.put_padded(row_, col_, shown, width_, f_.options.attr);
  }
  void erase(int p);
  Step beep() {
    m_.term.beep();
    return Step::kGoOn;
  }

  Screens::Impl& m_;
  Window& w_;
  const Field& field_;
  const EntryField& f_;
  const int width_, row_, col_;
  const bool fixed_;  // pattern and date: fixed positions, digits only
  const std::string orig_;
  std::string buf_;
  int pos_ = 0;
};

constexpr KeyBinding<EntryEditor> kEntryKeys[] = {
    {key::kEnter, &EntryEditor::complete},    {key::kDown, &EntryEditor::complete},
    {key::kTab, &EntryEditor::complete},      {key::kEsc, &EntryEditor::escape},
    {key::kUp, &EntryEditor::back},           {key::kShiftTab, &EntryEditor::back},
    {key::kLeft, &EntryEditor::left},         {key::kRight, &EntryEditor::right},
    {key::kHome, &EntryEditor::home},         {key::kEnd, &EntryEditor::end},
    {key::kIns, &EntryEditor::toggle_insert}, {key::kBackspace, &EntryEditor::backspace},
    {key::kDel, &EntryEditor::del},           {key::kCtrlY, &EntryEditor::clear_to_end},
};

Move EntryEditor::run() {
  std::string out;
  if (w_.pass) {
    if (finished_value(f_, buf_, true, out)) {
      store(out);
      m_.keycode = 0;
      return Move::kForward;
    }
    w_.pass = false;  // stops here; the field is edited normally
  }
  if (width_ <= 0) return Move::kForward;
  pos_ = first_pos();
  EditState state(m_, f_.options.overwrite);
  for (;;) {
    const FieldKey k = m_.read_field_key(w_, field_, [this] { draw(); });
    if (k.alert) {
      // Keeps what was typed; an impossible date is not stored.
      if (!finished_value(f_, buf_, false, out)) out = orig_;
      store(out);
      return Move::kForward;
    }
    switch (dispatch(*this, kEntryKeys, k.key)) {
      case Step::kGoOn:
        break;
      case Step::kForward:
        return Move::kForward;
      case Step::kBackward:
        return Move::kBackward;
    }
  }
}

bool EntryEditor::editable(int i) const {
  switch (f_.picture) {
    case Picture::kPattern:
      return f_.pattern[i] == '#';
    case Picture::kDate:
      return i != 2 && i != 5;
    case Picture::kText:
      break;
  }
  return true;
}

int EntryEditor::next_pos(int p) const {
  for (int i = p + 1; i < width_; ++i)
    if (editable(i)) return i;
  return fixed_ ? p : std::min(p + 1, width_);
}

int EntryEditor::prev_pos(int p) const {
  for (int i = p - 1; i >= 0; --i)
    if (editable(i)) return i;
  return -1;
}

void EntryEditor::draw() {
  m_.put_padded(row_, col_, buf_, width_, f_.options.edit_attr);
  m_.cursor_row = std::clamp(row_, 1, kRows);
  m_.cursor_col = std::clamp(col_ + std::min(pos_, width_ - 1), 1, kCols);
  m_.cursor_visible = true;
}

void EntryEditor::store(const std::string& value) {
  if (f_.var) f_.var.set(value);
  leave(value);
}

// The character at `p` goes: a blank in a fixed picture, else the rest
// moves left.
void EntryEditor::erase(int p) {
  if (fixed_)
    buf_[p] = ' ';
  else
    buf_ = buf_.substr(0, p) + buf_.substr(p + 1) + " ";
}

Step EntryEditor::complete(int) {
  std::string out;
  if (!finished_value(f_, buf_, true, out)) return beep();
  store(out);
  return Step::kForward;
}

Step EntryEditor::escape(int) {
  if (buf_ != orig_) {
    buf_ = orig_;
    pos_ = first_pos();
    return Step::kGoOn;
  }
  leave(orig_);
  return Step::kBackward;
}

Step EntryEditor::back(int) {
  leave(orig_);
  return Step::kBackward;
}

Step EntryEditor::left(int) {
  if (int p = prev_pos(pos_); p >= 0) pos_ = p;
  return Step::kGoOn;
}

Step EntryEditor::right(int) {
  pos_ = next_pos(pos_);
  return Step::kGoOn;
}

Step EntryEditor::home(int) {
  pos_ = first_pos();
  return Step::kGoOn;
}

Step EntryEditor::end(int) {
  if (fixed_) {
    pos_ = prev_pos(width_);
  } else {
    size_t last = buf_.find_last_not_of(' ');
    pos_ = last == std::string::npos ? 0 : std::min(static_cast<int>(last) + 1, width_);
  }
  return Step::kGoOn;
}

Step EntryEditor::toggle_insert(int) {
  m_.insert = !m_.insert;
  return Step::kGoOn;
}

Step EntryEditor::backspace(int) {
  int p = prev_pos(pos_);
  if (p < 0) return beep();
  pos_ = p;
  erase(pos_);
  return Step::kGoOn;
}

Step EntryEditor::del(int) {
  if (pos_ < width_) erase(pos_);
  return Step::kGoOn;
}

// Blanks from the cursor to the end of the field; the cursor stays. In a
// pattern or date only the digit positions are blanked.
Step EntryEditor::clear_to_end(int) {
  for (int i = pos_; i < width_; ++i)
    if (editable(i)) buf_[i] = ' ';
  return Step::kGoOn;
}

Step EntryEditor::other_key(int k) {
  if (k < 1 || k > 255 || ((k < 0x20 || k == 0x7F) && !f_.options.controls)) return beep();
  if (fixed_) {
    if (k < '0' || k > '9' || !editable(pos_)) return beep();
    buf_[pos_] = static_cast<char>(k);
    pos_ = next_pos(pos_);
    return Step::kGoOn;
  }
  if (pos_ >= width_) return beep();
  if (f_.options.overwrite || !m_.insert) {
    buf_[pos_] = static_cast<char>(k);
  } else {
    if (buf_.back() != ' ') return beep();
    buf_.insert(buf_.begin() + pos_, static_cast<char>(k));
    buf_.pop_back();
  }
  ++pos_;
  return Step::kGoOn;
}

}  // namespace

Move Screens::Impl::edit_entry(Window& w, int n) {
  return EntryEditor(*this, w, w.def.fields[n - 1]).run();
}

}  // namespace parcelo
