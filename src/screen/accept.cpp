// The accept loop: fields drawn from their variables, each kind's editor
// (entry_editor, menu_editor, list_editor; key-wait fields here), the keys
// every editor shares, the automatic pass and backward moves.
#include <algorithm>

#include "screen/internal/screen_impl.h"
#include "screen/screen.h"

namespace parcelo {

namespace {

enum class SharedAction {
  kLeave,  // the field is left at once, the key reported
  kHelp,   // the field's help window, then the next key
};

// The keys every field editor takes alike before its own, looked up as in
// a key table: the first entry that holds the key decides. The program's
// alert keys come first, so that an alerted F1 reaches the program.
struct SharedKey {
  bool (*holds)(const Screens::Impl& m, int key);
  SharedAction action;
};

constexpr SharedKey kSharedKeys[] = {
    {[](const Screens::Impl& m, int k) { return m.is_alert(k); }, SharedAction::kLeave},
    {[](const Screens::Impl&, int k) { return k == key::kF1 || k == key::kShiftF1; },
     SharedAction::kHelp},
};

}  // namespace

FieldKey Screens::Impl::read_field_key(Window& w, const Field& field,
                                       const std::function<void()>& draw) {
  for (;;) {
    if (draw) draw();
    const int k = aliased(next_key());
    keycode = k;
    const auto hit = std::find_if(std::begin(kSharedKeys), std::end(kSharedKeys),
                                  [&](const SharedKey& s) { return s.holds(*this, k); });
    if (hit == std::end(kSharedKeys)) return {k, false};
    switch (hit->action) {
      case SharedAction::kLeave:
        return {k, true};
      case SharedAction::kHelp:
        help_for(&w, &field);
        break;
    }
  }
}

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

Move Screens::Impl::edit_keywait(Window& w, int n) {
  const Field& f = w.def.fields[n - 1];
  const KeyWaitField& kw = std::get<KeyWaitField>(f.kind);
  put_text(wrow(w, f.row), wcol(w, f.col), kw.prompt, kw.attr);
  if (w.pass) {
    keycode = key::kEnter;
    return Move::kForward;
  }
  const FieldKey k = read_field_key(w, f);
  if (!k.alert && (k.key == key::kEsc || k.key == key::kUp)) return Move::kBackward;
  return Move::kForward;
}

Move Screens::Impl::edit_field(Window& w, int n) {
  const Field& f = w.def.fields[n - 1];
  if (f.as<Placeholder>()) return Move::kForward;  // keeps the last key code
  w.entered[n] = true;
  if (f.as<EntryField>()) return edit_entry(w, n);
  if (f.as<MenuField>()) return edit_menu(w, n);
  if (f.as<KeyWaitField>()) return edit_keywait(w, n);
  return edit_list(w, n);
}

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
    if (m.edit_field(w, n) == Move::kForward) {
      m.field = n;
      if (n >= count) w.pass = false;
      w.current = std::min(n + 1, count);
      m.flush();
      return;
    }
    // Backward: the nearest earlier field already entered, else field 1.
    if (n == 1) {
      m.term.beep();
      continue;
    }
    int back = 1;
    for (int j = n - 1; j >= 1; --j)
      if (w.entered[j] && !w.def.fields[j - 1].as<Placeholder>()) {
        back = j;
        break;
      }
    n = back;
  }
}

void Screens::update_and_select_all() {
  update();
  select(impl_->field);
  select_all();
}

}  // namespace parcelo
