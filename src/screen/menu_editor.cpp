// The menu field editor: the highlight moving along rows and columns, the
// first letters, and the chosen item's text in the value variable.
#include "screen/internal/screen_impl.h"
#include "screen/screen.h"

namespace parcelo {

void Screens::Impl::draw_menu_item(Window& w, const MenuField& f, int item, bool highlighted) {
  const MenuItem& it = f.items[item - 1];
  put_text(wrow(w, it.row), wcol(w, it.col), it.text, highlighted ? it.highlight_attr : it.attr);
}

void Screens::Impl::draw_menu_name(Window& w, const MenuField& f, int item, bool active) {
  if (f.name_width <= 0 || item < 1) return;
  const std::string& name = item <= static_cast<int>(f.item_names.size()) ? f.item_names[item - 1]
                                                                          : f.items[item - 1].text;
  put_padded(wrow(w, f.name_row), wcol(w, f.name_col), name, f.name_width,
             active ? f.name_active_attr : f.name_attr);
}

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

namespace {

class MenuEditor {
 public:
  MenuEditor(Screens::Impl& m, Window& w, int n)
      : m_(m),
        w_(w),
        n_(n),
        field_(w.def.fields[n - 1]),
        f_(std::get<MenuField>(field_.kind)),
        count_(static_cast<int>(f_.items.size())) {}

  Move run();

  // Key actions (the key table below).
  Step choose(int);  // Enter
  Step escape(int);
  Step left(int) { return move_to(along(true, -1, true)); }
  Step right(int) { return move_to(along(true, 1, true)); }
  Step up(int);
  Step down(int);
  Step home(int) { return move_to(1); }
  Step end(int) { return move_to(count_); }
  Step other_key(int k);  // the next item starting with that letter

 private:
  void show_value(uint8_t attr);
  void leave(int chosen);
  bool same_line(bool row, int i) const;
  int along(bool row, int dir, bool wrap_around) const;
  Step move_to(int to);

  Screens::Impl& m_;
  Window& w_;
  const int n_;
  const Field& field_;
  const MenuField& f_;
  const int count_;
  int hl_ = 0;  // the highlighted item
};

constexpr KeyBinding<MenuEditor> kMenuKeys[] = {
    {key::kEnter, &MenuEditor::choose}, {key::kEsc, &MenuEditor::escape},
    {key::kLeft, &MenuEditor::left},    {key::kRight, &MenuEditor::right},
    {key::kUp, &MenuEditor::up},        {key::kDown, &MenuEditor::down},
    {key::kHome, &MenuEditor::home},    {key::kEnd, &MenuEditor::end},
};

Move MenuEditor::run() {
  if (count_ == 0) {
    m_.choice = 0;
    return Move::kForward;
  }
  hl_ = m_.menu_entry_item(w_, n_);
  // The item highlighted when the menu was last left may not be the one its
  // value names now.
  for (int i = 1; i <= count_; ++i) m_.draw_menu_item(w_, f_, i, i == hl_);
  if (w_.pass) {
    m_.keycode = 0;
    choose(0);
    return Move::kForward;
  }
  show_value(f_.edit_attr);
  for (;;) {
    const FieldKey k = m_.read_field_key(w_, field_, [this] {
      m_.draw_menu_item(w_, f_, hl_, true);
      m_.draw_menu_name(w_, f_, hl_, true);
      m_.choice = hl_;
    });
    if (k.alert) {
      leave(hl_);
      return Move::kForward;
    }
    switch (dispatch(*this, kMenuKeys, k.key)) {
      case Step::kGoOn:
        break;
      case Step::kForward:
        return Move::kForward;
      case Step::kBackward:
        return Move::kBackward;
    }
  }
}

// The value shown at the field's own cells, in edit_attr while active.
void MenuEditor::show_value(uint8_t attr) {
  if (f_.var && f_.width > 0)
    m_.put_padded(m_.wrow(w_, field_.row), m_.wcol(w_, field_.col), f_.var.get(), f_.width, attr);
}

Step MenuEditor::choose(int) {
  m_.choice = hl_;
  w_.highlight[n_] = hl_;
  if (f_.var) f_.var.set(f_.items[hl_ - 1].text);
  show_value(f_.attr);
  m_.draw_menu_item(w_, f_, hl_, true);
  m_.draw_menu_name(w_, f_, hl_, false);
  return Step::kForward;
}

void MenuEditor::leave(int chosen) {
  m_.choice = chosen;
  // A highlight abandoned without a choice is not the field's value, so
  // update() then takes the item the variable names.
  w_.highlight[n_] = chosen == 0 && f_.var ? 0 : hl_;
  show_value(f_.attr);
  m_.draw_menu_name(w_, f_, hl_, false);
}

Step MenuEditor::escape(int) {
  leave(0);
  return Step::kBackward;
}

Step MenuEditor::up(int) {
  const int to = along(false, -1, f_.wrap);
  if (to) return move_to(to);
  leave(0);
  return Step::kBackward;
}

Step MenuEditor::down(int) {
  const int to = along(false, 1, f_.wrap);
  if (to) return move_to(to);
  if (f_.wrap) return choose(0);
  leave(0);
  return Step::kForward;
}

Step MenuEditor::other_key(int k) {
  int to = 0;
  if (k >= 1 && k <= 255) {
    auto lower = [](int ch) { return ch >= 'A' && ch <= 'Z' ? ch + 32 : ch; };
    for (int step = 1; step <= count_ && !to; ++step) {
      int i = (hl_ - 1 + step) % count_ + 1;
      const std::string& t = f_.items[i - 1].text;
      size_t a = t.find_first_not_of(' ');
      if (a != std::string::npos && lower(static_cast<uint8_t>(t[a])) == lower(k)) to = i;
    }
  }
  if (!to) {
    m_.term.beep();
    return Step::kGoOn;
  }
  return move_to(to);
}

// Items of the same row or column as the highlighted one.
bool MenuEditor::same_line(bool row, int i) const {
  const MenuItem& a = f_.items[hl_ - 1];
  const MenuItem& b = f_.items[i - 1];
  return i != hl_ && (row ? a.row == b.row : a.col == b.col);
}

// The nearest item that way; when there is none, with wrap_around the
// farthest the other way, else 0.
int MenuEditor::along(bool row, int dir, bool wrap_around) const {
  const MenuItem& a = f_.items[hl_ - 1];
  auto key_of = [&](int j) { return row ? f_.items[j - 1].col : f_.items[j - 1].row; };
  int best = 0, far = 0;
  for (int i = 1; i <= count_; ++i) {
    if (!same_line(row, i)) continue;
    int d = (row ? f_.items[i - 1].col - a.col : f_.items[i - 1].row - a.row) * dir;
    if (d > 0 && (best == 0 || key_of(i) * dir < key_of(best) * dir)) best = i;
    if (d < 0 && (far == 0 || key_of(i) * dir < key_of(far) * dir)) far = i;
  }
  return best ? best : (wrap_around ? far : 0);
}

Step MenuEditor::move_to(int to) {
  if (to && to != hl_) {
    m_.draw_menu_item(w_, f_, hl_, false);
    hl_ = to;
  }
  return Step::kGoOn;
}

}  // namespace

Move Screens::Impl::edit_menu(Window& w, int n) {
  return MenuEditor(*this, w, n).run();
}

}  // namespace parcelo
