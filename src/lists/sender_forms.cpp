#include "lists/sender_forms.h"

#include <string_view>
#include <vector>

#include "forms/program.h"
#include "forms/record_form.h"

namespace parcelo {

namespace {

constexpr uint8_t kBox = 0x31;
constexpr uint8_t kKey = 0x3A;
constexpr unsigned kText = kLeftJustify | kOverwrite;

// One entry field of a sender form; the row is 4 + its place in the list.
struct SenderField {
  std::string_view label;
  int field;  // of the sender record
  int width;
  std::string_view pattern;  // empty: text
  std::string_view help;
  unsigned flags;
};

struct SenderTable {
  std::string_view title;
  int title_col;
  std::vector<SenderField> fields;
  int last_col;  // column of the last field and the delete field
};

const SenderTable& fed_table() {
  static const SenderTable t{
      "Update Sender Information (Federal Express)",
      7,
      {
          {"ACCOUNT NUM :", Fed::ACCOUNT, 11, "####-####-#", "F_name", kOverwrite},
          {"FROM NAME   :", Fed::F_NAME, 25, "", "F_name", kText | kRequired},
          {"FROM PHONE  :", Fed::F_PHONE, 12, "### ###-####", "F_addr", kText},
          {"FROM COMPANY:", Fed::F_COMPANY, 30, "", "F_addr", kText},
          {"FROM DEPT   :", Fed::F_DEPT, 5, "", "F_addr", kText},
          {"FROM STREET :", Fed::F_STREET, 30, "", "F_addr", kText},
          {"FROM CITY   :", Fed::F_CITY, 15, "", "F_addr", kText},
          {"FROM STATE  :", Fed::F_STATE, 2, "", "F_addr", kText},
          {"FROM ZIP    :", Fed::F_ZIP, 5, "", "F_addr", kText},
      },
      25,
  };
  return t;
}

const SenderTable& exp_table() {
  static const SenderTable t{
      "Update Sender Information (Express-Mail)",
      9,
      {
          {"ACCOUNT NUM :", Exp::ACCOUNT, 12, "X###-###-###", "F_name", kOverwrite},
          {"FROM NAME   :", Exp::F_NAME, 26, "", "F_name", kText | kRequired},
          {"FROM COMPANY:", Exp::F_COMPANY, 30, "", "F_addr", kText},
          {"FROM STREET :", Exp::F_STREET, 30, "", "F_addr", kText},
          {"FROM CITY   :", Exp::F_CITY, 15, "", "F_addr", kText},
          {"FROM STATE  :", Exp::F_STATE, 2, "", "F_addr", kText},
          {"FROM ZIP    :", Exp::F_ZIP, 10, "", "F_addr", kText},
      },
      30,
  };
  return t;
}

FormDef sender_form(const SenderTable& t, Record& record, DataFile& file) {
  FormDef f;
  f.screen = form_window(4, 12, 17, 56, "Upd_fed");
  std::vector<Paint>& paints = f.screen.paints;
  paints.push_back(text(2, t.title_col, 0x3B, t.title));
  paints.push_back(text(15, 10, kKey, "Ctrl-Enter"));
  paints.push_back(text(15, 21, kBox, "Accepts"));
  paints.push_back(text(15, 33, kKey, "Ctrl-Esc"));
  paints.push_back(text(15, 42, kBox, "Aborts"));

  std::vector<Field>& fields = f.screen.fields;
  fields.push_back(placeholder(3, 44, "Upd_fed"));
  int row = 5;
  for (const SenderField& sf : t.fields) {
    paints.push_back(text(row, 7, kBox, sf.label));
    Var var = var_of(record, sf.field);
    fields.push_back(
        sf.pattern.empty()
            ? text_entry(row, 20, sf.width, var, std::string(sf.help), sf.flags)
            : pattern_entry(row, 20, std::string(sf.pattern), var, std::string(sf.help), sf.flags));
    ++row;
  }
  int last_row = row - 1;
  fields.push_back(placeholder(last_row, t.last_col, "Upd_fed"));
  fields.push_back(delete_wait(last_row, t.last_col, "Upd_fed"));

  f.display = {.row = 3, .col = 14, .width = 30, .attr = 0x3E, .text = {}};
  f.first = 1;
  f.name = 3;
  f.last = static_cast<int>(fields.size()) - 1;
  f.delete_field = static_cast<int>(fields.size());
  f.retry_field = 2;
  f.duplicate_check = true;
  f.opening = FormOpening::kRecordOne;
  f.record = &record;
  f.file = &file;
  return f;
}

}  // namespace

void upd_fed_from(Program& p) {
  run_record_form(p, sender_form(fed_table(), p.fed, p.fed_file));
}

void upd_exp_from(Program& p) {
  run_record_form(p, sender_form(exp_table(), p.exp, p.exp_file));
}

}  // namespace parcelo
