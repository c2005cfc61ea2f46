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

}  // namespace parcelo
