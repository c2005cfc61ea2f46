#include "lists/recipient_form.h"

#include "forms/address_fields.h"
#include "forms/program.h"
#include "forms/record_form.h"

namespace parcelo {

namespace {

FormDef recipient_form(Program& p) {
  FormDef f;
  f.screen = form_window(5, 15, 16, 52, "Upd_recp");
  f.screen.paints.push_back(text(2, 19, 0x3B, "Update Recipient"));
  for (Paint& paint : address_paints()) f.screen.paints.push_back(std::move(paint));
  f.screen.fields.push_back(placeholder(3, 42, "Upd_recp"));
  for (Field& field : address_fields(p.rec)) f.screen.fields.push_back(std::move(field));
  f.screen.fields.push_back(placeholder(12, 20, "Upd_recp"));
  f.screen.fields.push_back(delete_wait(12, 20, "Upd_recp"));
  f.display = {.row = 3, .col = 12, .width = 30, .attr = 0x3E, .text = {}};
  f.first = 1;
  f.name = 2;
  f.last = 10;
  f.delete_field = 11;
  f.retry_field = 2;
  // Two recipients may share a name.
  f.duplicate_check = false;
  f.opening = FormOpening::kCallerBuffer;
  f.record = &p.rec;
  f.file = &p.rec_file;
  return f;
}

}  // namespace

void upd_recp(Program& p) {
  run_record_form(p, recipient_form(p));
}

}  // namespace parcelo
