/*
 * Builds a form definition from a carrier's sender table and hands it to run_record_form with that
 * carrier's record buffer and file. The table supplies the title, labels, patterns and help, so
 * the same builder serves whichever carrier is passed. The order in which fields are added fixes
 * the numbers that the first, last, retry and delete settings refer to.
 */
#include "lists/sender_forms.h"

#include <string>
#include <vector>

#include "forms/program.h"
#include "forms/record_form.h"
#include "records/carrier.h"

namespace parcelo {

namespace {

constexpr uint8_t kBox = 0x31;
constexpr uint8_t kKey = 0x3A;

unsigned flags_of(const SenderField& sf) {
  return kOverwrite | (sf.left_justify ? kLeftJustify : 0u) | (sf.required ? kRequired : 0u);
}

FormDef sender_form(const SenderForm& t, Record& record, DataFile& file) {
  const std::string help(t.help);
  FormDef f;
  f.screen = form_window(4, 12, 17, 56, help);
  std::vector<Paint>& paints = f.screen.paints;
  paints.push_back(text(t.title.row, t.title.col, 0x3B, t.title.text));
  paints.push_back(text(15, 10, kKey, "Ctrl-Enter"));
  paints.push_back(text(15, 21, kBox, "Accepts"));
  paints.push_back(text(15, 33, kKey, "Ctrl-Esc"));
  paints.push_back(text(15, 42, kBox, "Aborts"));

  std::vector<Field>& fields = f.screen.fields;
  fields.push_back(placeholder(3, 44, help));
  int row = 5;
  for (const SenderField& sf : t.fields) {
    paints.push_back(text(row, 7, kBox, sf.label));
    Var var = var_of(record, sf.field);
    // The table's width counts only when there is no pattern; a pattern entry is given the pattern
    // instead.
    fields.push_back(sf.pattern.empty()
                         ? text_entry(row, 20, sf.width, var, std::string(sf.help), flags_of(sf))
                         : pattern_entry(row, 20, std::string(sf.pattern), var,
                                         std::string(sf.help), flags_of(sf)));
    // The duplicate check is on the file's key.
    if (file.def().key && sf.field == file.def().key->field)
      f.name = static_cast<int>(fields.size());
    ++row;
  }
  int last_row = row - 1;
  fields.push_back(placeholder(last_row, t.last_col, help));
  fields.push_back(delete_wait(last_row, t.last_col, help));

  f.display = {.row = 3, .col = 14, .width = 30, .attr = 0x3E, .text = {}};
  f.first = 1;
  // Field numbers start at 1. With 6 table fields the vector holds 9: placeholder 1, entries 2 to
  // 7, placeholder 8 and the delete wait 9. So last is 8, which keeps the delete wait outside the
  // normal run of fields.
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

void upd_sender(Program& p, const Carrier& carrier) {
  SenderFile& sender = p.sender(carrier);
  run_record_form(p, sender_form(carrier.sender_form, sender.record, sender.file));
}

}  // namespace parcelo
