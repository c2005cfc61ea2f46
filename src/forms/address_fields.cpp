/*
 * Builds the recipient address part that several forms share. address_form() opens the window and
 * lays the caller's heading, the address labels and the entry fields into it, noting the number of
 * each special field as it is added. The labels and the fields come from two separate functions
 * and line up only because both use rows 5 to 12.
 */
#include "forms/address_fields.h"

#include "forms/record_form.h"
#include "records/layout.h"

namespace parcelo {

std::vector<Paint> address_paints() {
  constexpr uint8_t kBox = 0x31;
  constexpr uint8_t kKey = 0x3A;
  std::vector<Paint> paints;
  const char* labels[] = {"NAME   :", "PHONE  :", "COMPANY:", "DEPT   :",
                          "STREET :", "CITY   :", "STATE  :", "ZIP    :"};
  int row = 5;
  // Each label is 8 characters wide and fills columns 7 to 14, right up to the entry fields at
  // column 15.
  for (const char* label : labels) paints.push_back(text(row++, 7, kBox, label));
  paints.push_back(text(14, 5, kKey, "Ctrl-Enter"));
  paints.push_back(text(14, 16, kBox, "to Accept"));
  paints.push_back(text(14, 31, kKey, "Ctrl-Esc"));
  paints.push_back(text(14, 40, kBox, "to Abort"));
  return paints;
}

std::vector<Field> address_fields(Record& rec) {
  constexpr unsigned kText = kLeftJustify | kOverwrite;
  return {
      text_entry(5, 15, 18, var_of(rec, Rec::R_NAME), "R_name", kText | kRequired),
      pattern_entry(6, 15, "### ###-####", var_of(rec, Rec::R_PHONE), "R_name", kOverwrite),
      text_entry(7, 15, 25, var_of(rec, Rec::R_COMPANY), "R_addr", kText),
      text_entry(8, 15, 5, var_of(rec, Rec::R_DEPT), "R_addr", kText),
      text_entry(9, 15, 31, var_of(rec, Rec::R_STREET), "R_addr", kText | kRequired),
      text_entry(10, 15, 15, var_of(rec, Rec::R_CITY), "R_addr", kText | kRequired),
      text_entry(11, 15, 2, var_of(rec, Rec::R_STATE), "R_addr", kText | kRequired),
      text_entry(12, 15, 5, var_of(rec, Rec::R_ZIP), "R_addr", kOverwrite | kRequired),
  };
}

FormDef address_form(Record& rec, const std::string& help, std::vector<Paint> heading,
                     int first_col) {
  FormDef f;
  f.screen = form_window(5, 15, 16, 52, help);
  std::vector<Paint>& paints = f.screen.paints;
  for (Paint& paint : heading) paints.push_back(std::move(paint));
  for (Paint& paint : address_paints()) paints.push_back(std::move(paint));
  std::vector<Field>& fields = f.screen.fields;
  fields.push_back(placeholder(3, first_col, help));
  // Field numbers count from 1, so the size just after a push is the number of the field added. If
  // form_window() adds no fields of its own, first is 1, name 2, last 10 and delete_field 11.
  f.first = static_cast<int>(fields.size());
  f.name = f.first + 1;  // the name leads the address
  for (Field& field : address_fields(rec)) fields.push_back(std::move(field));
  fields.push_back(placeholder(12, 20, help));
  f.last = static_cast<int>(fields.size());
  fields.push_back(delete_wait(12, 20, help));
  f.delete_field = static_cast<int>(fields.size());
  // Only the address is kept, so the record must outlive the form.
  f.record = &rec;
  return f;
}

}  // namespace parcelo
