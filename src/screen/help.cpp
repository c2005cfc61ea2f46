// Help windows by name from the help file, the program-stop prompt and the
// notice that looks like it.
//
// The help file is plain text: '#' lines at the top are comments, a line
// "[Name]" or "[Name: Title]" starts the section of the window Name (any
// case), titled Title, and the lines up to the next section are its text.
// Anyone who can write the data directory can write the file: what is read
// of it is bounded, and the wrapping is linear in what is read.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "records/text.h"
#include "screen/internal/screen_impl.h"
#include "screen/screen.h"

#ifndef PARCELO_HELP_DIR
#define PARCELO_HELP_DIR ""
#endif

namespace parcelo {

namespace {

constexpr std::string_view kNoHelp = "No help for this topic can be found";
constexpr uint8_t kHelpAttr = 0x70, kHelpBorder = 0x7F;
constexpr uint8_t kStopAttr = 0x4F, kStopBorder = 0x4E;
constexpr int kHelpText = 56;  // text columns inside the help box
constexpr int kHelpRows = 16;  // text rows shown at once
constexpr int kIdleRow = 4;    // the lowest row an idle procedure writes
constexpr int kStopText = 46;  // message characters on a line of the stop box
constexpr int kStopLines = 8;  // message lines at most (the box stays on the screen)

std::filesystem::path exe_dir() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p.parent_path();
}

std::string find_help_file(const std::string& name) {
  if (name.empty()) return {};
  std::error_code ec;
  std::filesystem::path n(name);
  std::vector<std::filesystem::path> places{n};
  if (n.is_relative()) {
    // Where this program is installed comes before the place it was built
    // for, so that an install under another prefix finds its own help.
    auto dir = exe_dir();
    if (!dir.empty()) places.push_back(dir / ".." / "share" / "parcelo" / n);
    if (*PARCELO_HELP_DIR) places.push_back(std::filesystem::path(PARCELO_HELP_DIR) / n);
    if (!dir.empty()) places.push_back(dir / n);
  }
  for (auto& p : places)
    if (std::filesystem::is_regular_file(p, ec)) return p.string();
  return {};
}

// A line is cut after a whole window of text while it is read: more of one
// line than a window shows at once helps nobody, and the cut bounds what a
// file can make the reader hold.
constexpr size_t kHelpLineMax = static_cast<size_t>(kHelpText) * kHelpRows;
// A section's lines beyond these are not read (a hundred windows' worth).
constexpr size_t kHelpSectionMax = 100 * kHelpRows;

struct Section {
  std::string title;
  std::vector<std::string> lines;
};

// The next line of `in` without its line end, cut to `max` bytes (the rest
// of a longer line is passed over); false at the end of the file.
bool read_line(std::streambuf& in, std::string& line, size_t max) {
  line.clear();
  bool any = false;
  for (int c; (c = in.sbumpc()) != std::char_traits<char>::eof();) {
    any = true;
    if (c == '\n') break;
    if (line.size() < max) line.push_back(static_cast<char>(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

// A section's start: "[Name]", or "[Name: Title]" for a titled window.
bool section_start(std::string_view t, std::string& name, std::string& title) {
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
  const std::string_view inside = t.substr(1, t.size() - 2);
  const size_t colon = inside.find(':');
  name = trim(inside.substr(0, colon));
  title = colon == std::string_view::npos ? std::string() : trim(inside.substr(colon + 1));
  return true;
}

// The section of `window`; false when the file or the section is missing.
bool read_section(const std::string& path, std::string_view window, Section& out) {
  if (path.empty()) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string want = lower(trim(window)), line, name, title;
  bool found = false;
  while (read_line(*in.rdbuf(), line, kHelpLineMax)) {
    if (section_start(trim(line), name, title)) {
      if (found) break;
      found = lower(name) == want;
      if (found) out.title = title;
      continue;
    }
    if (found && out.lines.size() < kHelpSectionMax) out.lines.push_back(line);
  }
  while (!out.lines.empty() && is_blank(out.lines.back())) out.lines.pop_back();
  return found;
}

// Each line in pieces of at most `width` characters, broken after the last
// blank that fits where there is one. Each piece is looked at once: linear
// in the length of the text.
std::vector<std::string> wrap(const std::vector<std::string>& lines, int width) {
  const size_t w = static_cast<size_t>(std::max(width, 1));
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    std::string_view rest = l;
    while (rest.size() > w) {
      size_t cut = rest.rfind(' ', w);
      if (cut == std::string_view::npos || cut == 0) cut = w;
      out.emplace_back(rest.substr(0, cut));
      const size_t next = rest.find_first_not_of(' ', cut);
      rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
    }
    out.emplace_back(rest);
  }
  if (out.empty()) out.emplace_back();
  return out;
}

// The message in single quotes, on as many lines of kStopText characters
// as it needs, broken at a blank where there is one: never cut.
std::vector<std::string> stop_lines(std::string_view message) {
  std::vector<std::string> lines = wrap({std::string(message)}, kStopText);
  if (static_cast<int>(lines.size()) > kStopLines) lines.resize(kStopLines);
  lines.front().insert(0, "'");
  lines.back() += "'";
  return lines;
}

}  // namespace

void Screens::set_help_file(std::string_view name) {
  impl_->help_path = std::string(name);
}

void Screens::help(std::string_view window) {
  impl_->show_help(window);
}

void Screens::Impl::help_for(Window* w, const Field* f) {
  std::string name = f && !f->help.empty() ? f->help : (w ? w->def.help : std::string());
  show_help(name);
}

void Screens::Impl::show_help(std::string_view name) {
  // Titled by its section, never by the name the program looks it up by.
  Section section;
  if (!read_section(find_help_file(help_path), name, section))
    section = Section{"Help", {std::string(kNoHelp)}};
  const std::string& title = section.title;
  std::vector<std::string> lines = wrap(section.lines, kHelpText);
  int shown = std::min(static_cast<int>(lines.size()), kHelpRows);
  int width = std::max(static_cast<int>(std::min<size_t>(title.size() + 4, kHelpText)), 0);
  for (const auto& l : lines) width = std::max(width, static_cast<int>(l.size()));
  width += 4;  // border and a blank either side
  int height = shown + 2;

  ScreenDef d;
  d.height = height + 1;
  d.width = width + 1;
  // Centred, but below row 4 where it fits: the main screen's idle
  // procedure keeps writing its help line there, over any window.
  d.row = std::max((kRows - d.height) / 2 + 1, std::min(kIdleRow + 1, kRows - d.height + 1));
  d.col = (kCols - d.width) / 2 + 1;
  d.base_attr = kHelpAttr;
  d.shadow = true;
  d.paints.push_back(double_box(1, 1, height, width, kHelpBorder));
  if (!title.empty()) {
    std::string t = " " + title.substr(0, width - 4) + " ";
    d.paints.push_back(text(1, (width - static_cast<int>(t.size())) / 2 + 1, kHelpBorder, t));
  }

  bool saved_visible = cursor_visible;
  cursor_visible = false;
  // Opened through the window stack so that closing restores the field.
  open_window(d);
  int top_line = 0;
  for (;;) {
    for (int i = 0; i < shown; ++i) {
      int li = top_line + i;
      put_padded(d.row + i + 1, d.col + 2, li < static_cast<int>(lines.size()) ? lines[li] : "",
                 width - 4, kHelpAttr);
    }
    int k = next_key();
    int last_top = std::max(static_cast<int>(lines.size()) - shown, 0);
    if (k == key::kEsc || k == key::kEnter) break;
    if (k == key::kUp) top_line = std::max(top_line - 1, 0);
    if (k == key::kDown) top_line = std::min(top_line + 1, last_top);
    if (k == key::kPgUp) top_line = std::max(top_line - shown, 0);
    if (k == key::kPgDn) top_line = std::min(top_line + shown, last_top);
    if (k == key::kHome) top_line = 0;
    if (k == key::kEnd) top_line = last_top;
  }
  close_window();
  cursor_visible = saved_visible;
  flush();
}

void Screens::Impl::open_stop_box(std::string_view message, std::string_view prompt) {
  const std::vector<std::string> lines = stop_lines(message);
  const int n = static_cast<int>(lines.size());
  ScreenDef d;
  // The box (one row more for each further message line); the shadow is
  // one more each way.
  const int width = kStopText + 6, height = 6 + n;
  d.height = height + 1;
  d.width = width + 1;
  d.row = (kRows - d.height) / 2 + 1;
  d.col = (kCols - d.width) / 2 + 1;
  d.base_attr = kStopAttr;
  d.shadow = true;
  d.paints.push_back(double_box(1, 1, height, width, kStopBorder));
  d.paints.push_back(text(1, (width - 14) / 2 + 1, kStopBorder, " Program Stop "));
  for (int i = 0; i < n; ++i)
    d.paints.push_back(text(3 + i, 2, kStopAttr, centre(lines[i], width - 2)));
  d.paints.push_back(text(4 + n, 2, kStopAttr, centre(prompt, width - 2)));
  open_window(d);
}

void Screens::stop(std::string_view message) {
  Impl& m = *impl_;
  bool saved_visible = m.cursor_visible;
  m.cursor_visible = false;
  m.open_stop_box(message, "Press Esc to quit program, Enter to continue");
  for (;;) {
    int k = m.next_key();
    if (k == key::kEsc || k == key::kCtrlEsc) {
      m.close_window();
      m.cursor_visible = saved_visible;
      m.ended_at_stop = true;
      end_program();
    }
    if (k == key::kEnter || k == key::kCtrlEnter) break;
  }
  m.close_window();
  m.cursor_visible = saved_visible;
  m.flush();
}

void Screens::notice(std::string_view message) {
  Impl& m = *impl_;
  bool saved_visible = m.cursor_visible;
  m.cursor_visible = false;
  m.open_stop_box(message, "Press Enter or Esc to continue");
  for (;;) {
    int k = m.next_key();
    if (k == key::kEnter || k == key::kCtrlEnter || k == key::kEsc || k == key::kCtrlEsc) break;
  }
  m.close_window();
  m.cursor_visible = saved_visible;
  m.flush();
}

bool Screens::ended_at_stop() const {
  return impl_->ended_at_stop;
}

}  // namespace parcelo
