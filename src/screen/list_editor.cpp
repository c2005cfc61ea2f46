// The list field editor: a bar over the rows of a list the caller draws,
// moving over the rows that hold text and handing every other key back.
#include <algorithm>

#include "screen/internal/screen_impl.h"
#include "screen/screen.h"

namespace parcelo {
namespace {

bool in_screen(int r, int c) {
  return r >= 1 && r <= kRows && c >= 1 && c <= kCols;
}

class ListEditor {
 public:
  ListEditor(Screens::Impl& m, Window& w, const Field& field)
      : m_(m),
        w_(w),
        field_(field),
        rows_(std::get<ListField>(field.kind).rows),
        width_(std::get<ListField>(field.kind).width),
        r0_(m.wrow(w, field.row)),
        c0_(m.wcol(w, field.col)) {}

  Move run();

  // Key actions (the key table below). A move that finds only blank rows
  // that way ends on the first or last row and hands the key over.
  Step up(int k);
  Step down(int k);  // Down, Tab
  Step home(int) { return move_to(first_); }
  Step end(int) { return move_to(nonblank(rows_, -1)); }
  Step hand(int k) { return hand_at(bar_, k); }
  Step other_key(int k);

 private:
  bool blank_row(int i) const;
  int nonblank(int from, int dir) const;  // the first row that way holding text; 0 none
  void swap_row(int i);
  Step hand_at(int row, int k);
  Step move_to(int to);

  Screens::Impl& m_;
  Window& w_;
  const Field& field_;
  const int rows_, width_;
  const int r0_, c0_;  // screen cell of the list's first row
  int first_ = 0;      // the first row holding text
  int bar_ = 1;
};

constexpr KeyBinding<ListEditor> kListKeys[] = {
    {key::kUp, &ListEditor::up},
    {key::kDown, &ListEditor::down},
    {key::kTab, &ListEditor::down},
    {key::kHome, &ListEditor::home},
    {key::kEnd, &ListEditor::end},
    // The caller's keys.
    {key::kEnter, &ListEditor::hand},
    {key::kBackspace, &ListEditor::hand},
    {key::kPgUp, &ListEditor::hand},
    {key::kPgDn, &ListEditor::hand},
    {key::kIns, &ListEditor::hand},
    {key::kDel, &ListEditor::hand},
    {key::kCtrlPgUp, &ListEditor::hand},
    {key::kCtrlPgDn, &ListEditor::hand},
    {key::kEsc, &ListEditor::hand},
};

Move ListEditor::run() {
  first_ = nonblank(1, 1);
  if (rows_ <= 0 || width_ <= 0 || first_ == 0) {
    m_.keycode = 0;
    return Move::kForward;
  }
  bar_ = std::clamp(w_.list_bar, 1, rows_);
  if (blank_row(bar_)) bar_ = first_;
  if (w_.pass) {
    w_.list_bar = bar_;
    m_.keycode = key::kEnter;
    return Move::kForward;
  }
  swap_row(bar_);
  for (;;) {
    const FieldKey k = m_.read_field_key(w_, field_);
    const Step step = k.alert ? hand(k.key) : dispatch(*this, kListKeys, k.key);
    if (step == Step::kForward) return Move::kForward;
  }
}

bool ListEditor::blank_row(int i) const {
  const int r = r0_ + i - 1;
  for (int c = c0_; c < c0_ + width_; ++c) {
    if (!in_screen(r, c)) continue;
    uint8_t ch = m_.cells[r - 1][c - 1].ch;
    if (ch != ' ' && ch != 0) return false;
  }
  return true;
}

int ListEditor::nonblank(int from, int dir) const {
  for (int i = from; i >= 1 && i <= rows_; i += dir)
    if (!blank_row(i)) return i;
  return 0;
}

// The bar swaps foreground and background of the cells it lies on, in
// their colours before translation.
void ListEditor::swap_row(int i) {
  const int r = r0_ + i - 1;
  for (int c = c0_; c < c0_ + width_; ++c) {
    if (!in_screen(r, c)) continue;
    uint8_t a = m_.raw[r - 1][c - 1];
    m_.put(r, c, m_.cells[r - 1][c - 1].ch,
           static_cast<uint8_t>((a & 0x80) | ((a & 0x07) << 4) | ((a >> 4) & 0x07) | (a & 0x08)));
  }
}

// Hands `k` to the caller with the bar stored at `row`.
Step ListEditor::hand_at(int row, int k) {
  swap_row(bar_);
  bar_ = row;
  w_.list_bar = bar_;
  m_.keycode = k;
  return Step::kForward;
}

Step ListEditor::move_to(int to) {
  if (to != bar_) {
    swap_row(bar_);
    bar_ = to;
    swap_row(bar_);
  }
  return Step::kGoOn;
}

Step ListEditor::up(int k) {
  const int to = nonblank(bar_ - 1, -1);
  return to ? move_to(to) : hand_at(1, k);
}

Step ListEditor::down(int k) {
  const int to = nonblank(bar_ + 1, 1);
  return to ? move_to(to) : hand_at(rows_, k);
}

Step ListEditor::other_key(int k) {
  if (k >= 32 && k <= 255) return hand(k);
  m_.term.beep();
  return Step::kGoOn;
}

}  // namespace

Move Screens::Impl::edit_list(Window& w, int n) {
  return ListEditor(*this, w, w.def.fields[n - 1]).run();
}

}  // namespace parcelo
