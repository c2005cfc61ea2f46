// How a station's user reads the screen: the forms' fields, the message and
// stop lines, which screen shows, and the way to each task's screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "screen/terminal.h"
#include "stations.h"

namespace parcelo::stations {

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
extern const PullDownPos kPullDowns[4];
constexpr int kBarCols[] = {4, 21, 38, 71};
constexpr uint8_t kBarHighlight = 0x21, kItemHighlight = 0x31, kListBar = 0x71;
constexpr int kListTop = 7, kListRows = 12, kListNameCol = 17, kListBarCol = 16;

enum class Target { kRecipList, kFedList, kExpList, kFedForm, kExpForm, kOptions };
struct Route {
  int bar, item;
};
std::vector<FieldPos> fields_of(FileId f);
Tuple read_form(const Snapshot& s, FileId f);
// The message line of the forms that have one.
std::string message_of(const Snapshot& s, FileId f);
std::string stop_message(const Snapshot& s);
View classify(const Snapshot& s);
Route route_of(Target t);
bool at(const View& v, Target t);
// The list row under the bar (1-12), 0 when none shows.
int list_bar_row(const Snapshot& s);
std::string list_name(const Snapshot& s, int bar_row);

}  // namespace parcelo::stations
