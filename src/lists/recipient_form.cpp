/*
 * Sets up the common address form for the program's recipient record and runs it.
 */
#include "lists/recipient_form.h"

#include "forms/address_fields.h"
#include "forms/program.h"
#include "forms/record_form.h"

namespace parcelo {

namespace {

FormDef recipient_form(Program& p) {
  FormDef f = address_form(p.rec, "Upd_recp", {text(2, 19, 0x3B, "Update Recipient")}, 42);
  f.display = {.row = 3, .col = 12, .width = 30, .attr = 0x3E, .text = {}};
  f.retry_field = f.name;
  // Two recipients may share a name.
  f.duplicate_check = false;
  f.opening = FormOpening::kCallerBuffer;
  // Having a file here lets the form store the address; the one-time form sets null instead.
  f.file = &p.rec_file;
  return f;
}

}  // namespace

void upd_recp(Program& p) {
  run_record_form(p, recipient_form(p));
}

}  // namespace parcelo
