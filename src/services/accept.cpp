// The accept loop and the field editors: entry, menu, key-wait and list
// fields, the automatic pass, alert keys and backward moves.
#include <algorithm>

#include "records/layout.h"
#include "services/screen.h"
#include "services/screen_impl.h"

namespace parcelo {

// Pads or cuts the variable's text to `width`; a negative width counts as 0 and an unbound
// variable as an empty string. A blank date or pattern gets its separators here, so the editor can
// step over them and never has to insert them.
std::string entry_value(const EntryField& e) {
  std::string v = e.var ? e.var.get() : std::string();
  v.resize(std::max(e.width, 0), ' ');
  if (e.picture == Picture::kDate && is_blank(v)) v = "  /  /  ";
  if (e.picture == Picture::kPattern && is_blank(v)) v = pattern_text(e.pattern, 0);
  return v;
}

namespace {

// Tells whether the cursor may rest on 0-based position `i`. In a date the slashes at 2 and 5 are
// skipped, leaving digits at 0, 1, 3, 4, 6 and 7. The pattern is indexed directly, so `i` must lie
// inside it.
bool editable(const EntryField& f, int i) {
  switch (f.picture) {
    case Picture::kPattern:
      return f.pattern[i] == '#';
    case Picture::kDate:
      return i != 2 && i != 5;
    case Picture::kText:
      break;
  }
  return true;
}

// The value a completed entry field stores; false when it may not be
// completed (a blank required field, an impossible date).
bool finished_value(const EntryField& f, const std::string& buf, bool check, std::string& out) {
  // With `check` false, as for an alert key, a blank required field passes, but an impossible date
  // still fails. `out` is written only when the result is true, so a caller must supply its own
  // value on false.
  switch (f.picture) {
    case Picture::kText: {
      std::string v = buf;
      if (f.options.left_justify) {
        // Leading blanks move to the end and the length stays the same: "  AB " becomes "AB   ".
        size_t a = v.find_first_not_of(' ');
        v = a == std::string::npos ? std::string() : v.substr(a);
        v.resize(buf.size(), ' ');
      }
      if (check && f.options.required && is_blank(v)) return false;
      out = v;
      return true;
    }
    case Picture::kPattern: {
      // The digits are read in order as one number, whatever blanks lie between them: with the
      // pattern "##-##", the text "1 -23" gives 123. pattern_text() then lays the number out
      // again, so the stored text need not have the digits where they were typed.
      uint64_t number = 0;
      bool any = false;
      for (size_t i = 0; i < buf.size() && i < f.pattern.size(); ++i)
        if (f.pattern[i] == '#' && buf[i] >= '0' && buf[i] <= '9') {
          number = number * 10 + static_cast<uint64_t>(buf[i] - '0');
          any = true;
        }
      if (check && f.options.required && !any) return false;
      out = pattern_text(f.pattern, number);
      return true;
    }
    case Picture::kDate: {
      // A date counts as empty when its six digit positions are blank; the slashes do not matter.
      // It is stored as date_text(0) unless the field is required and `check` is set.
      bool empty = true;
      for (int i = 0; i < 8; ++i)
        if (i != 2 && i != 5 && buf[i] != ' ') empty = false;
      if (empty) {
        if (check && f.options.required) return false;
        out = date_text(0);
        return true;
      }
      // Day 0 means the text is no date. This test does not depend on `check`, so no path can
      // store such a date.
      int32_t day = date_from_text(buf);
      if (day == 0) return false;
      out = date_text(day);
      return true;
    }
  }
  return false;
}

bool is_help_key(int k) {
  return k == key::kF1 || k == key::kShiftF1;
}

}  // namespace

// `n` is 1-based. Fields are drawn from their variables, not from an edit in progress; a list or
// placeholder draws nothing here, so whatever cells it covers are left alone.
void Screens::Impl::draw_field(Window& w, int n) {
  const Field& f = w.def.fields[n - 1];
  int r = wrow(w, f.row), c = wcol(w, f.col);
  if (const EntryField* e = f.as<EntryField>()) {
    put_padded(r, c, entry_value(*e), e->width, e->options.attr);
  } else if (const MenuField* menu = f.as<MenuField>()) {
    for (int i = 1; i <= static_cast<int>(menu->items.size()); ++i)
      draw_menu_item(w, *menu, i, false);
    if (menu->var) {
      if (menu->width > 0) put_padded(r, c, menu->var.get(), menu->width, menu->attr);
      w.highlight[n] = 0;  // the field now holds the variable's value
    }
  } else if (const KeyWaitField* kw = f.as<KeyWaitField>()) {
    put_text(r, c, kw->prompt, kw->attr);
  }
}

void Screens::Impl::draw_menu_item(Window& w, const MenuField& f, int item, bool highlighted) {
  const MenuItem& it = f.items[item - 1];
  put_text(wrow(w, it.row), wcol(w, it.col), it.text, highlighted ? it.highlight_attr : it.attr);
}

// `item_names` may be shorter than `items`: with two names and three items, item 3 shows its own
// text. An item of 0 or a name width of 0 draws nothing.
void Screens::Impl::draw_menu_name(Window& w, const MenuField& f, int item, bool active) {
  if (f.name_width <= 0 || item < 1) return;
  const std::string& name = item <= static_cast<int>(f.item_names.size()) ? f.item_names[item - 1]
                                                                          : f.items[item - 1].text;
  put_padded(wrow(w, f.name_row), wcol(w, f.name_col), name, f.name_width,
             active ? f.name_active_attr : f.name_attr);
}

// Picks the 1-based item to highlight on entry, 0 for a menu without items. With a variable, its
// trimmed text is matched against the trimmed item texts, and no match gives item 1. Without one,
// the remembered highlight is used if it still names an item.
int Screens::Impl::menu_entry_item(Window& w, int n) {
  const MenuField& f = std::get<MenuField>(w.def.fields[n - 1].kind);
  if (f.items.empty()) return 0;
  if (f.var) {
    std::string v = trim(f.var.get());
    for (size_t i = 0; i < f.items.size(); ++i)
      if (trim(f.items[i].text) == v) return static_cast<int>(i) + 1;
    return 1;
  }
  int h = w.highlight[n];
  return h >= 1 && h <= static_cast<int>(f.items.size()) ? h : 1;
}

// One call completes one field and leaves `current` on the next. Backward moves do not return to
// the caller: the loop goes on with an earlier field until some field ends with kForward.
void Screens::accept() {
  Impl& m = *impl_;
  if (m.in_idle) return;  // the idle procedure may not accept
  Window* wp = m.top();
  if (!wp) return;
  Window& w = *wp;
  int count = static_cast<int>(w.def.fields.size());
  if (count == 0) return;
  int n = std::clamp(w.current, 1, count);
  for (;;) {
    const Field& f = w.def.fields[n - 1];
    bool alerted = false;
    // A placeholder has no editor below, so this starting value completes it at once.
    Move mv = Move::kForward;
    // A placeholder keeps the last key code; every other kind is edited.
    if (!f.as<Placeholder>()) w.entered[n] = true;
    if (f.as<EntryField>())
      mv = m.edit_entry(w, n, alerted);
    else if (f.as<MenuField>())
      mv = m.edit_menu(w, n, alerted);
    else if (f.as<KeyWaitField>())
      mv = m.edit_keywait(w, n, alerted);
    else if (f.as<ListField>())
      mv = m.edit_list(w, n, alerted);
    if (mv == Move::kForward) {
      m.field = n;
      // The automatic pass ends with the last field. `current` is capped there too: of three
      // fields, completing the second sets it to 3, and completing the third leaves it at 3.
      if (n >= count) w.pass = false;
      w.current = std::min(n + 1, count);
      m.flush();
      return;
    }
    if (mv == Move::kStay) continue;
    // Backward: the nearest earlier field already entered, else field 1.
    if (n == 1) {
      m.term.beep();
      continue;
    }
    int back = 1;
    // Fields that were never entered are stepped over, and so are placeholders. From field 4, with
    // 1 and 2 entered and 3 a placeholder, this goes back to 2.
    for (int j = n - 1; j >= 1; --j)
      if (w.entered[j] && !w.def.fields[j - 1].as<Placeholder>()) {
        back = j;
        break;
      }
    n = back;
  }
}

// Editing works on the copy `buf`. The variable is written only when the field is completed or an
// alert key ends it; moving backward shows `orig` again and leaves the variable as it was.
Move Screens::Impl::edit_entry(Window& w, int n, bool& alerted) {
  const Field& field = w.def.fields[n - 1];
  const EntryField& f = std::get<EntryField>(field.kind);
  const int width = f.width;
  const int r = wrow(w, field.row), c = wcol(w, field.col);
  const std::string orig = entry_value(f);
  std::string buf = orig;
  std::string out;

  auto leave = [&](const std::string& shown) { put_padded(r, c, shown, width, f.options.attr); };
  // The automatic pass completes the field without waiting for a key and reports key code 0. A
  // value that cannot be completed, such as a blank required field, ends the pass for the
  // following fields as well.
  if (w.pass) {
    if (finished_value(f, buf, true, out)) {
      if (f.var) f.var.set(out);
      leave(out);
      keycode = 0;
      return Move::kForward;
    }
    w.pass = false;  // stops here; the field is edited normally
  }
  // Past this point `buf` has at least one character, which buf.back() and the cursor arithmetic
  // with `width - 1` rely on.
  if (width <= 0) return Move::kForward;

  const bool fixed = f.picture != Picture::kText;
  // In a date, position 1 is followed by 3. A text field may also rest at `width`, one past its
  // last character, while a fixed picture stays on its last editable position.
  auto next_pos = [&](int p) {
    for (int i = p + 1; i < width; ++i)
      if (editable(f, i)) return i;
    return fixed ? p : std::min(p + 1, width);
  };
  auto prev_pos = [&](int p) {
    for (int i = p - 1; i >= 0; --i)
      if (editable(f, i)) return i;
    return -1;
  };
  // A pattern may begin with a literal: in "(###" the first position is 1.
  auto first_pos = [&] { return editable(f, 0) ? 0 : next_pos(0); };
  int pos = first_pos();

  const bool saved_visible = cursor_visible;
  const int saved_row = cursor_row, saved_col = cursor_col;
  // The destructor puts the cursor back on whichever return ends the edit, so a new exit path
  // needs no code for it.
  struct CursorBack {
    Impl& m;
    bool v;
    int r, c;
    ~CursorBack() {
      m.cursor_visible = v;
      m.cursor_row = r;
      m.cursor_col = c;
    }
  } cursor_back{*this, saved_visible, saved_row, saved_col};
  // An overwrite field leaves the insert state as it found it, even when
  // Ins was pressed inside it.
  struct InsertBack {
    bool& state;
    bool saved, restore;
    ~InsertBack() {
      if (restore) state = saved;
    }
  } insert_back{insert, insert, f.options.overwrite};

  for (;;) {
    put_padded(r, c, buf, width, f.options.edit_attr);
    cursor_row = std::clamp(r, 1, kRows);
    // With `pos` at `width` the cursor is shown on the last cell: a field at column 10 with width
    // 5 shows position 5 at column 14.
    cursor_col = std::clamp(c + std::min(pos, width - 1), 1, kCols);
    cursor_visible = true;
    int k = aliased(next_key());
    keycode = k;
    if (is_alert(k)) {
      // Keeps what was typed; an impossible date is not stored.
      if (!finished_value(f, buf, false, out)) out = orig;
      if (f.var) f.var.set(out);
      leave(out);
      alerted = true;
      return Move::kForward;
    }
    if (is_help_key(k)) {
      help_for(&w, &field);
      continue;
    }
    switch (k) {
      case key::kEnter:
      case key::kDown:
      case key::kTab:
        if (finished_value(f, buf, true, out)) {
          if (f.var) f.var.set(out);
          leave(out);
          return Move::kForward;
        }
        term.beep();
        continue;
      case key::kEsc:
        // The first Esc after a change only restores the entry value; a second one, or one on an
        // unchanged field, goes backward. Up and Shift-Tab leave at once.
        if (buf != orig) {
          buf = orig;
          pos = first_pos();
          continue;
        }
        leave(orig);
        return Move::kBackward;
      case key::kUp:
      case key::kShiftTab:
        leave(orig);
        return Move::kBackward;
      case key::kLeft: {
        int p = prev_pos(pos);
        if (p >= 0) pos = p;
        continue;
      }
      case key::kRight:
        pos = next_pos(pos);
        continue;
      case key::kHome:
        pos = first_pos();
        continue;
      case key::kEnd:
        if (fixed) {
          // Starting one past the end finds the last editable position, which is 7 in a date.
          pos = prev_pos(width);
        } else {
          // The cursor goes just behind the last nonblank character: "AB   " gives 2, and a full
          // field gives `width`.
          size_t last = buf.find_last_not_of(' ');
          pos = last == std::string::npos ? 0 : std::min(static_cast<int>(last) + 1, width);
        }
        continue;
      case key::kIns:
        insert = !insert;
        continue;
      case key::kBackspace: {
        int p = prev_pos(pos);
        if (p < 0) {
          term.beep();
          continue;
        }
        pos = p;
        // A fixed picture only blanks the digit, because shifting would pull the separators out of
        // place. Text closes up and gains a blank at the end, so its length holds: Backspace at
        // position 2 of "ABCD" gives "ACD ".
        if (fixed)
          buf[pos] = ' ';
        else
          buf = buf.substr(0, pos) + buf.substr(pos + 1) + " ";
        continue;
      }
      case key::kDel:
        if (pos >= width) continue;
        if (fixed)
          buf[pos] = ' ';
        else
          buf = buf.substr(0, pos) + buf.substr(pos + 1) + " ";
        continue;
      default:
        break;
    }
    // What remains must be a character. Control characters and 0x7F are accepted only when the
    // field allows them; function key codes lie above 255 and beep.
    if (k < 1 || k > 255 || ((k < 0x20 || k == 0x7F) && !f.options.controls)) {
      term.beep();
      continue;
    }
    if (fixed) {
      if (k < '0' || k > '9' || !editable(f, pos)) {
        term.beep();
        continue;
      }
      // On the last digit next_pos() stays put, so further digits overwrite it.
      buf[pos] = static_cast<char>(k);
      pos = next_pos(pos);
      continue;
    }
    if (pos >= width) {
      term.beep();
      continue;
    }
    if (f.options.overwrite || !insert) {
      buf[pos] = static_cast<char>(k);
    } else {
      // Inserting needs a blank last cell, so that no typed character is pushed out. "AB  " with X
      // inserted at position 1 becomes "AXB ", still four long.
      if (buf.back() != ' ') {
        term.beep();
        continue;
      }
      buf.insert(buf.begin() + pos, static_cast<char>(k));
      buf.pop_back();
    }
    ++pos;
  }
}

// `hl` is the highlighted item and `choice` follows it as it moves, but the variable changes only
// in choose().
Move Screens::Impl::edit_menu(Window& w, int n, bool& alerted) {
  const Field& field = w.def.fields[n - 1];
  const MenuField& f = std::get<MenuField>(field.kind);
  const int count = static_cast<int>(f.items.size());
  if (count == 0) {
    choice = 0;
    return Move::kForward;
  }
  int hl = menu_entry_item(w, n);
  // The item highlighted when the menu was last left may not be the one its
  // value names now.
  for (int i = 1; i <= count; ++i) draw_menu_item(w, f, i, i == hl);
  // The value shown at the field's own cells, in edit_attr while active.
  auto show_value = [&](uint8_t attr) {
    if (f.var && f.width > 0)
      put_padded(wrow(w, field.row), wcol(w, field.col), f.var.get(), f.width, attr);
  };
  auto choose = [&] {
    choice = hl;
    w.highlight[n] = hl;
    if (f.var) f.var.set(f.items[hl - 1].text);
    show_value(f.attr);
    draw_menu_item(w, f, hl, true);
    draw_menu_name(w, f, hl, false);
    return Move::kForward;
  };
  auto leave = [&](int chosen) {
    choice = chosen;
    // A highlight abandoned without a choice is not the field's value, so
    // update() then takes the item the variable names.
    w.highlight[n] = chosen == 0 && f.var ? 0 : hl;
    show_value(f.attr);
    draw_menu_name(w, f, hl, false);
  };
  if (w.pass) {
    keycode = 0;
    return choose();
  }
  // Items of the same row or column as the highlighted one.
  auto same = [&](bool row, int i) {
    const MenuItem& a = f.items[hl - 1];
    const MenuItem& b = f.items[i - 1];
    return i != hl && (row ? a.row == b.row : a.col == b.col);
  };
  // Multiplying by `dir` lets one comparison serve both directions. With items at columns 5, 15
  // and 25, going right from 15 finds 25. Going right from 25 finds nothing ahead, so `far` gives
  // 5; going left from 5 wraps to 25.
  auto along = [&](bool row, int dir, bool wrap_around) {
    // Nearest item that way; with wrap_around the farthest the other way.
    const MenuItem& a = f.items[hl - 1];
    int best = 0, far = 0;
    for (int i = 1; i <= count; ++i) {
      if (!same(row, i)) continue;
      int d = (row ? f.items[i - 1].col - a.col : f.items[i - 1].row - a.row) * dir;
      auto key_of = [&](int j) { return row ? f.items[j - 1].col : f.items[j - 1].row; };
      if (d > 0 && (best == 0 || key_of(i) * dir < key_of(best) * dir)) best = i;
      if (d < 0 && (far == 0 || key_of(i) * dir < key_of(far) * dir)) far = i;
    }
    return best ? best : (wrap_around ? far : 0);
  };
  show_value(f.edit_attr);
  for (;;) {
    draw_menu_item(w, f, hl, true);
    draw_menu_name(w, f, hl, true);
    choice = hl;
    int k = aliased(next_key());
    keycode = k;
    int to = 0;
    if (is_alert(k)) {
      // An alert key reports the highlighted item in `choice` but does not store its text in the
      // variable.
      leave(hl);
      alerted = true;
      return Move::kForward;
    }
    if (is_help_key(k)) {
      help_for(&w, &field);
      continue;
    }
    switch (k) {
      case key::kEnter:
        return choose();
      case key::kEsc:
        leave(0);
        return Move::kBackward;
      // Left and Right wrap within the row whatever `wrap` says; only Up and Down depend on it.
      case key::kLeft:
        to = along(true, -1, true);
        break;
      case key::kRight:
        to = along(true, 1, true);
        break;
      case key::kUp:
        to = along(false, -1, f.wrap);
        if (!to) {
          leave(0);
          return Move::kBackward;
        }
        break;
      case key::kDown:
        to = along(false, 1, f.wrap);
        if (!to) {
          // With `wrap` set, `to` is 0 only when the item is alone in its column, and Down then
          // chooses it. Without `wrap`, Down on the lowest item leaves forward with `choice` 0.
          if (f.wrap) return choose();
          leave(0);
          return Move::kForward;
        }
        break;
      case key::kHome:
        to = 1;
        break;
      case key::kEnd:
        to = count;
        break;
      default:
        if (k >= 1 && k <= 255) {
          auto lower = [](int ch) { return ch >= 'A' && ch <= 'Z' ? ch + 32 : ch; };
          // The search starts after the highlighted item and comes to that item last: of three
          // items with 2 highlighted, it tries 3, 1, 2. A match moves the highlight but does not
          // choose.
          for (int step = 1; step <= count && !to; ++step) {
            int i = (hl - 1 + step) % count + 1;
            const std::string& t = f.items[i - 1].text;
            size_t a = t.find_first_not_of(' ');
            if (a != std::string::npos && lower(static_cast<uint8_t>(t[a])) == lower(k)) to = i;
          }
        }
        if (!to) {
          term.beep();
          continue;
        }
        break;
    }
    if (to && to != hl) {
      draw_menu_item(w, f, hl, false);
      hl = to;
    }
  }
}

Move Screens::Impl::edit_keywait(Window& w, int n, bool& alerted) {
  const Field& f = w.def.fields[n - 1];
  const KeyWaitField& kw = std::get<KeyWaitField>(f.kind);
  put_text(wrow(w, f.row), wcol(w, f.col), kw.prompt, kw.attr);
  if (w.pass) {
    keycode = key::kEnter;
    return Move::kForward;
  }
  for (;;) {
    int k = aliased(next_key());
    keycode = k;
    if (is_alert(k)) {
      alerted = true;
      return Move::kForward;
    }
    if (is_help_key(k)) {
      help_for(&w, &f);
      continue;
    }
    if (k == key::kEsc || k == key::kUp) return Move::kBackward;
    return Move::kForward;
  }
}

// The list is judged by the cells already on the screen, not by any data behind it, so the caller
// must have painted the rows before. Keys the list does not use itself are handed back in
// `keycode`.
Move Screens::Impl::edit_list(Window& w, int n, bool& alerted) {
  const Field& f = w.def.fields[n - 1];
  const ListField& list = std::get<ListField>(f.kind);
  const int rows = list.rows, width = list.width;
  const int r0 = wrow(w, f.row), c0 = wcol(w, f.col);
  auto in_screen = [](int r, int c) { return r >= 1 && r <= kRows && c >= 1 && c <= kCols; };
  auto blank_row = [&](int i) {
    // Cells off the screen are passed over, so a row that lies wholly outside counts as blank.
    for (int c = c0; c < c0 + width; ++c) {
      int r = r0 + i - 1;
      if (!in_screen(r, c)) continue;
      uint8_t ch = cells[r - 1][c - 1].ch;
      if (ch != ' ' && ch != 0) return false;
    }
    return true;
  };
  auto nonblank = [&](int from, int dir) {
    for (int i = from; i >= 1 && i <= rows; i += dir)
      if (!blank_row(i)) return i;
    return 0;
  };
  int first = nonblank(1, 1);
  if (rows <= 0 || width <= 0 || first == 0) {
    keycode = 0;
    return Move::kForward;
  }
  // This must follow the test for `rows <= 0`, since std::clamp needs its lower bound not to
  // exceed the upper.
  int bar = std::clamp(w.list_bar, 1, rows);
  if (blank_row(bar)) bar = first;
  if (w.pass) {
    w.list_bar = bar;
    keycode = key::kEnter;
    return Move::kForward;
  }
  // The bar swaps foreground and background of the cells it lies on, in
  // their colours before translation.
  auto swap_row = [&](int i) {
    int r = r0 + i - 1;
    for (int c = c0; c < c0 + width; ++c) {
      if (!in_screen(r, c)) continue;
      // Blink and the intensity bit stay in place while the two 3-bit colours trade sides: 0x1E
      // becomes 0x69. A second swap gives 0x1E again, which is how the bar is taken off a row.
      uint8_t a = raw[r - 1][c - 1];
      put(r, c, cells[r - 1][c - 1].ch,
          static_cast<uint8_t>((a & 0x80) | ((a & 0x07) << 4) | ((a >> 4) & 0x07) | (a & 0x08)));
    }
  };
  // Hands `k` to the caller with the bar stored at `row`.
  auto hand_at = [&](int row, int k) {
    // The bar is removed from the screen before returning; `list_bar` alone remembers the row. If
    // that row is blank at the next entry, the bar starts on the first nonblank row instead.
    swap_row(bar);
    bar = row;
    w.list_bar = bar;
    keycode = k;
    return Move::kForward;
  };
  auto done = [&](int k) { return hand_at(bar, k); };
  swap_row(bar);
  for (;;) {
    int k = aliased(next_key());
    keycode = k;
    if (is_alert(k)) {
      alerted = true;
      return done(k);
    }
    if (is_help_key(k)) {
      help_for(&w, &f);
      continue;
    }
    int to = 0;
    switch (k) {
      // A move that finds only blank rows that way ends on the first or
      // last row and hands the key over.
      case key::kUp:
        to = nonblank(bar - 1, -1);
        if (!to) return hand_at(1, k);
        break;
      case key::kDown:
      case key::kTab:
        to = nonblank(bar + 1, 1);
        if (!to) return hand_at(rows, k);
        break;
      case key::kHome:
        to = first;
        break;
      case key::kEnd:
        to = nonblank(rows, -1);
        break;
      case key::kEnter:
      case key::kBackspace:
      case key::kPgUp:
      case key::kPgDn:
      case key::kIns:
      case key::kDel:
      case key::kCtrlPgUp:
      case key::kCtrlPgDn:
      case key::kEsc:
        return done(k);
      default:
        if (k >= 32 && k <= 255) return done(k);
        term.beep();
        continue;
    }
    if (to != bar) {
      swap_row(bar);
      bar = to;
      swap_row(bar);
    }
  }
}

}  // namespace parcelo
