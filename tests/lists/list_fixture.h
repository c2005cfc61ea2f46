// A headless program for the recipient list: the form tests' program with
// the options in memory (labels go to the device "OUT") and the name on the
// first list row as each key was read.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "forms/form_fixture.h"
#include "lists/recipient_list.h"

namespace parcelo::testing {

// Screen cells of the list window (top-left at row 2, column 15).
constexpr int kFirstListRow = 7;  // list row 1
constexpr int kNameCol = 17;
constexpr int kCompanyCol = 38;
constexpr int kBarCol = 16;  // the bar covers columns 16-63
constexpr int kLocatorRow = 5, kLocatorCol = 35;

class ListTest : public FormTest {
 protected:
  ListTest() {
    p.ctl.clear();
    p.ctl.set(Ctl::LABEL_DATE, "12/25/94");
    p.ctl.set(Ctl::FED_SENDER, "Yes");
    p.ctl.set(Ctl::EXP_SENDER, "Yes");
    p.ctl.set(Ctl::DEVICE, "OUT");
    p.ctl.set(Ctl::SAVE_ONETIME, "Yes");
    p.print_date = day_number(1994, 12, 25);
    term.on_key = [this](int) {
      first_names.push_back(trim(term.screen().text(kFirstListRow, kNameCol, 18)));
    };
  }

  // Adds recipients through a second connection (another station's view)
  // in one transaction, each with the company "Co <name>"; returns their
  // record numbers.
  static std::vector<int64_t> plant(const std::vector<std::string>& names) {
    const int64_t first =
        add_records(fed_to_file(), static_cast<int64_t>(names.size()), [&](Record& r, int64_t i) {
          const std::string& n = names[static_cast<size_t>(i)];
          r.set(Rec::R_NAME, n);
          r.set(Rec::R_COMPANY, "Co " + n);
          r.set(Rec::R_STREET, "1 Main St");
          r.set(Rec::R_CITY, "Springfield");
          r.set(Rec::R_STATE, "IL");
          r.set(Rec::R_ZIP, "62701");
        });
    std::vector<int64_t> out;
    for (size_t i = 0; i < names.size(); ++i) out.push_back(first + static_cast<int64_t>(i));
    return out;
  }

  static std::vector<std::string> numbered(int n) {
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i) out.push_back((i < 10 ? "R0" : "R") + std::to_string(i));
    return out;
  }

  // Names in the file, in key order, through a second connection.
  static std::vector<std::string> file_names() {
    Record r(fed_to_file());
    DataFile f(current_data(), fed_to_file(), r);
    Status f_st = f.share();
    std::vector<std::string> out;
    f.set_start();
    while (f.next().ok()) out.push_back(r.trimmed(Rec::R_NAME));
    return out;
  }

  // Runs the list in `mode` (1 maintains, 2 prints Federal Express labels,
  // 3 Express Mail labels through `printer`); true when it closed before the
  // script ran out.
  bool run_list(int mode) {
    return run([&](Program& prog) {
      if (mode == 1) recp_list(prog);
      if (mode == 2 || mode == 3) {
        const Carrier& c = mode == 2 ? federal_express() : express_mail();
        carrier_list(prog, c, [&](Program& q) { printer(q, c); });
      }
    });
  }

  // What the printing lists are handed: the real label printer unless a test
  // records the calls.
  std::function<void(Program&, const Carrier&)> printer = [](Program& q, const Carrier& c) {
    print_label(q, c);
  };

  // The 12 list rows' names as the screen showed them at the end.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (int i = 0; i < 12; ++i)
      out.push_back(trim(term.last().text(kFirstListRow + i, kNameCol, 18)));
    return out;
  }
  // The names shown, without the blank rows at the end.
  std::vector<std::string> shown() const {
    std::vector<std::string> out = names();
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
  }
  // The list row under the bar (0: none shown).
  int bar() const {
    int row = 0;
    for (int i = 0; i < 12; ++i) {
      if (term.last().attr(kFirstListRow + i, kBarCol) == 0x71) {
        EXPECT_EQ(row, 0) << "two bars";
        row = i + 1;
      }
    }
    return row;
  }
  std::string locator() const { return trim(term.last().text(kLocatorRow, kLocatorCol, 18)); }
  std::string printed() const {
    auto it = devices.files.find("OUT");
    return it == devices.files.end() ? "" : it->second;
  }

  static std::string trim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }

  // The name on list row 1 as each key was read (looks included).
  std::vector<std::string> first_names;
};

// `first`..`last` of a numbered file, for expected pages.
inline std::vector<std::string> range(int first, int last) {
  std::vector<std::string> out;
  for (int i = first; i <= last; ++i) out.push_back((i < 10 ? "R0" : "R") + std::to_string(i));
  return out;
}

}  // namespace parcelo::testing
